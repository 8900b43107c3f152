#include "platform/gtk/x11_presenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace weft::detail {

X11Presenter::X11Presenter(std::string display) : display_(std::move(display)) {}

X11Presenter::~X11Presenter() {
  if (!conn_) return;
  if (gc_) xcb_free_gc(conn_, gc_);
  release_segment();
  xcb_disconnect(conn_);
}

void X11Presenter::set_target(std::uint32_t window, int x, int y) {
  std::lock_guard lock(mutex_);
  if (window == window_ && x == x_ && y == y_) return;
  window_ = window;
  x_ = x;
  y_ = y;
  ++target_serial_;
}

bool X11Presenter::connect() {
  conn_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(conn_)) return false;
  // Shared memory only works with a server on this machine.
  xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr);
  bool ok = version != nullptr;
  std::free(version);
  return ok;
}

void X11Presenter::release_segment() {
  if (segment_) xcb_shm_detach(conn_, segment_);
  if (memory_) shmdt(memory_);
  segment_ = 0;
  memory_ = nullptr;
  memory_bytes_ = 0;
}

bool X11Presenter::ensure_segment(std::size_t bytes) {
  if (memory_ && memory_bytes_ >= bytes) return true;
  release_segment();
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* memory = shmat(id, nullptr, 0);
  std::uint32_t segment = xcb_generate_id(conn_);
  xcb_generic_error_t* error = nullptr;
  if (memory != reinterpret_cast<void*>(-1))
    error = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, segment, std::uint32_t(id), 1));
  // Marked for removal now: it goes once both sides have let go of it.
  shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) return false;
  if (error) {
    std::free(error);
    shmdt(memory);
    return false;
  }
  segment_ = segment;
  memory_ = static_cast<std::uint8_t*>(memory);
  memory_bytes_ = bytes;
  return true;
}

bool X11Presenter::put(int width, int height, const Fill& fill) {
  std::uint32_t window;
  int x, y;
  std::uint64_t serial;
  {
    std::lock_guard lock(mutex_);
    window = window_, x = x_, y = y_, serial = target_serial_;
  }
  if (!window || width <= 0 || height <= 0 || width > 32767 || height > 32767 || failed_) return false;
  if (serial == broken_serial_) return false;
  if (!conn_ && !connect()) {
    failed_ = true;
    return false;
  }
  std::size_t stride = std::size_t(width) * 4;
  if (!ensure_segment(stride * std::size_t(height))) {
    failed_ = true;
    return false;
  }
  if (!fill(memory_, stride)) return false;
  if (gc_window_ != window) {
    if (gc_) xcb_free_gc(conn_, gc_);
    gc_ = xcb_generate_id(conn_);
    gc_window_ = window;
    std::uint32_t no_exposures = 0;
    xcb_create_gc(conn_, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  }
  // Checked: the answer also says that the server has read the memory,
  // which the next frame then overwrites.
  xcb_generic_error_t* error = xcb_request_check(
      conn_, xcb_shm_put_image_checked(conn_, window, gc_, std::uint16_t(width), std::uint16_t(height), 0, 0,
                                       std::uint16_t(width), std::uint16_t(height), std::int16_t(x), std::int16_t(y),
                                       24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0));
  // Errors of unchecked requests (a GC freed with its window) queue up.
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
  if (error) {
    // The window went (or changed) under us: wait for the next target.
    std::free(error);
    broken_serial_ = serial;
    gc_window_ = 0;
    return false;
  }
  return true;
}

}  // namespace weft::detail
