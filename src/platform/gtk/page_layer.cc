/*
 * Blends page pixels over video rows and keeps the picture they come from. In a draw the webview
 * paints into `scratch_`; `take_painted` then moves the painted pixels into `image_` under
 * `mutex_`, and `find_extents` narrows each changed row to its non-clear columns. `compose` reads
 * the image and those extents under the same lock, and passes `blend_row` just the columns that
 * need blending. A shown page can be composed once a whole-view draw has painted every pixel; a
 * new size or scale starts that over.
 */
#include "platform/gtk/page_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/video_surface.h"

namespace weft::detail {

namespace {

// x * a / 255 for each of the two bytes in 0x00ff00ff, rounded as pixman does.
inline std::uint32_t mul_rb(std::uint32_t x, std::uint32_t a) {
  // Each product stays in its own 16-bit lane: 255 * 255 + 128 is 65153, so no carry reaches the
  // neighbour. Byte 200 at weight 128 gives 25728, plus 100, shifted down to 100.
  std::uint32_t t = (x & 0xff00ffu) * a + 0x800080u;
  return ((t + ((t >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
}

// Per-byte saturating sum of two 0x00ff00ff-masked values.
inline std::uint32_t add_rb(std::uint32_t x, std::uint32_t y) {
  std::uint32_t t = x + y;
  // A lane that overflowed has bit 8 set and gets 0x100 - 1 = 0xff ORed in: 200 + 100 = 0x12c
  // becomes 255. Otherwise just bit 8 is set, which the mask drops.
  t |= 0x1000100u - ((t >> 8) & 0xff00ffu);
  return t & 0xff00ffu;
}

void blend_pixels(const std::uint32_t* page, const std::uint32_t* video, std::uint32_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    std::uint32_t s = page[i], d = video[i];
    std::uint32_t a = s >> 24;
    // Both shortcuts give what the general branch would: weight 255 returns the video byte
    // unchanged, weight 0 leaves the page's alone. So `blend4` matches without them.
    if (s == 0) {
      out[i] = d;
    } else if (a == 255) {
      out[i] = s;
    } else {
      std::uint32_t ia = 255 - a;
      std::uint32_t rb = add_rb(mul_rb(d, ia), s & 0xff00ffu);
      std::uint32_t ag = add_rb(mul_rb(d >> 8, ia), (s >> 8) & 0xff00ffu);
      out[i] = rb | (ag << 8);
    }
  }
}

#if defined(__SSE2__)
// Four pixels of blend_pixels at once: per byte, the video's byte times
// (255 - alpha) / 255, rounded as mul_rb rounds it, plus the page's byte,
// saturated as add_rb saturates it.
inline __m128i blend4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(0x80);
  __m128i ia = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(s, 24));
  ia = _mm_or_si128(ia, _mm_slli_epi32(ia, 16));  // the weight in both 16-bit halves
  const __m128i ia_lo = _mm_unpacklo_epi32(ia, ia), ia_hi = _mm_unpackhi_epi32(ia, ia);
  __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ia_lo), round);
  __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), ia_hi), round);
  // The shifts must be logical: a sum such as 65153 is negative as a signed 16-bit value. Results
  // are at most 255, so the pack below clamps nothing.
  lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
  return _mm_adds_epu8(_mm_packus_epi16(lo, hi), s);
}
#endif

}  // namespace

void blend_row(const std::uint32_t* page, const std::uint32_t* video, std::uint32_t* out, int count) {
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time; most of a page over video is clear, and four
  // clear pixels take one copy.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(video + i)));
    } else {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(video + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), blend4(s, d));
    }
  }
#endif
  // The last zero to three pixels, or the whole row without SSE2.
  blend_pixels(page + i, video + i, out + i, count - i);
}

PageLayer::~PageLayer() {
  if (image_) cairo_surface_destroy(image_);
  if (scratch_) cairo_surface_destroy(scratch_);
}

namespace {

cairo_surface_t* clear_image(int width, int height, int scale) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
  cairo_surface_set_device_scale(image, scale, scale);
  return image;
}

// Gives `to` the clip of `from`; returns whether that clip is the whole of
// a `width` x `height` pixel view at `scale`.
bool copy_clip(cairo_t* from, cairo_t* to, int width, int height, int scale) {
  double x1, y1, x2, y2;
  cairo_clip_extents(from, &x1, &y1, &x2, &y2);
  // Extents are in user units, the view in pixels: at scale 2, an x2 of 400 covers a width of 800.
  bool whole = x1 <= 0 && y1 <= 0 && x2 * scale >= width && y2 * scale >= height;
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(from);
  if (clip->status == CAIRO_STATUS_SUCCESS) {
    // Several rectangles can span the full extents and still leave gaps between them, so they do
    // not count as the whole view.
    whole = whole && clip->num_rectangles == 1;
    for (int i = 0; i < clip->num_rectangles; ++i) {
      const auto& r = clip->rectangles[i];
      cairo_rectangle(to, r.x, r.y, r.width, r.height);
    }
  } else {
    // A clip that cannot be given as rectangles widens to its bounding box, so `whole`, judged
    // from the extents, holds for what `to` may paint.
    cairo_rectangle(to, x1, y1, x2 - x1, y2 - y1);
  }
  cairo_rectangle_list_destroy(clip);
  cairo_clip(to);
  return whole;
}

}  // namespace

bool PageLayer::draw(cairo_t* cr, int width, int height, int scale, const std::function<void(cairo_t*)>& draw) {
  double scratch_scale = 0;
  if (scratch_) cairo_surface_get_device_scale(scratch_, &scratch_scale, nullptr);
  if (!scratch_ || cairo_image_surface_get_width(scratch_) != std::max(1, width) ||
      cairo_image_surface_get_height(scratch_) != std::max(1, height) || scratch_scale != scale) {
    if (scratch_) cairo_surface_destroy(scratch_);
    scratch_ = clear_image(width, height, scale);
  }
  // What the webview paints now, on a clear picture: the layer's lock is
  // not held meanwhile, so frames go on being put together with the page.
  cairo_t* painted = cairo_create(scratch_);
  // The clip comes before the clearing, which then wipes just the area about to be painted.
  bool whole = copy_clip(cr, painted, width, height, scale);
  cairo_set_operator(painted, CAIRO_OPERATOR_CLEAR);
  cairo_paint(painted);
  cairo_set_operator(painted, CAIRO_OPERATOR_OVER);
  draw(painted);
  cairo_destroy(painted);
  // Needed before `take_painted` reads the pixels directly.
  cairo_surface_flush(scratch_);

  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  bool complete;
  {
    std::lock_guard lock(mutex_);
    // The new image is clear and incomplete, so `compose` refuses a shown page until it has been
    // painted whole at this size.
    if (!image_ || width_ != width || height_ != height || scale_ != scale) {
      if (image_) cairo_surface_destroy(image_);
      image_ = clear_image(width, height, scale);
      width_ = width, height_ = height, scale_ = scale;
      extents_.assign(std::size_t(std::max(0, height)), {0, 0});
      complete_ = false;
      ++version_;
    }
    // Rounded outwards to take in partly covered pixels: at scale 2, 10.3 to 15.2 becomes columns
    // 20 to 31.
    if (take_painted(int(std::floor(x1 * scale)), int(std::floor(y1 * scale)), int(std::ceil(x2 * scale)),
                     int(std::ceil(y2 * scale)), whole))
      ++version_;
    complete = complete_;
  }
  // Only this thread ever changes the image.
  cairo_set_source_surface(cr, image_, 0, 0);
  cairo_paint(cr);
  // A whole draw that still left gaps does not ask for another, which could repeat without end.
  return !complete && !whole;
}

// The caller holds `mutex_`. Both images have the same size and format, so one stride serves for
// both.
bool PageLayer::take_painted(int x0, int y0, int x1, int y1, bool whole) {
  x0 = std::clamp(x0, 0, width_), x1 = std::clamp(x1, 0, width_);
  y0 = std::clamp(y0, 0, height_), y1 = std::clamp(y1, 0, height_);
  const auto* from = cairo_image_surface_get_data(scratch_);
  auto* to = cairo_image_surface_get_data(image_);
  std::size_t stride = std::size_t(cairo_image_surface_get_stride(image_));
  // Starting from `whole` means a partial draw cannot complete the layer, however fully it paints
  // its own area.
  bool changed = false, every_pixel = whole, no_pixel = true;
  for (int y = y0; y < y1; ++y) {
    const auto* painted = reinterpret_cast<const std::uint32_t*>(from + stride * std::size_t(y));
    auto* layer = reinterpret_cast<std::uint32_t*>(to + stride * std::size_t(y));
    bool row_changed = false;
    for (int x = x0; x < x1; ++x) {
      std::uint32_t v = painted[x];
      if (v == 0) {
        every_pixel = false;
        continue;
      }
      no_pixel = false;
      // The mark counts as painted, yet is stored as 0: this is how a pixel that held content
      // becomes clear again.
      if (v == kClearMark) v = 0;
      if (layer[x] != v) {
        layer[x] = v;
        row_changed = true;
      }
    }
    // The full row is searched again, as clearing pixels can shrink the extents and painting can
    // widen them.
    if (row_changed) find_extents(y);
    changed = changed || row_changed;
  }
  // A page whose root is transparent or not displayed paints nothing at
  // all, not even the mark: a whole view drawn without one pixel is a page
  // left clear, once the layer has held the page whole.
  if (whole && no_pixel && complete_) {
    for (int y = 0; y < height_; ++y) {
      auto [first, last] = extents_[std::size_t(y)];
      if (first >= last) continue;
      std::memset(to + stride * std::size_t(y) + std::size_t(first) * 4, 0, std::size_t(last - first) * 4);
      extents_[std::size_t(y)] = {0, 0};
      changed = true;
    }
  }
  if (changed) cairo_surface_mark_dirty(image_);
  // Later partial draws leave this set, since pixels they skip keep their earlier content.
  complete_ = complete_ || every_pixel;
  return changed;
}

void PageLayer::find_extents(int y) {
  std::size_t stride = std::size_t(cairo_image_surface_get_stride(image_));
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image_) + stride * std::size_t(y));
  // In a row of 8 with content in columns 2 and 5 this gives [2, 6), the clear gap included. A
  // clear row gives first == last == `width_`.
  int first = 0, last = width_;
  while (first < width_ && row[first] == 0) ++first;
  while (last > first && row[last - 1] == 0) --last;
  extents_[std::size_t(y)] = {first, last};
}

void PageLayer::set_shown(bool shown) {
  std::lock_guard lock(mutex_);
  // An unchanged state leaves the version alone, so `put_directly` does not put the frame a second
  // time for nothing.
  if (shown == shown_) return;
  shown_ = shown;
  ++version_;
}

bool PageLayer::compose(const VideoFrame& frame, std::uint8_t* out, std::size_t stride) const {
  std::lock_guard lock(mutex_);
  std::size_t row_bytes = std::size_t(frame.width) * 4;
  // A hidden page needs no matching size or complete layer: the video rows are copied as they are.
  if (!shown_) {
    for (int y = 0; y < frame.height; ++y)
      std::memcpy(out + stride * std::size_t(y), frame.pixels.data() + frame.stride * std::size_t(y), row_bytes);
    return true;
  }
  if (!image_ || !complete_ || frame.width != width_ || frame.height != height_) return false;
  const auto* page = cairo_image_surface_get_data(image_);
  std::size_t page_stride = std::size_t(cairo_image_surface_get_stride(image_));
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* video = frame.pixels.data() + frame.stride * std::size_t(y);
    std::uint8_t* dst = out + stride * std::size_t(y);
    auto [first, last] = extents_[std::size_t(y)];
    if (first >= last) {
      std::memcpy(dst, video, row_bytes);
      continue;
    }
    // With extents [100, 300) in a row of 800, 400 bytes are copied, 200 pixels blended and 2000
    // bytes copied.
    std::memcpy(dst, video, std::size_t(first) * 4);
    blend_row(reinterpret_cast<const std::uint32_t*>(page + page_stride * std::size_t(y)) + first,
              reinterpret_cast<const std::uint32_t*>(video) + first, reinterpret_cast<std::uint32_t*>(dst) + first,
              last - first);
    std::memcpy(dst + std::size_t(last) * 4, video + std::size_t(last) * 4, row_bytes - std::size_t(last) * 4);
  }
  return true;
}

std::uint64_t PageLayer::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

}  // namespace weft::detail
