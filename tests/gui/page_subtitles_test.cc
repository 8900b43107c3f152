// Both pages keep a control panel over the bottom of the window; the
// subtitles of a playing video must show above it, readable, also after the
// window changes size. White subtitles over a blue video, read back from
// the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host_process.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HostOptions;
using testing_support::Screenshot;
using testing_support::take_screenshot;

// A blue video with one subtitle over its whole length, found by libmpv
// beside it.
std::filesystem::path subtitled_video(const std::filesystem::path& dir) {
  auto media = dir / "blue.mp4";
  EXPECT_TRUE(testing_support::make_solid_video(media, "blue", "1280x720", 60));
  std::ofstream(dir / "blue.srt") << "1\n00:00:00,000 --> 00:01:00,000\nREADABLE SUBTITLE WWWWWW\n";
  return media;
}

struct PageCase {
  const char* name;
  bool proto;
  const char* panel;  // the selector of the page's panel
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PageSubtitles : public ::testing::TestWithParam<PageCase> {
 protected:
  // The page's panel top and the window's height, in pixels.
  std::optional<std::pair<int, int>> panel_and_height(Host& host, const std::string& tag) {
    host.eval_and_log(tag, "document.querySelector('" + std::string(GetParam().panel) +
                               "').getBoundingClientRect().top + ' ' + window.innerHeight");
    if (!host.wait_for_log("ui: " + tag + ": {\"ok\":\"")) return std::nullopt;
    auto line = host.log_lines_with("ui: " + tag + ": ").front();
    auto at = line.find("{\"ok\":\"") + 7;
    return std::pair{std::atoi(line.c_str() + at), std::atoi(line.c_str() + line.find(' ', at) + 1)};
  }

  // White pixels in the rows just above the panel, inside the window. The
  // window is found by its bottom edge: the lowest row of the blue video.
  static int white_above_panel(const Screenshot& s, int panel_top, int height) {
    int bottom = -1, left = s.width, right = -1;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (s.at(x, y, 2) > 180 && s.at(x, y, 0) < 60 && s.at(x, y, 1) < 60) {
          bottom = y;
          left = std::min(left, x);
          right = std::max(right, x);
        }
    if (bottom < 0) return 0;
    const int panel = bottom + 1 - height + panel_top;
    int white = 0;
    for (int y = std::max(0, panel - 160); y < panel; ++y)
      for (int x = left; x <= right; ++x)
        if (s.at(x, y, 0) > 200 && s.at(x, y, 1) > 200 && s.at(x, y, 2) > 200) ++white;
    return white;
  }

  // Waits until the subtitle shows above the panel.
  bool subtitle_above_panel(Host& host, const std::string& tag) {
    auto geometry = panel_and_height(host, tag);
    if (!geometry) return false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
      auto shot = take_screenshot(host.display(), host.dir());
      // A line of capitals leaves hundreds of white pixels.
      if (shot && white_above_panel(*shot, geometry->first, geometry->second) > 300) return true;
    }
    return false;
  }
};

TEST_P(PageSubtitles, ShowAbovePanelAlsoAfterAResize) {
  HostOptions options;
  if (GetParam().proto) options.args = {"--proto"};
  Host host(options);
  // In the host's own folder, which exists once the host does: the control
  // file loads it.
  auto media = subtitled_video(host.dir());
  // The page asks for the player's state as its script starts; calls are
  // answered in the order they come, so once a later call is answered the
  // page listens.
  host.eval_and_log("ready", "new Promise(r => document.readyState === 'loading' ? "
                             "document.addEventListener('DOMContentLoaded', r, {once: true}) : r())"
                             ".then(() => __WEFT__.core.invoke('shell_args')).then(() => true)");
  ASSERT_TRUE(host.wait_for_log("ui: ready: {\"ok\":true}")) << host.log();
  host.send({"load " + media.string(), "sleep 500", "play"});
  host.eval_and_log("playing", "new Promise(r => { const t = setInterval(() => { if (document.getElementById("
                               "'status').textContent === 'playing') { clearInterval(t); r(true); } }, 100); })");
  ASSERT_TRUE(host.wait_for_log("ui: playing: {\"ok\":true}", std::chrono::seconds(60))) << host.log();
  EXPECT_TRUE(subtitle_above_panel(host, "first")) << host.log();

  host.send({"size 1280 720"});
  ASSERT_TRUE(host.wait_for_log("ctl: size 1280 720 -> Ok(())")) << host.log();
  host.eval_and_log("resized", "new Promise(r => { const t = setInterval(() => { if (window.innerHeight === 720) {"
                               " clearInterval(t); r(true); } }, 100); })");
  ASSERT_TRUE(host.wait_for_log("ui: resized: {\"ok\":true}")) << host.log();
  EXPECT_TRUE(subtitle_above_panel(host, "second")) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Pages, PageSubtitles,
                         ::testing::Values(PageCase{"EntryPage", false, ".dock"},
                                           PageCase{"PrototypePage", true, ".panel"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla
