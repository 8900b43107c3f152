/*
 * Reads one pixel of an X screen over a connection that stays open between reads. The constructor
 * finds the root window and checks its pixel format; until that check passes usable_ stays false
 * and read() returns nothing.
 */
#include "screen_point.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorla::testing_support {

ScreenPoint::ScreenPoint(const std::string& display, int x, int y) : x_(x), y_(y) {
  int screen_number = 0;
  conn_ = xcb_connect(display.c_str(), &screen_number);
  // xcb_connect returns an object even on failure, and the destructor must still release it.
  if (xcb_connection_has_error(conn_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // A display of ":5.1" gives screen_number 1, so the iterator advances once.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  const xcb_screen_t* screen = it.data;
  root_ = screen->root;
  // The root's visual must be 24-bit TrueColour with red, green and blue
  // in the usual bytes, read back as 32-bit pixels.
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t* v = visuals.data;
      if (v->visual_id != screen->root_visual) continue;
      usable_ = depths.data->depth == 24 && v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
    }
  }
}

ScreenPoint::~ScreenPoint() {
  if (conn_) xcb_disconnect(conn_);
}

std::optional<unsigned> ScreenPoint::read() const {
  if (!usable_) return std::nullopt;
  // Asks for a 1 by 1 image with all planes and waits for the reply. An X error, such as for a
  // point outside the screen, gives a null reply.
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(x_), std::int16_t(y_), 1, 1, ~0u),
      nullptr);
  if (!reply) return std::nullopt;
  std::optional<unsigned> colour;
  if (xcb_get_image_data_length(reply) >= 4) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(reply), 4);
    // The top byte is padding: 0xff0000ff becomes 0x0000ff, which is blue.
    colour = pixel & 0xffffffu;
  }
  std::free(reply);
  return colour;
}

}  // namespace vorla::testing_support
