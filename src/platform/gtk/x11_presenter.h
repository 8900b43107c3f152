// Puts video frames straight into an X11 window from the thread that made
// them, through a connection of its own and shared memory, as a plain
// video player does: the toolkit's main thread takes no part in a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct xcb_connection_t;

namespace weft::detail {

class X11Presenter {
 public:
  // `display` is the X display's name, as the toolkit opened it.
  explicit X11Presenter(std::string display);
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;
  ~X11Presenter();

  // Main thread: the window (a depth-24 TrueColor window) and the place in
  // it, in pixels; window 0 while there is none to draw into.
  void set_target(std::uint32_t window, int x, int y);

  // The presenting thread: `fill` writes width x height "bgr0" pixels in
  // rows of the given stride; they are then put at the target. False when
  // nothing was put (no target, no X connection or no shared memory, the
  // window is gone, or `fill` declined).
  using Fill = std::function<bool(std::uint8_t* pixels, std::size_t stride)>;
  bool put(int width, int height, const Fill& fill);

 private:
  bool connect();
  bool ensure_segment(std::size_t bytes);
  void release_segment();

  std::string display_;
  std::mutex mutex_;  // guards the target
  std::uint32_t window_ = 0;
  int x_ = 0, y_ = 0;
  std::uint64_t target_serial_ = 0;

  // The presenting thread only.
  xcb_connection_t* conn_ = nullptr;
  bool failed_ = false;  // no connection or no shared memory: never again
  std::uint32_t gc_ = 0, gc_window_ = 0;
  std::uint32_t segment_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::size_t memory_bytes_ = 0;
  std::uint64_t broken_serial_ = 0;  // the target that gave an error
};

}  // namespace weft::detail
