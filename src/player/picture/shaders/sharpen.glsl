// vorla: contrast-adaptive sharpening of the luma plane.
//
// Each pixel is sharpened against its four direct neighbours with a
// negative-lobe filter whose strength follows the local contrast: where
// the 3x3 neighbourhood already spans most of the range the lobe shrinks,
// so edges get crisper without halos and flat areas stay clean. The
// arithmetic runs on roughly linear values (squared code values) and the
// result is encoded back.
//
// Runs whenever the output has at least as many pixels as the luma plane,
// also when an upscale follows.

//!HOOK LUMA
//!BIND HOOKED
//!SAVE VORLA_SHARPEN_LINEAR
//!DESC vorla sharpen: linearize
//!WHEN OUTPUT.w OUTPUT.h * LUMA.w LUMA.h * < !

vec4 hook() {
    float y = clamp(HOOKED_tex(HOOKED_pos).x, 0.0, 1.0);
    return vec4(y * y, 0.0, 0.0, 1.0);
}

//!HOOK LUMA
//!BIND HOOKED
//!BIND VORLA_SHARPEN_LINEAR
//!DESC vorla sharpen: contrast-adaptive
//!WHEN OUTPUT.w OUTPUT.h * LUMA.w LUMA.h * < !

// 0 = mild, 1 = strongest.
#define SHARPNESS 0.6

float lin_at(float dx, float dy) {
    return VORLA_SHARPEN_LINEAR_texOff(vec2(dx, dy)).x;
}

vec4 hook() {
    float nw = lin_at(-1.0, -1.0), n = lin_at(0.0, -1.0), ne = lin_at(1.0, -1.0);
    float w  = lin_at(-1.0,  0.0), c = lin_at(0.0,  0.0), e  = lin_at(1.0,  0.0);
    float sw = lin_at(-1.0,  1.0), s = lin_at(0.0,  1.0), se = lin_at(1.0,  1.0);

    // Softened extremes: the cross plus the whole 3x3 block, so a lone
    // diagonal outlier counts half.
    float cross_lo = min(min(min(n, w), min(e, s)), c);
    float cross_hi = max(max(max(n, w), max(e, s)), c);
    float lo = cross_lo + min(cross_lo, min(min(nw, ne), min(sw, se)));
    float hi = cross_hi + max(cross_hi, max(max(nw, ne), max(sw, se)));

    // Headroom to the nearer end of the range, relative to the peak; the
    // square root eases the response near the limits.
    float headroom = min(lo, 2.0 - hi) / max(hi, 1e-5);
    float amount = sqrt(clamp(headroom, 0.0, 1.0));

    // Negative lobe between -1/8 (mild) and -1/5 (strong).
    float lobe = -amount / mix(8.0, 5.0, SHARPNESS);
    float result = (c + lobe * (n + w + e + s)) / (1.0 + 4.0 * lobe);

    return vec4(sqrt(clamp(result, 0.0, 1.0)), 0.0, 0.0, 1.0);
}
