#include "player/picture/compositor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "platform/video_surface.h"
#include "player/ambient/geometry.h"

namespace vorla::player {
namespace {

std::optional<nlohmann::json> parse_object(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::optional<int> int_field(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return int(v);
}

void clear(weft::VideoFrame& canvas) { std::memset(canvas.pixels.data(), 0, canvas.pixels.size()); }

}  // namespace

std::optional<OsdDimensions> parse_osd_dimensions(std::string_view json_text) {
  auto o = parse_object(json_text);
  if (!o) return std::nullopt;
  OsdDimensions d;
  int* fields[] = {&d.w, &d.h, &d.ml, &d.mt, &d.mr, &d.mb};
  const char* keys[] = {"w", "h", "ml", "mt", "mr", "mb"};
  for (int i = 0; i < 6; ++i) {
    auto v = int_field(*o, keys[i]);
    if (!v) return std::nullopt;
    *fields[i] = *v;
  }
  return d;
}

std::optional<std::pair<int, int>> parse_video_size(std::string_view json_text) {
  auto o = parse_object(json_text);
  if (!o) return std::nullopt;
  auto w = int_field(*o, "w"), h = int_field(*o, "h");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return std::pair{*w, *h};
}

PictureCompositor::PictureCompositor(std::shared_ptr<ambient::AmbientControl> control)
    : control_(std::move(control)) {}

bool PictureCompositor::on_property(std::string_view name, std::string_view json_text) {
  std::lock_guard lock(mutex_);
  if (name == "video-out-params") {
    video_size_ = parse_video_size(json_text);
    return true;
  }
  if (name == "osd-dimensions") {
    osd_ = parse_osd_dimensions(json_text);
    return true;
  }
  return false;
}

std::optional<ambient::Rect> PictureCompositor::picture_rect(int w, int h) const {
  std::lock_guard lock(mutex_);
  if (!osd_ || osd_->w != w || osd_->h != h) return std::nullopt;
  // Margins are negative where the picture reaches past the window (the
  // compositor clips the rectangle to the frame); libmpv briefly reports
  // margins of about -2^30 before it knows the picture.
  long long limit = 100LL * std::max(w, h);
  for (int m : {osd_->ml, osd_->mt, osd_->mr, osd_->mb}) {
    if (m > limit || m < -limit) return std::nullopt;
  }
  long long pw = (long long)w - osd_->ml - osd_->mr, ph = (long long)h - osd_->mt - osd_->mb;
  if (pw <= 0 || ph <= 0) return std::nullopt;
  return ambient::Rect{osd_->ml, osd_->mt, int(pw), int(ph)};
}

std::optional<std::pair<int, int>> PictureCompositor::video_size() const {
  std::lock_guard lock(mutex_);
  return video_size_;
}

void PictureCompositor::continuation_failed() { control_->continuation_failed(); }

ambient::AmbientCompositor& PictureCompositor::compositor() {
  if (!compositor_) compositor_.emplace();
  return *compositor_;
}

void PictureCompositor::compose(FrameSource& source, weft::VideoFrame& canvas) {
  auto snap = control_->snapshot();
  ambient::MutableImageView out{canvas.pixels.data(), canvas.width, canvas.height, canvas.stride};
  if (snap.mode == ambient::MarginMode::Continuation) {
    auto size = video_size();
    if (!size) {
      // No picture yet (or none at all): nothing to continue.
      clear(canvas);
      return;
    }
    // libmpv renders the picture at its size on the screen, as it would
    // into the canvas in colour mode (its scaler, its subtitles, the
    // enhancement shaders' view of the output size); the continuation
    // places it texel for texel and continues it. Where it lands on whole
    // pixels within the canvas, it is rendered there in the first place.
    auto [w, h] = *size;
    auto g = ambient::continuation_geometry(w, h, canvas.width, canvas.height, snap.params);
    auto on_output = ambient::picture_on_output(g, canvas.width, canvas.height);
    auto px = ambient::picture_render_size(on_output, ambient::max_picture_pixels(canvas.width, canvas.height));
    ambient::ImageView picture;
    auto at = ambient::whole_pixel_place(on_output, px, canvas.width, canvas.height);
    // libmpv may write past the picture's rows, up to one stride beyond its
    // last: into the margins, which the continuation paints afterwards, and
    // past the last row into the canvas's spare bytes, when it has them.
    const std::size_t offset = at ? canvas.stride * std::size_t(at->y) + 4 * std::size_t(at->x) : 0;
    if (at && offset + canvas.stride * std::size_t(px.h) <= canvas.pixels.size()) {
      std::uint8_t* first = canvas.pixels.data() + offset;
      source.render(px.w, px.h, canvas.stride, first);
      picture = {first, px.w, px.h, canvas.stride};
    } else {
      std::size_t stride = (std::size_t(px.w) * 4 + 63) / 64 * 64;
      picture_.resize(stride * std::size_t(px.h));
      source.render(px.w, px.h, stride, picture_.data());
      picture = {picture_.data(), px.w, px.h, stride};
    }
    if (!compositor().compose_continuation(picture, w, h, out, snap.params)) clear(canvas);
    return;
  }
  source.render(canvas.width, canvas.height, canvas.stride, canvas.pixels.data());
  if (snap.mode != ambient::MarginMode::Blur) return;
  // Margins of another size are a frame late: the event thread asks for
  // this picture again once they arrive.
  if (auto rect = picture_rect(canvas.width, canvas.height)) {
    compositor().fill_margins(out, *rect, ambient::MarginMode::Blur, snap.blur_radius);
  }
}

Compositor picture_compositor(std::shared_ptr<PictureCompositor> compositor) {
  return [compositor = std::move(compositor)](FrameSource& source, weft::VideoFrame& canvas) {
    compositor->compose(source, canvas);
  };
}

}  // namespace vorla::player
