/*
 * Places the picture on the output and fills the rest with its mirrored, blurred and darkened
 * extension, in two stages. First, lookups, distances and weights are tabulated per column and per
 * row, and kept until a size or parameter changes. Then the output rows are split into chunks that
 * run in parallel: each reads the shared tables, picture and blurs, and writes only its own rows
 * and scratch. Rows that cross the picture use weights folded per column in advance, while rows
 * above or below it mix pixel by pixel, with a table for the corners.
 */
#include "player/ambient/continuation.h"

#include <cmath>
#include <cstring>

namespace vorla::ambient {
namespace {

constexpr int kCornerSteps = 4096;
// Rows ahead whose mirrored picture pixels are fetched.
constexpr int kFetchAhead = 4;

// Rounds to 256ths, with 256 itself possible: 0.5 gives 128 and 0.999 gives 256. Fractions below
// 1/512 become 0, which lets an almost exact placement still count as a plain copy.
std::uint32_t fraction8(float f) { return std::uint32_t(std::lround(f * 256.0f)); }

F4 splat(float v) { return F4{v, v, v, v}; }

}  // namespace

// At d = 0 both t and s are 0 and g is 0.92 * dim, so the margin starts as the sharp mirror. From
// 0.035 on the mirror is gone, from 0.5 on only the far blur is left, and at reach g is 0.
MarginFactors margin_factors(double d, const ContinuationParams& p) {
  MarginFactors f;
  float df = float(d);
  f.t = smoothstep(0.0f, 0.5f, df);
  f.s = smoothstep(0.0f, 0.035f, df);
  float fade = 1.0f - smoothstep(0.0f, float(p.reach), df);
  float edge = std::exp(-14.0f * df);
  float strength = float(p.strength);
  f.g = (strength + (0.92f - strength) * edge) * fade * fade * float(p.dim);
  return f;
}

void ContinuationRenderer::build_axis(Axis& a, int out_n, double x, double size, int src_n,
                                      int near_n, int far_n, double to_heights,
                                      const ContinuationParams& p) {
  a.inside.resize(out_n);
  a.dist.resize(out_n);
  a.src.resize(out_n);
  a.near.resize(out_n);
  a.far.resize(out_n);
  a.factors.resize(out_n);
  // An empty range: no index passes the later first..last tests, so an axis without any picture is
  // treated as margin throughout.
  a.first = -1;
  a.last = -2;
  // When the picture has the rectangle's size on whole pixels the ratio is
  // exactly 1 and texel centres stay exact.
  const double to_src = src_n / size;
  for (int i = 0; i < out_n; ++i) {
    double s = ((i + 0.5) - x) * to_src;  // picture texel coordinate
    double u = s / src_n;
    bool in = s >= 0.0 && s <= src_n;
    double e = std::clamp(u, 0.0, 1.0);
    // Reflects u about the nearest picture edge: u = 1.2 has e = 1 and reads 0.8. More than one
    // picture length outside, the clamp holds the opposite edge. Inside, e equals u and m is u
    // itself.
    double m = std::clamp(2.0 * e - u, 0.0, 1.0);
    a.inside[i] = in;
    a.dist[i] = float(std::abs(u - e) * to_heights);
    LinearTap st = linear_tap(in ? s : std::clamp(2.0 * e * src_n - s, 0.0, double(src_n)), src_n);
    a.src[i] = {st.i0, st.i1, fraction8(st.f)};
    a.near[i] = linear_tap(m * near_n, near_n);
    a.far[i] = linear_tap(m * far_n, far_n);
    a.factors[i] = margin_factors(a.dist[i], p);
    if (in) {
      if (a.first < 0) a.first = i;
      a.last = i;
    }
  }
  // One blended or out-of-step texel clears the flag and ends the loop. i1 needs no check, as a
  // zero fraction gives it no weight.
  a.copy = a.first >= 0;
  for (int i = a.first; a.copy && i <= a.last; ++i)
    a.copy = a.src[i].f == 0 && a.src[i].i0 == a.src[a.first].i0 + (i - a.first);
}

// Needs build_axis to have filled the axis. The five weights of a column add up to g: with g =
// 0.8, s = 0.5, t = 0.25, near.f = 0.5 and far.f = 0 they are 0.15, 0.15, 0.1, 0 and 0.4 for the
// mirror.
void ContinuationRenderer::build_side_mix(Axis& a) {
  const int n = int(a.inside.size());
  a.side.resize(n);
  a.runs.clear();
  for (int i = 0; i < n; ++i) {
    const MarginFactors f = a.factors[i];
    const LinearTap near = a.near[i], far = a.far[i];
    // c = g * ((1 - s) * mirror + s * ((1 - t) * near + t * far))
    const float blur = f.g * f.s;
    const float wn0 = blur * (1 - f.t) * (1 - near.f), wn1 = blur * (1 - f.t) * near.f;
    const float wf0 = blur * f.t * (1 - far.f), wf1 = blur * f.t * far.f;
    const float mirror = f.g * (1 - f.s);
    a.side[i] = {splat(wn0), splat(wn1), splat(wf0), splat(wf1), splat(mirror)};
    if (i >= a.first && i <= a.last) continue;
    SideRun r{i, i + 1, near.i0, near.i1, far.i0, far.i1,
              wn0 != 0.0f || wn1 != 0.0f, wf0 != 0.0f || wf1 != 0.0f, mirror > 0.0f};
    if (!a.runs.empty()) {
      SideRun& last = a.runs.back();
      // The test of x1 keeps the last run left of the picture from joining the first one right of
      // it, which would cover the picture's columns.
      if (last.x1 == i && last.n0 == r.n0 && last.n1 == r.n1 && last.f0 == r.f0 && last.f1 == r.f1 &&
          last.near == r.near && last.far == r.far && last.mirror == r.mirror) {
        last.x1 = i + 1;
        continue;
      }
    }
    a.runs.push_back(r);
  }
  a.mirror_texels.clear();
  for (const SideRun& r : a.runs) {
    if (!r.mirror) continue;
    for (int i = r.x0; i < r.x1; ++i) {
      // Left of the picture the mirrored texels count down as i grows, so a span must be able to
      // grow at either end: {30, 31} followed by 20 and 21 becomes {20, 31}.
      const int t0 = std::min(a.src[i].i0, a.src[i].i1), t1 = std::max(a.src[i].i0, a.src[i].i1);
      auto& spans = a.mirror_texels;
      // Texels within a cache line of a span join it.
      if (!spans.empty() && t0 <= spans.back().second + 16 && t1 >= spans.back().first - 16) {
        spans.back() = {std::min(spans.back().first, t0), std::max(spans.back().second, t1)};
      } else {
        spans.push_back({t0, t1});
      }
    }
  }
}

// Spares the corners an exponential and three smoothsteps per pixel. With a reach of 0.8 the scale
// is 5120 entries per picture height, and entry 4096 lies exactly at reach.
void ContinuationRenderer::build_corner_table(const ContinuationParams& p) {
  corner_table_.resize(kCornerSteps + 2);
  corner_scale_ = float(kCornerSteps / p.reach);
  for (int i = 0; i <= kCornerSteps; ++i) corner_table_[i] = margin_factors(i / double(corner_scale_), p);
  corner_table_[kCornerSteps + 1] = corner_table_[kCornerSteps];
}

MarginFactors ContinuationRenderer::corner_factors(float d) const {
  float pos = d * corner_scale_;
  // Written as a negation so that a NaN also ends up black instead of being converted to an index.
  // Below the limit i is at most 4095, so i + 1 stays in the table.
  if (!(pos < float(kCornerSteps))) return {1.0f, 1.0f, 0.0f};  // beyond reach: black
  int i = int(pos);
  float f = pos - float(i);
  const MarginFactors a = corner_table_[i], b = corner_table_[i + 1];
  return {a.t + (b.t - a.t) * f, a.s + (b.s - a.s) * f, a.g + (b.g - a.g) * f};
}

void ContinuationRenderer::render(const ImageView& picture, int src_w, int src_h,
                                  const BlurPyramid& blur, const MutableImageView& out,
                                  const ContinuationParams& p, WorkerPool& pool, int lanes) {
  // The key holds no blur sizes, so the blur must have been built for this same src_w x src_h. The
  // picture's address is not needed, because the tables store only indices and weights.
  Key key{picture.width, picture.height, src_w, src_h, out.width, out.height, p};
  if (!have_key_ || !(key == key_)) {
    ContinuationGeometry g = continuation_geometry(src_w, src_h, out.width, out.height, p);
    OutputRect r = picture_on_output(g, out.width, out.height);
    // A picture rendered at its snapped rectangle's size sits on whole
    // pixels there.
    OutputRect whole = snapped(r);
    if (picture.width == int(whole.w) && picture.height == int(whole.h)) r = whole;
    // Columns scale their distance by the picture's aspect and rows by 1, so both are in picture
    // heights and can be combined in the corners.
    build_axis(cols_, out.width, r.x, r.w, picture.width, blur.near().width, blur.far().width,
               g.psz.x / g.psz.y, p);
    build_axis(rows_, out.height, r.y, r.h, picture.height, blur.near().height,
               blur.far().height, 1.0, p);
    build_side_mix(cols_);
    // Only a pixel outside the picture on both axes reads the corner table, so with margins on one
    // axis an old table can stay.
    bool corners = (cols_.first != 0 || cols_.last != out.width - 1) &&
                   (rows_.first != 0 || rows_.last != out.height - 1);
    if (corners) build_corner_table(p);
    key_ = key;
    have_key_ = true;
  }
  lanes = pool.lanes_up_to(lanes);
  const int chunks = std::min(out.height, lanes * 4);
  // Each chunk gets its own near row, far row and colour row, in the order render_rows splits
  // them, so parallel chunks share no buffer.
  const std::size_t per_chunk = std::size_t(blur.near().width + blur.far().width + out.width);
  scratch_.resize(per_chunk * chunks);
  lines_.resize(std::size_t(picture.width) * chunks);
  pool.parallel_for(chunks, [&](int c0, int c1) {
    // A chunk ends where the next begins, by the same formula: 1080 rows in 16 chunks give 0..67,
    // 67..135 and so on, without gap or overlap.
    for (int c = c0; c < c1; ++c)
      render_rows(int(std::int64_t(out.height) * c / chunks),
                  int(std::int64_t(out.height) * (c + 1) / chunks), &scratch_[per_chunk * c],
                  &lines_[std::size_t(picture.width) * c], picture, blur, out);
  }, lanes);
}

void ContinuationRenderer::render_rows(int y0, int y1, F4* scratch, std::uint32_t* line,
                                       const ImageView& picture, const BlurPyramid& blur,
                                       const MutableImageView& out) const {
  const FloatImage& near = blur.near();
  const FloatImage& far = blur.far();
  F4* nrow = scratch;
  F4* frow = scratch + near.width;
  F4* colours = frow + far.width;  // side margins of a row, before packing
  const int w = out.width;
  const std::uint32_t black = 0xff000000u;

  for (int y = y0; y < y1; ++y) {
    std::uint8_t* o = out.row(y);
    // The blurs along this row, interpolated vertically once.
    const LinearTap ny = rows_.near[y], fy = rows_.far[y];
    const F4 *n0 = near.row(ny.i0), *n1 = near.row(ny.i1);
    for (int x = 0; x < near.width; ++x) nrow[x] = lerp(n0[x], n1[x], ny.f);
    const F4 *f0 = far.row(fy.i0), *f1 = far.row(fy.i1);
    for (int x = 0; x < far.width; ++x) frow[x] = lerp(f0[x], f1[x], fy.f);
    // In rows above or below the picture this is already the mirrored row, so sample_picture
    // serves the margins there too.
    const PackedTap sy = rows_.src[y];
    const std::uint8_t* s0 = picture.row(sy.i0);
    const std::uint8_t* s1 = picture.row(sy.i1);

    auto sample_picture = [&](int x) {
      const PackedTap sx = cols_.src[x];
      std::uint32_t top = mix_packed(load_u32(s0 + 4 * sx.i0), load_u32(s0 + 4 * sx.i1), sx.f);
      std::uint32_t bottom = mix_packed(load_u32(s1 + 4 * sx.i0), load_u32(s1 + 4 * sx.i1), sx.f);
      return mix_packed(top, bottom, sy.f);
    };
    auto put = [&](int x, std::uint32_t px) { std::memcpy(o + 4 * std::size_t(x), &px, 4); };
    // Beside the picture: everything but the mirror is folded into the
    // column's weights. A term of zero weight adds only zeros: leaving it
    // out changes no bit.
    auto side_run = [&]<bool Near, bool Far, bool Mirror>(const SideRun& r) {
      const F4 n0 = nrow[r.n0], n1 = nrow[r.n1], f0 = frow[r.f0], f1 = frow[r.f1];
      const SideWeights* wt = cols_.side.data();
      for (int x = r.x0; x < r.x1; ++x) {
        const SideWeights& m = wt[x];
        F4 c;
        if constexpr (Near && Far) {
          c = n0 * m.n0 + n1 * m.n1 + f0 * m.f0 + f1 * m.f1;
        } else if constexpr (Near) {
          c = n0 * m.n0 + n1 * m.n1;
        } else if constexpr (Far) {
          c = f0 * m.f0 + f1 * m.f1;
        } else {
          c = F4{0, 0, 0, 0};
        }
        if constexpr (Mirror) c += unpack_bgrx(sample_picture(x)) * m.mirror;
        colours[x] = c;
      }
    };
    auto pack = [&](int x0, int x1) {
      int x = x0;
      for (; x + 4 <= x1; x += 4)
        store_bgrx4(o + 4 * std::size_t(x), colours[x], colours[x + 1], colours[x + 2], colours[x + 3]);
      for (; x < x1; ++x) store_bgrx(o + 4 * std::size_t(x), colours[x]);
    };
    auto sides = [&] {
      for (const SideRun& r : cols_.runs) {
        // The bits are near 4, far 2 and mirror 1, in the order of the template arguments. With a
        // reach of 1, a column at distance 0.1 takes case 6 and one at 0.6 takes case 2.
        switch ((r.near ? 4 : 0) | (r.far ? 2 : 0) | (r.mirror ? 1 : 0)) {
          case 0: side_run.template operator()<false, false, false>(r); break;
          case 1: side_run.template operator()<false, false, true>(r); break;
          case 2: side_run.template operator()<false, true, false>(r); break;
          case 3: side_run.template operator()<false, true, true>(r); break;
          case 4: side_run.template operator()<true, false, false>(r); break;
          case 5: side_run.template operator()<true, false, true>(r); break;
          case 6: side_run.template operator()<true, true, false>(r); break;
          default: side_run.template operator()<true, true, true>(r); break;
        }
      }
      // With an empty range last + 1 is -1, and the second pack below would start before the row.
      if (cols_.first < 0) return pack(0, w);
      pack(0, cols_.first);
      pack(cols_.last + 1, w);
    };
    auto margin = [&](int x, MarginFactors f) {
      if (f.g <= 0.0f) return put(x, black);
      // Also right for columns the picture covers: their blur lookup is not reflected, so they
      // read straight above or below themselves.
      const LinearTap nx = cols_.near[x], fx = cols_.far[x];
      F4 c = lerp(lerp(nrow[nx.i0], nrow[nx.i1], nx.f), lerp(frow[fx.i0], frow[fx.i1], fx.f), f.t);
      if (f.s < 1.0f) c = lerp(unpack_bgrx(sample_picture(x)), c, f.s);
      store_bgrx(o + 4 * std::size_t(x), c * f.g);
    };

    if (rows_.inside[y]) {
      // Stays within this chunk's rows.
      if (const int ahead = y + kFetchAhead; ahead < y1 && rows_.inside[ahead]) {
        const PackedTap a = rows_.src[ahead];
        // Visits i0 and then i1, or just one row when both are the same.
        for (int i = a.i0;; i = a.i1) {
          const std::uint8_t* row = picture.row(i);
          // Steps one cache line of 16 texels and clamps the final step to the span's end: 3..20
          // touches texels 3, 19 and 20.
          for (auto [t0, t1] : cols_.mirror_texels)
            for (int t = t0; t <= t1 + 15; t += 16) fetch_line(row + 4 * std::size_t(std::min(t, t1)));
          if (i == a.i1) break;
        }
      }
      sides();
      if (cols_.first >= 0) {
        if (cols_.copy && sy.f == 0) {
          // A picture rendered in its place in the output is there already.
          std::uint8_t* to = o + 4 * std::size_t(cols_.first);
          const std::uint8_t* from = s0 + 4 * std::size_t(cols_.src[cols_.first].i0);
          // When the picture is a view of the output at this place, its pixels are not written at
          // all, so other lanes can read them for their mirrors meanwhile.
          if (from != to) std::memcpy(to, from, 4 * std::size_t(cols_.last - cols_.first + 1));
        } else {
          // Mix the two picture rows once over the columns in view, then
          // each output pixel mixes two neighbours of that row.
          const int c0 = std::min(cols_.src[cols_.first].i0, cols_.src[cols_.last].i0);
          const int c1 = std::max(cols_.src[cols_.first].i1, cols_.src[cols_.last].i1);
          for (int c = c0; c <= c1; ++c)
            line[c] = mix_packed(load_u32(s0 + 4 * c), load_u32(s1 + 4 * c), sy.f);
          // For a picture 1280 wide shown 1920 wide this takes 1280 + 1920 mixes a row, where
          // sample_picture would take three per pixel, 5760.
          for (int x = cols_.first; x <= cols_.last; ++x) {
            const PackedTap sx = cols_.src[x];
            put(x, mix_packed(line[sx.i0], line[sx.i1], sx.f) | black);
          }
        }
      }
    } else {
      const MarginFactors row_factors = rows_.factors[y];
      const float dy = rows_.dist[y];
      for (int x = 0; x < w; ++x) {
        // Straight above or below the picture the distance is the row's alone, so one set of
        // factors serves all these columns.
        if (cols_.inside[x]) {
          margin(x, row_factors);
        } else {
          float dx = cols_.dist[x];
          // The straight-line distance to the picture's corner rounds the fade there: dx = 0.3 and
          // dy = 0.4 count as 0.5.
          margin(x, corner_factors(std::sqrt(dx * dx + dy * dy)));
        }
      }
    }
  }
}

}  // namespace vorla::ambient
