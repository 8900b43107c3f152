// Timing and brightness of the continuation while the window is resized:
// dimmed to 0.3 at once, back to full over fourteen steps after 200 ms of
// quiet.
#pragma once

#include <chrono>
#include <string>

namespace vorla::ambient {

inline constexpr std::chrono::milliseconds kResizeSettle{200};  // quiet before the fade
inline constexpr std::chrono::milliseconds kSettlePoll{25};     // look again after this
inline constexpr std::chrono::milliseconds kFadeStep{20};       // between fade steps
inline constexpr int kFadeSteps = 14;
inline constexpr double kResizeDim = 0.3;  // while resizing

// Dim of fade step i (1..14): x = i / -14 + 1, (1 - x^3) * 0.7 + 0.3.
// Step 1 gives 0.440 (as text), step 14 gives 1.
double fade_dim(int step);

// The dim as the option text writes it: three decimals ("0.440").
std::string dim_text(double dim);

}  // namespace vorla::ambient
