// The video shows beneath a transparent page in a real window (Xvfb): a
// small application of its own loads a red video and reads the screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_process.h"
#include "test_support.h"

namespace vorla::player {
namespace {

// Each probe gets a display of its own: other tests' windows on a shared
// one would cover the pixels it reads.
int run_probe(const char* surface) {
  vorla::testing_support::Xvfb xvfb;
  if (xvfb.display().empty()) return -1;
  const auto& m = testing::media();
  auto shot = testing::test_home() / (std::string("screen-") + surface + ".png");
  std::string cmd = "DISPLAY=" + xvfb.display() + " VORLA_VIDEO_SURFACE=" + surface + " " + VORLA_PROBE + " " + m.solid_red.string() +
                    " " + shot.string();
  return std::system(cmd.c_str());
}

TEST(Window, VideoShowsBeneathTheTransparentPageOnTheOpenGlSurface) {
  EXPECT_EQ(run_probe("gl"), 0) << "the probe's reason is on standard error";
}

TEST(Window, VideoShowsBeneathTheTransparentPageOnTheSoftwareSurface) {
  EXPECT_EQ(run_probe("software"), 0) << "the probe's reason is on standard error";
}

}  // namespace
}  // namespace vorla::player
