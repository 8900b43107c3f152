// Thumbnails and speech scans end to end: the real host on a private X
// display, called from its page through the command bridge.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generated_media.h"
#include "host_process.h"

namespace vorla::player {
namespace {

using testing_support::Host;

// The JSON that the page logged under `tag`.
nlohmann::json logged(const Host& host, const std::string& tag) {
  std::string prefix = "ui: " + tag + ": ";
  // The first matching line wins, so a tag must be used once per host to be unambiguous. The
  // search for the prefix, not a fixed offset, skips whatever the log puts before it.
  for (const auto& line : host.log_lines_with(prefix)) {
    return nlohmann::json::parse(line.substr(line.find(prefix) + prefix.size()));
  }
  // A null result matches no expected object, so a missing line fails the comparison and not the
  // parser.
  return nullptr;
}

TEST(ThumbsScanHost, AThumbnailReachesThePageAsRawBytes) {
  auto file = testing::thumb_media().segments.string();
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  // Replies of 8 bytes or fewer return early, because the header reads would throw on an empty
  // buffer. Otherwise the sample is row 31, column 56 of a 112-wide picture: byte 8 + 4 * 3528 =
  // 14120.
  const std::string describe =
      "b => { const v = new DataView(b); if (b.byteLength <= 8) return [b.byteLength];"
      " const p = new Uint8Array(b, 8 + 4 * (31 * 112 + 56), 4);"
      " return [b.byteLength, v.getUint32(0, true), v.getUint32(4, true),"
      " p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] === 255]; }";
  // Asked before any file is opened, and waited for, so that the open below cannot overtake it;
  // the expected reply is zero bytes.
  host.eval_and_log("none", "__WEFT__.core.invoke('player_thumbnail', {time: 1, width: 100}).then(" + describe + ")");
  ASSERT_TRUE(host.wait_for_log("ui: none: ")) << host.log();
  host.eval_and_log("red", "__WEFT__.core.invoke('player_thumbs_open', {url: '" + file +
                               "'}).then(() => __WEFT__.core.invoke('player_thumbnail', {time: 1, width: 100}))"
                               ".then(" + describe + ")");
  ASSERT_TRUE(host.wait_for_log("ui: red: ", std::chrono::seconds(40))) << host.log();
  // 27784 is the 8-byte header plus 112 * 62 * 4 bytes of RGBA.
  EXPECT_EQ(logged(host, "none"), nlohmann::json::parse(R"({"ok":[0]})"));
  // 112 x 62 (100 rounded up to 16, 16:9), a red middle pixel, opaque.
  EXPECT_EQ(logged(host, "red"), nlohmann::json::parse(R"({"ok":[27784,112,62,true]})")) << host.log();
}

TEST(ThumbsScanHost, AScanAnswersThePageWithSpansInSeconds) {
  auto file = testing::scan_media().stereo.string();
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  host.eval_and_log("before", "__WEFT__.core.invoke('player_scan_speech', {from: 0, len: 10})");
  ASSERT_TRUE(host.wait_for_log("ui: before: ")) << host.log();
  // Taken literally, -5 to -2 s would hold no speech; the window becomes 0 to 10 s, which covers
  // both expected spans.
  host.eval_and_log("scan", "__WEFT__.core.invoke('player_load', {url: '" + file +
                                "'}).then(() => __WEFT__.core.invoke('player_scan_speech', {from: -5, len: 3}))");
  ASSERT_TRUE(host.wait_for_log("ui: scan: ", std::chrono::seconds(60))) << host.log();
  EXPECT_EQ(logged(host, "before"), nlohmann::json::parse(R"({"err":"nothing loaded"})"));
  auto scan = logged(host, "scan");
  ASSERT_TRUE(scan.contains("ok")) << scan.dump();
  const auto& spans = scan["ok"];
  // Fatal on a mismatch, since the loop below indexes two spans.
  ASSERT_EQ(spans.size(), 2u) << scan.dump();
  const double want[2][2] = {{1, 3}, {5, 7}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(spans[i][j].get<double>(), want[i][j], 0.1) << scan.dump();
  }
  EXPECT_TRUE(host.wait_for_log("scan: 0-10 s: 2 speech spans")) << host.log();
}

}  // namespace
}  // namespace vorla::player
