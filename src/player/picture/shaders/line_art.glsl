// vorla: luma doubler for line art.
//
// Doubles the luma plane for drawn material (flat areas, dark outlines):
//   1. gradients: the structure tensor of the luma from Sobel derivatives;
//   2. tensor smoothing: a 3x3 binomial blur of the tensor, which gives
//      each pixel an edge orientation and a coherence (how line-like the
//      neighbourhood is);
//   3. sub-pixels: four predictions per source pixel at the quarter
//      offsets, each a Catmull-Rom interpolation clamped to the 2x2 pixels
//      around it (no ringing) and, on coherent edges, steepened towards
//      their ends so outlines stay crisp;
//   4. depth to space: the four predictions become a 2x2 block of a
//      picture of twice the width and height.
//
// Active when the output is more than 1.3 times the luma plane's size in
// both directions.

//!HOOK LUMA
//!BIND HOOKED
//!SAVE VORLA_LINEART_TENSOR
//!DESC vorla line-art doubler: gradients
//!WHEN OUTPUT.w LUMA.w / 1.3 > OUTPUT.h LUMA.h / 1.3 > *
//!COMPONENTS 4

float luma_at(float dx, float dy) {
    return HOOKED_texOff(vec2(dx, dy)).x;
}

vec4 hook() {
    float nw = luma_at(-1.0, -1.0), n = luma_at(0.0, -1.0), ne = luma_at(1.0, -1.0);
    float w  = luma_at(-1.0,  0.0),                          e  = luma_at(1.0,  0.0);
    float sw = luma_at(-1.0,  1.0), s = luma_at(0.0,  1.0), se = luma_at(1.0,  1.0);
    // Sobel, scaled to -0.5..0.5 so every product stays in 0..1 once the
    // mixed term is offset (intermediate textures may be unsigned).
    float gx = ((ne + 2.0 * e + se) - (nw + 2.0 * w + sw)) / 8.0;
    float gy = ((sw + 2.0 * s + se) - (nw + 2.0 * n + ne)) / 8.0;
    return vec4(gx * gx, gy * gy, gx * gy + 0.5, 1.0);
}

//!HOOK LUMA
//!BIND VORLA_LINEART_TENSOR
//!SAVE VORLA_LINEART_SMOOTH
//!DESC vorla line-art doubler: tensor smoothing
//!WHEN OUTPUT.w LUMA.w / 1.3 > OUTPUT.h LUMA.h / 1.3 > *
//!COMPONENTS 4

vec4 hook() {
    vec4 sum = vec4(0.0);
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            float weight = (i == 0 ? 2.0 : 1.0) * (j == 0 ? 2.0 : 1.0);
            sum += weight * VORLA_LINEART_TENSOR_texOff(vec2(float(i), float(j)));
        }
    }
    return sum / 16.0;
}

//!HOOK LUMA
//!BIND HOOKED
//!BIND VORLA_LINEART_SMOOTH
//!SAVE VORLA_LINEART_SUB
//!DESC vorla line-art doubler: sub-pixels
//!WHEN OUTPUT.w LUMA.w / 1.3 > OUTPUT.h LUMA.h / 1.3 > *
//!COMPONENTS 4

// How far coherent edges are pushed towards their ends.
#define STEEPEN 1.0

// Catmull-Rom weights for a point a quarter texel past the centre, taps at
// -1, 0, 1, 2 (mirrored for the other quarter).
const vec4 CR = vec4(-0.0703125, 0.8671875, 0.2265625, -0.0234375);

float tap[25];

float at(int i, int j) {
    return tap[(j + 2) * 5 + (i + 2)];
}

// The prediction at (sx, sy) / 4 texels from the centre, sx, sy = +-1.
float predict(int sx, int sy, float coherence) {
    float v = 0.0;
    for (int b = 0; b < 4; b++) {
        float row = 0.0;
        for (int a = 0; a < 4; a++)
            row += CR[a] * at(sx * (a - 1), sy * (b - 1));
        v += CR[b] * row;
    }
    float p00 = at(0, 0), p10 = at(sx, 0), p01 = at(0, sy), p11 = at(sx, sy);
    float lo = min(min(p00, p10), min(p01, p11));
    float hi = max(max(p00, p10), max(p01, p11));
    float mid = 0.5 * (lo + hi);
    v = mid + (v - mid) * (1.0 + STEEPEN * coherence);
    return clamp(v, lo, hi);
}

vec4 hook() {
    for (int j = -2; j <= 2; j++)
        for (int i = -2; i <= 2; i++)
            tap[(j + 2) * 5 + (i + 2)] = HOOKED_texOff(vec2(float(i), float(j))).x;

    vec4 t = VORLA_LINEART_SMOOTH_tex(VORLA_LINEART_SMOOTH_pos);
    float jxx = t.x, jyy = t.y, jxy = t.z - 0.5;
    float spread = sqrt(0.25 * (jxx - jyy) * (jxx - jyy) + jxy * jxy);
    float coherence = spread / (0.5 * (jxx + jyy) + 1e-6);
    coherence *= coherence;

    return vec4(predict(-1, -1, coherence), predict(1, -1, coherence),
                predict(-1, 1, coherence), predict(1, 1, coherence));
}

//!HOOK LUMA
//!BIND HOOKED
//!BIND VORLA_LINEART_SUB
//!DESC vorla line-art doubler: depth to space
//!WHEN OUTPUT.w LUMA.w / 1.3 > OUTPUT.h LUMA.h / 1.3 > *
//!WIDTH LUMA.w 2 *
//!HEIGHT LUMA.h 2 *
//!COMPONENTS 1

vec4 hook() {
    // This pass's output pixel, its source pixel and its quarter.
    vec2 out_px = floor(HOOKED_pos * VORLA_LINEART_SUB_size * 2.0);
    vec2 src_px = floor(out_px * 0.5);
    vec2 quarter = out_px - 2.0 * src_px;
    vec4 four = VORLA_LINEART_SUB_tex((src_px + 0.5) * VORLA_LINEART_SUB_pt);
    float v = quarter.y < 0.5 ? (quarter.x < 0.5 ? four.x : four.y)
                              : (quarter.x < 0.5 ? four.z : four.w);
    return vec4(v, 0.0, 0.0, 1.0);
}
