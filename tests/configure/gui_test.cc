// The configure window in a real webview (Xvfb): each scenario runs in a
// probe application of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class ConfigureWindowTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfigureWindowTest, Scenario) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const std::string cmd = std::string(VORLA_CONFIGURE_PROBE) + " " + GetParam();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the probe's reason is on standard error";
}

// link: a catalog:// link is cancelled, emitted once, and closes the window.
// catalogue: a catalogue-site page with the addon in its fragment does too.
// replace: two calls leave one window showing the second page.
// reject: ftp and relative URLs open no window.
// plain: any other navigation goes on without an event.
INSTANTIATE_TEST_SUITE_P(Scenarios, ConfigureWindowTest,
                         ::testing::Values("link", "catalogue", "replace", "reject", "plain"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
