/*
 * Builds two ambient log lines, inserting the video sizes as the text they arrive in.
 */
#include "player/ambient/log_text.h"

#include "base/text.h"

namespace vorla::ambient {

std::string extend_log_line(double par, std::string_view width, std::string_view height) {
  std::string s = "ambient: extend par " + fixed_f64(par, 4) + " (video ";
  s += width;
  s += "x";
  s += height;
  s += ")";
  return s;
}

std::string settled_log_line(std::chrono::steady_clock::duration elapsed) {
  // The cast drops the fraction, so 480.9 ms is logged as 480.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return "ambient: resize settled, continuation back after " + std::to_string(ms) + " ms";
}

}  // namespace vorla::ambient
