// The thumbnail worker's software rendering: libmpv's render context in
// "sw" mode and the aligned picture buffer it renders into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/error.h"
#include "player/mpv/mpv.h"
#include "player/thumbs/image.h"

namespace vorla::player {

// Freed before its libmpv instance goes.
class RenderContext {
 public:
  // "render context: {libmpv's reason}" on failure.
  static ErrorOr<RenderContext> create(const MpvHandle& mpv);
  RenderContext(RenderContext&& o) noexcept;
  RenderContext& operator=(RenderContext&&) = delete;
  ~RenderContext();

  // Whether libmpv has a new frame to render.
  bool frame_offered() const;

 private:
  friend class RenderTarget;
  RenderContext(const MpvApi* api, mpv_render_context* ctx) : api_(api), ctx_(ctx) {}
  const MpvApi* api_;
  mpv_render_context* ctx_;
};

// Rows of "rgb0" pixels without gaps, 64-byte aligned (the width is a
// multiple of 16, so every row is too).
class RenderTarget {
 public:
  static ErrorOr<RenderTarget> create(ThumbSize size);
  // Renders libmpv's current frame; "render: {libmpv's reason}" on failure.
  ErrorOr<void> render(const RenderContext& ctx);
  // The pixels with every fourth byte (filler, not alpha) set to 255.
  ThumbImage image() const;

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::size_t bytes() const { return stride_ * size_.height; }
  ThumbSize size_;
  std::size_t stride_ = 0;
  std::unique_ptr<std::uint8_t, Free> pixels_;
};

}  // namespace vorla::player
