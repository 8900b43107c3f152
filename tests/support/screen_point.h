// One point of an X display's screen, read as often as a test likes: a
// picture that shows for a few milliseconds is seen (a screenshot of the
// whole screen takes far longer than that).
#pragma once

#include <optional>
#include <string>

struct xcb_connection_t;

namespace vorla::testing_support {

class ScreenPoint {
 public:
  // (x, y) of the root window of `display`.
  ScreenPoint(const std::string& display, int x, int y);
  ScreenPoint(const ScreenPoint&) = delete;
  ScreenPoint& operator=(const ScreenPoint&) = delete;
  ~ScreenPoint();

  // Whether the display is open and its pixels are plain 24-bit colour.
  bool usable() const { return usable_; }

  // The colour there now as 0xRRGGBB; none when it cannot be read.
  std::optional<unsigned> read() const;

 private:
  xcb_connection_t* conn_ = nullptr;
  unsigned root_ = 0;
  int x_ = 0, y_ = 0;
  bool usable_ = false;
};

}  // namespace vorla::testing_support
