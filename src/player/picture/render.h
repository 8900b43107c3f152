// Puts libmpv's picture on a video surface through libmpv's render API.
// Software surfaces get a render thread ("mpv-render") that renders each
// new picture at the surface's size and presents it, so the main thread
// never waits for libmpv; OpenGL surfaces get a renderer that the surface
// calls on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace weft {
class VideoSurface;
struct VideoFrame;
}  // namespace weft

namespace vorla::player {

class MpvHandle;
class PictureCompositor;
class PictureGate;

// libmpv's current picture, rendered at whatever size the caller asks.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Renders into `pixels` ("bgr0", `stride` bytes a row, rows from the top).
  virtual void render(int width, int height, std::size_t stride, std::uint8_t* pixels) = 0;
};

// The one step between "libmpv has a new picture" and "show it": fills
// `canvas` (the surface's size, already allocated). Runs on the render
// thread. The plain one renders the picture straight at the canvas size;
// a compositor that draws the margins itself can render the picture at
// its own size instead.
using Compositor = std::function<void(FrameSource& source, weft::VideoFrame& canvas)>;
Compositor plain_compositor();

class VideoRenderer {
 public:
  // Picks the surface's path. Call after the libmpv instance is created and
  // before the first file is loaded. With `pictures`, both paths draw the
  // margins its control asks for; without, libmpv's picture goes straight
  // to the surface.
  static ErrorOr<std::unique_ptr<VideoRenderer>> create(const MpvHandle& mpv, weft::VideoSurface& surface,
                                                         std::shared_ptr<PictureCompositor> pictures = nullptr);
  virtual ~VideoRenderer() = default;
  // OpenGL only: waits (bounded) until the surface has drawn once, so the
  // render context exists before libmpv opens its video output.
  virtual void wait_ready() {}
  // Stops rendering and frees the render context; must run before the
  // libmpv instance is terminated and before the surface goes. The OpenGL
  // path must run it on the main thread.
  virtual void shutdown() = 0;
  virtual bool needs_main_thread() const { return false; }
  // Frames presented so far (software path).
  virtual std::uint64_t frames_presented() const { return 0; }
  // Draws the last picture again (new margins while paused). The closure
  // may be called from any thread and outlive the renderer.
  virtual std::function<void()> redraw_hook() const = 0;
  // Whether the surface shows libmpv's picture or black (loads and failed
  // files blank it). It may be used from any thread and outlive the
  // renderer.
  virtual std::shared_ptr<PictureGate> picture_gate() const = 0;
};

}  // namespace vorla::player
