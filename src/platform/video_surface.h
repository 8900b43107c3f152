// The native video surface: a widget of type VorlaVideoSurface in the
// bottom layer of a window, beneath the transparent webview. Whoever plays
// video draws into it; the surface only shows what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace weft {

// One picture for the software path: 32-bit pixels, little-endian B, G, R,
// unused (libmpv's "bgr0", cairo's RGB24), rows from the top.
struct VideoFrame {
  int width = 0, height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> pixels;
  // The black of a load or a failure, not a picture of the file.
  bool blank = false;
};

// The OpenGL path: called on the main thread with the surface's GL
// context current.
class GlRenderer {
 public:
  virtual ~GlRenderer() = default;
  using ProcAddress = void* (*)(void* ctx, const char* name);
  // Once, before the first render; `get_proc` resolves GL functions.
  virtual void init(ProcAddress get_proc, void* ctx) = 0;
  // Draws into framebuffer `fbo` of width x height pixels (origin bottom left).
  virtual void render(int fbo, int width, int height) = 0;
  // Before the context goes; free GL resources here.
  virtual void release() = 0;
};

class VideoSurface {
 public:
  enum class Backend { Software, OpenGL };

  // Destroys the widget; main thread only. Release renderers first.
  virtual ~VideoSurface() = default;

  virtual Backend backend() const = 0;
  // The widget as an opaque handle (logs, widget-tree walks).
  virtual std::uintptr_t handle() const = 0;
  // The drawable size in physical pixels; any thread.
  virtual std::pair<int, int> size() const = 0;
  // Called on the main thread after the drawable size changed.
  virtual void on_resize(std::function<void(int width, int height)> fn) = 0;
  // Makes the surface cover the window's whole client area again.
  virtual void fit_to_parent() = 0;

  // Software path, any thread: shows `frame`, put into the window at once
  // by the calling thread where the surface can (an X11 window, the page
  // drawn whole at the frame's size), else at the next repaint. The frame
  // is drawn at its own size from the top-left corner; areas it leaves
  // free are black.
  virtual void present(std::shared_ptr<const VideoFrame> frame) = 0;

  // OpenGL path: the renderer that draws each repaint, and a repaint
  // request from any thread.
  virtual void set_gl_renderer(std::shared_ptr<GlRenderer> renderer) = 0;
  virtual void queue_render() = 0;
  // Main thread, OpenGL path: makes the surface's GL context current, so a
  // renderer can free its GL resources outside a repaint. Nothing on the
  // software path.
  virtual void make_gl_current() = 0;
};

// Which backend the video surfaces of this run get, and why (the forcing
// variable, or the GL renderer found). Main thread, once the application
// is built; the GL probe behind it runs once per process.
struct VideoSurfaceChoice {
  VideoSurface::Backend backend;
  std::string reason;
};
VideoSurfaceChoice video_surface_choice();

}  // namespace weft
