// The video shows beneath a transparent page in a real window (Xvfb): a
// small application of its own loads a red video and reads the screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace vorla::player {
namespace {

int run_probe(const char* surface) {
  const auto& m = testing::media();
  auto shot = testing::test_home() / (std::string("screen-") + surface + ".png");
  std::string cmd = std::string("VORLA_VIDEO_SURFACE=") + surface + " " + VORLA_PROBE + " " + m.solid_red.string() +
                    " " + shot.string();
  return std::system(cmd.c_str());
}

TEST(Window, VideoShowsBeneathTheTransparentPageOnTheOpenGlSurface) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  EXPECT_EQ(run_probe("gl"), 0) << "the probe's reason is on standard error";
}

TEST(Window, VideoShowsBeneathTheTransparentPageOnTheSoftwareSurface) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  EXPECT_EQ(run_probe("software"), 0) << "the probe's reason is on standard error";
}

}  // namespace
}  // namespace vorla::player
