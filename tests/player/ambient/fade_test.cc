/*
 * Pins the brightness steps of the fade after a resize and the wording of two log lines. The steps
 * are compared as formatted text, so a change to the curve or to the number format shows here.
 */
#include "player/ambient/fade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/ambient/log_text.h"

namespace vorla::ambient {
namespace {

TEST(Fade, FourteenStepsFromDimmedBackToFull) {
  const std::vector<std::string> expected = {"0.440", "0.559", "0.660", "0.745", "0.814",
                                             "0.869", "0.912", "0.945", "0.968", "0.984",
                                             "0.993", "0.998", "1.000", "1.000"};
  std::vector<std::string> texts;
  for (int i = 1; i <= kFadeSteps; ++i) texts.push_back(dim_text(fade_dim(i)));
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(dim_text(kResizeDim), "0.300");
  // Step 13 already prints as 1.000, so only this comparison as a number shows that the last step
  // reaches 1.
  EXPECT_DOUBLE_EQ(fade_dim(kFadeSteps), 1.0);
}

TEST(AmbientLog, Lines) {
  EXPECT_EQ(extend_log_line(1.0, "1920", "1080"), "ambient: extend par 1.0000 (video 1920x1080)");
  EXPECT_EQ(extend_log_line(0.888888, "", ""), "ambient: extend par 0.8889 (video x)");
  // 480999 microseconds log as 480 ms: the fraction is cut off, not rounded.
  EXPECT_EQ(settled_log_line(std::chrono::microseconds(480999)),
            "ambient: resize settled, continuation back after 480 ms");
}

}  // namespace
}  // namespace vorla::ambient
