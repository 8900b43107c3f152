// The configure window in a real webview (Xvfb): each scenario runs in a
// probe application of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_process.h"

namespace {

class ConfigureWindowTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfigureWindowTest, Scenario) {
  // A display of its own: screenshots see no other test's windows.
  vorla::testing_support::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "no Xvfb";
  const std::string cmd = "DISPLAY=" + xvfb.display() + " " + std::string(VORLA_CONFIGURE_PROBE) + " " + GetParam();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the probe's reason is on standard error";
}

// link: a catalog:// link is cancelled, emitted once, and closes the window.
// catalogue: a catalogue-site page with the addon in its fragment does too.
// replace: two calls leave one window showing the second page.
// reject: ftp and relative URLs open no window.
// plain: any other navigation goes on without an event.
// fragment: a catalogue page that moves to the addon's fragment in place
//   emits too.
// iframe: addon links loaded by frames inside the page emit nothing; the
//   top page's own link afterwards emits once.
// app_page: a page that loads the application's own front end, as the top
//   page or in a frame, gets nothing; its later addon link still works.
// spellings: HTTP://, http:host, http:/host and backslashes open the
//   addon's page, never an application page.
// background: a page that sets no background is shown on white.
INSTANTIATE_TEST_SUITE_P(Scenarios, ConfigureWindowTest,
                         ::testing::Values("link", "catalogue", "replace", "reject", "plain", "fragment", "iframe", "app_page",
                                           "spellings", "background"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
