/*
 * Wraps libmpv's software render API in two owning types. A context belongs to one mpv instance
 * and tells when a frame is waiting; a target holds the pixel memory that frames are drawn into.
 * The caller makes the context first, then a target for the size it wants, renders into it as
 * often as needed and copies the picture out last.
 */
#include "player/thumbs/render.h"

#include <mpv/render.h>

#include <algorithm>
#include <utility>

#include "player/mpv/strf.h"

namespace vorla::player {

ErrorOr<RenderContext> RenderContext::create(const MpvHandle& mpv) {
  char api_type[] = MPV_RENDER_API_TYPE_SW;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, api_type},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context* ctx = nullptr;
  int status = mpv.api().render_context_create(&ctx, mpv.raw(), params);
  // On failure ctx is dropped here, so a RenderContext exists only around a context that libmpv
  // really made.
  if (status < 0) return fail(strf("render context: {}", mpv_error_text(mpv.api(), status)));
  return RenderContext(&mpv.api(), ctx);
}

// The source is left with a null context, so its destructor frees nothing and the context is freed
// once.
RenderContext::RenderContext(RenderContext&& o) noexcept : api_(o.api_), ctx_(std::exchange(o.ctx_, nullptr)) {}

RenderContext::~RenderContext() {
  if (ctx_) api_->render_context_free(ctx_);
}

// The update call returns a set of flags; only the frame bit counts here.
bool RenderContext::frame_offered() const { return api_->render_context_update(ctx_) & MPV_RENDER_UPDATE_FRAME; }

ErrorOr<RenderTarget> RenderTarget::create(ThumbSize size) {
  RenderTarget t;
  t.size_ = size;
  t.stride_ = std::size_t{size.width} * 4;
  // aligned_alloc wants a size that is a multiple of the alignment. A width of 112 gives a stride
  // of 448 bytes, 7 times 64, so any number of rows fits the rule; a width of 100 would give 400
  // and break it.
  t.pixels_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, t.bytes())));
  if (!t.pixels_) return fail("render: out of memory");
  std::fill_n(t.pixels_.get(), t.bytes(), std::uint8_t{0});
  return t;
}

ErrorOr<void> RenderTarget::render(const RenderContext& ctx) {
  int wh[2] = {static_cast<int>(size_.width), static_cast<int>(size_.height)};
  char format[] = "rgb0";
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_SW_SIZE, wh},
      {MPV_RENDER_PARAM_SW_FORMAT, format},
      {MPV_RENDER_PARAM_SW_STRIDE, &stride_},
      {MPV_RENDER_PARAM_SW_POINTER, pixels_.get()},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  // The parameters hold pointers to wh, format and stride_, so these must live until this call
  // returns.
  int status = ctx.api_->render_context_render(ctx.ctx_, params);
  if (status < 0) return fail(strf("render: {}", mpv_error_text(*ctx.api_, status)));
  return {};
}

ThumbImage RenderTarget::image() const {
  ThumbImage image;
  image.width = size_.width;
  image.height = size_.height;
  image.rgba.assign(pixels_.get(), pixels_.get() + bytes());
  // Starts at byte 3, the filler of the first pixel; left as rendered, it would be read as alpha
  // by the front end.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

}  // namespace vorla::player
