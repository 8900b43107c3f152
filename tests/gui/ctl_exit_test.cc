/*
 * Drives the host by control lines and command-line flags, then judges it by its log, its window
 * tree and its exit code. Control lines run one after another, so the logged outcome of a later
 * line shows that the earlier ones have been handled. The closing tests ask the page to close its
 * window and then wait for the process to end. The prototype page tests first wait until that page
 * has replaced the entry page, since a script sent too early would run in the wrong one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host_process.h"
#include "temp_dir.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HostOptions;

// The prototype page replaces the entry page shortly after start.
bool wait_for_page(Host& host, const std::string& path) {
  for (int i = 0; i < 40; ++i) {
    // The log keeps old answers, so each try needs its own tag; with a shared one, the answer from
    // the entry page would end every later wait at once.
    std::string tag = "page" + std::to_string(i);
    host.eval_and_log(tag, "location.pathname + location.search");
    // A script can go unanswered when the page is replaced under it, so a silent try leads to the
    // next one instead of a failure.
    if (!host.wait_for_log("ui: " + tag + ": ", std::chrono::seconds(5))) continue;
    // The closing quote and brace are part of the text sought, so "/proto.html" does not match an
    // address that carries a query.
    if (host.log().find("ui: " + tag + ": {\"ok\":\"" + path + "\"}") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST(ControlFile, LinesRunInOrderWithTheirOutcomesLogged) {
  Host host;
  // Valid and invalid lines are mixed to show that a failed one does not stop those after it.
  // `play` and `PLAY` also show that command names are case-sensitive.
  host.send({"js document.title = 'changed'", "size 1280 720", "fullscreen 0", "sleep 300", "children",
             "show WebKitWebView 0", "show NoSuchClass 1", "volume abc", "play", "framing [null, 1]",
             "PLAY now"});
  ASSERT_TRUE(host.wait_for_log("ctl: PLAY now -> ")) << host.log();
  // The control file must be gone once its lines have been taken.
  EXPECT_FALSE(std::filesystem::exists(host.dir() / "ctl.txt"));
  for (const char* line : {"ctl: js document.title = 'changed' -> Ok(())", "ctl: size 1280 720 -> Ok(())",
                           "ctl: fullscreen 0 -> Ok(())", "ctl: children -> Ok(())",
                           "ctl: show WebKitWebView 0 -> Ok(())",
                           "ctl: volume abc -> Err(\"abc: invalid float literal\")",
                           "ctl: play -> Err(\"no player: load something first\")",
                           "ctl: framing [null, 1] -> Err(\"invalid length 2, expected struct Framing with 6 elements\")",
                           "ctl: PLAY now -> Err(\"unknown ctl command PLAY\")"})
    EXPECT_NE(host.log().find(line), std::string::npos) << line;
  // The flag 0 or 1 is logged as false or true, followed by how many windows of that class were
  // found; an unknown class counts 0.
  EXPECT_TRUE(host.wait_for_log("ctl: show WebKitWebView false: 1 window(s)"));
  EXPECT_TRUE(host.wait_for_log("ctl: show NoSuchClass true: 0 window(s)"));
  // The tree after the resize: the overlay holds the webview. A loaded
  // machine may take longer than the sleep to apply the new size, so the
  // tree is asked for again until it shows it.
  std::string log = host.log();
  auto tree = log.find("surface: window tree (siblings top to bottom):\n  GtkOverlay 0x");
  ASSERT_NE(tree, std::string::npos) << log;
  // The new size must end one line of the tree and the webview must be the very next line,
  // indented as its child.
  constexpr const char* kResized = " 1280x720 ex=0x0\n    WebKitWebView 0x";
  // Text is only added to the log, so the offset `tree` stays valid in each new copy, and the
  // search from there covers the later trees as well.
  for (int i = 0; i < 20 && log.find(kResized, tree) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    host.send({"children"});
    log = host.log();
  }
  EXPECT_NE(log.find(kResized, tree), std::string::npos) << log.substr(tree, 200);
  // The Ok(()) above shows only that the script was accepted; reading the title back shows that it
  // took effect.
  host.eval_and_log("title", "document.title");
  EXPECT_TRUE(host.wait_for_log("ui: title: {\"ok\":\"changed\"}"));
}

TEST(Exit, ClosingTheWindowWithoutPlayerExitsWithZero) {
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling"));
  host.send({"js __WEFT__.window.close()"});
  auto code = host.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(host.log().find("destroy player"), std::string::npos);
}

TEST(Exit, ClosingWithALivePlayerTearsItDownFirstAndExitsWithZero) {
  // Declared before the host, so the folder and its video outlast the process that plays it.
  vorla::testing::TempDir dir;
  auto media = dir / "blue.mp4";
  ASSERT_TRUE(testing_support::make_solid_video(media, "blue", "320x180", 20));
  Host host;
  host.send({"load " + media.string(), "sleep 1000", "play"});
  // Without a player `play` is refused, so Ok(()) proves that one is alive when the window is
  // closed.
  ASSERT_TRUE(host.wait_for_log("ctl: play -> Ok(())")) << host.log();
  host.send({"js __WEFT__.window.close()"});
  auto code = host.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
  // Read after the process has ended, so whatever it logged while closing is included.
  std::string log = host.log();
  EXPECT_NE(log.find("] player: destroyed"), std::string::npos) << log;
  EXPECT_EQ(log.find("destroy player:"), std::string::npos) << log;
}

TEST(PrototypePage, AutoplayOpensItAndLoadsTheAddress) {
  // The address need not lead to a playable file, as only the logged load request is checked.
  Host host(HostOptions{{"--autoplay", "http://127.0.0.1:9/none.mp4"}});
  ASSERT_TRUE(wait_for_page(host, "/proto.html")) << host.log();
  // The page hands the address to the player (the log keeps only its host).
  EXPECT_TRUE(host.wait_for_log("player: load 127.0.0.1:9/\u2026")) << host.log();
}

TEST(PrototypePage, ProtoFlagOpensItIdleAndSlidersSendFraming) {
  Host host(HostOptions{{"--proto"}});
  ASSERT_TRUE(wait_for_page(host, "/proto.html")) << host.log();
  host.eval_and_log("status", "document.getElementById('status').textContent");
  EXPECT_TRUE(host.wait_for_log("ui: status: {\"ok\":\"idle\"}")) << host.log();
  // Without a player the page shows the framing call's refusal, which
  // shows the call was made.
  host.send({"js setSlider('zoom', 0.5); setTimeout(() => __WEFT__.core.invoke('ui_log', {line: 'zoomv ' + "
             "zoomv.textContent + ' | ' + document.getElementById('status').textContent}), 500)"});
  // The slider value 0.5 is shown with two decimals as 0.50. The script reads both texts after 500
  // ms, which leaves the refusal time to reach the status line.
  EXPECT_TRUE(host.wait_for_log("ui: zoomv 0.50 | player_set_framing: no player: load something first"))
      << host.log();
}

}  // namespace
}  // namespace vorla
