#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host_process.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HostOptions;

TEST(Startup, FirstLogLineAndMainWindowWithTheFrontEnd) {
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling"));
  std::string log = host.log();
  EXPECT_EQ(log.rfind("[   0.0", 0), 0u) << log;
  EXPECT_NE(log.find("] vorla-shell 0.1.38 Args { autoplay: None, start: None, panscan: None, zoom: None, ctl: "
                     "Some(\""),
            std::string::npos);

  host.eval_and_log("title", "document.title");
  host.eval_and_log("size", "__WEFT__.core.invoke('plugin:window|inner_size')");
  host.eval_and_log("decorated", "__WEFT__.core.invoke('plugin:window|is_decorated')");
  host.eval_and_log("windows", "__WEFT__.core.invoke('plugin:window|get_all_windows')");
  ASSERT_TRUE(host.wait_for_log("ui: windows:"));
  EXPECT_TRUE(host.wait_for_log("ui: title: {\"ok\":\"Vorla\"}"));
  EXPECT_TRUE(host.wait_for_log("ui: size: {\"ok\":{\"height\":900,\"width\":1600}}"));
  EXPECT_TRUE(host.wait_for_log("ui: decorated: {\"ok\":false}"));
  EXPECT_TRUE(host.wait_for_log("ui: windows: {\"ok\":[\"main\"]}"));
}

// One line near the start says which video surface the run uses and why:
// the forcing variable, or the GL renderer that was found (Xvfb's is
// a software rasteriser).
TEST(Startup, TheChosenVideoSurfaceIsLogged) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* line;
  };
  for (const Case& c : {Case{{}, "] surface: software video surface ("},
                        Case{{{"VORLA_VIDEO_SURFACE", "gl"}}, "] surface: OpenGL video surface (VORLA_VIDEO_SURFACE=gl)"},
                        Case{{{"VORLA_VIDEO_SURFACE", "sw"}}, "] surface: software video surface (VORLA_VIDEO_SURFACE=sw)"}}) {
    Host host(HostOptions{{}, c.env});
    EXPECT_TRUE(host.wait_for_log(c.line)) << host.log();
    EXPECT_EQ(host.log_lines_with("] surface: ").size(), 1u) << host.log();
  }
}

TEST(Startup, WindowCannotBeMadeSmallerThanItsMinimum) {
  Host host;
  host.send({"size 500 400", "sleep 300"});
  ASSERT_TRUE(host.wait_for_log("ctl: sleep 300 -> Ok(())"));
  host.eval_and_log("size", "__WEFT__.core.invoke('plugin:window|inner_size')");
  EXPECT_TRUE(host.wait_for_log("ui: size: {\"ok\":{\"height\":600,\"width\":960}}")) << host.log();
}

TEST(Startup, FramedSwitchesDecorationsOn) {
  Host host(HostOptions{{"--framed"}});
  // Start-up and the call get a deadline each: under load the host's
  // start alone can take most of one.
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  host.eval_and_log("decorated", "__WEFT__.core.invoke('plugin:window|is_decorated')");
  EXPECT_TRUE(host.wait_for_log("ui: decorated: {\"ok\":true}")) << host.log();
}

TEST(Startup, PagesComeFromTheEmbeddedTable) {
  Host host;
  // An unknown path under /assets/ serves the entry page; /proto serves
  // the prototype page.
  host.eval_and_log("stale", "fetch('/assets/index-OLDTAG.js').then(r => r.text()).then(t => t.includes('id=\"app\"'))");
  host.eval_and_log("proto", "fetch('/proto').then(r => r.text()).then(t => t.includes('setSlider'))");
  EXPECT_TRUE(host.wait_for_log("ui: stale: {\"ok\":true}")) << host.log();
  EXPECT_TRUE(host.wait_for_log("ui: proto: {\"ok\":true}")) << host.log();
}

}  // namespace
}  // namespace vorla
