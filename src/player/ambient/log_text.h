// The ambient log lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vorla::ambient {

inline constexpr std::string_view kResizeDimmedLine = "ambient: resize, continuation dimmed";

// "ambient: extend par {par, 4 decimals} (video {w}x{h})" with the sizes
// as read from libmpv (empty when it had none).
std::string extend_log_line(double par, std::string_view width, std::string_view height);

// "ambient: resize settled, continuation back after {} ms", whole ms.
std::string settled_log_line(std::chrono::steady_clock::duration elapsed);

}  // namespace vorla::ambient
