// For tests that put a page over video in a window of the test process:
// running GTK's main loop for a while, solid video frames, and pixels read
// back from the X server.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/video_surface.h"

namespace weft::testing {

// Runs the main loop's pending work for `span`.
inline void spin(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs the main loop until `done` holds; false when it did not within `limit`.
template <typename F>
bool spin_until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    spin(std::chrono::milliseconds(10));
  }
  return true;
}

// A frame of one colour (the surface's "bgr0").
inline std::shared_ptr<VideoFrame> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = w;
  frame->height = h;
  frame->stride = std::size_t(w) * 4;
  frame->pixels.resize(frame->stride * std::size_t(h));
  for (std::size_t i = 0; i < frame->pixels.size(); i += 4) {
    frame->pixels[i] = b;
    frame->pixels[i + 1] = g;
    frame->pixels[i + 2] = r;
  }
  return frame;
}

struct Rgb {
  int r = -1, g = -1, b = -1;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// The pixel at (x, y) of the window as the X server shows it; -1s when it
// cannot be read.
inline Rgb window_pixel(GtkWidget* window, int x, int y) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
  if (!shot) return {};
  const guchar* p = gdk_pixbuf_read_pixels(shot);
  Rgb c{p[0], p[1], p[2]};
  g_object_unref(shot);
  return c;
}

}  // namespace weft::testing
