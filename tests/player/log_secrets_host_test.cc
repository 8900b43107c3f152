// The real host loading URLs that carry access tokens, through its control
// file and its page: neither its log nor its feedback report may hold their
// user information, path, query or fragment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include "file_server.h"
#include "host_process.h"
#include "loopback_http.h"
#include "secret_urls.h"
#include "test_support.h"

namespace vorla::player {
namespace {

using testing_support::Host;

using testing::secret_url;

TEST(LogSecretsHost, ControlFileLoadsThumbnailsScansAndTheFeedbackReportShowOnlyTheServer) {
  testing::LoopbackHttp missing;  // answers 404
  testing::FileServer server(testing::media().long_av);
  const testing::RefusedPort refused;
  const int playing = testing::port_of(server.url());
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  host.eval_and_log("listening", "__WEFT__.event.listen('player://state', e => e.payload.status &&"
                                 " __WEFT__.core.invoke('ui_log', {line: 'status ' + e.payload.status})).then(() => 1)");
  ASSERT_TRUE(host.wait_for_log("ui: listening: ")) << host.log();

  host.send({"load " + secret_url(missing.port())});
  ASSERT_TRUE(host.wait_for_lines("ui: status error", 1)) << host.log();
  host.send({"load " + secret_url(refused.port())});
  ASSERT_TRUE(host.wait_for_lines("ui: status error", 2)) << host.log();
  // A load line's URL with a space and quotes in it is one URL.
  auto odd = testing::odd_secret_urls(missing.port());
  for (std::size_t i = 0; i < odd.size(); ++i) {
    host.send({"load " + odd[i]});
    ASSERT_TRUE(host.wait_for_lines("ui: status error", 3 + i)) << host.log();
  }
  const std::string cut_load = "ctl: load http://127.0.0.1:" + std::to_string(missing.port()) + "/\u2026 -> Ok(())";
  EXPECT_EQ(host.log_lines_with(cut_load).size(), 3u) << host.log();
  host.send({"load " + secret_url(playing)});
  ASSERT_TRUE(host.wait_for_lines("ui: status playing", 1)) << host.log();
  host.eval_and_log("thumb", "__WEFT__.core.invoke('player_thumbs_open', {url: '" + secret_url(playing) +
                                 "'}).then(() => __WEFT__.core.invoke('player_thumbnail', {time: 1, width: 100}))"
                                 ".then(b => b.byteLength > 8)");
  host.eval_and_log("scan", "__WEFT__.core.invoke('player_scan_speech', {from: 0, len: 10}).then(s => Array.isArray(s))");
  ASSERT_TRUE(host.wait_for_log("ui: scan: ", std::chrono::seconds(60))) << host.log();
  ASSERT_TRUE(host.wait_for_log("ui: thumb: ", std::chrono::seconds(60))) << host.log();
  EXPECT_NE(host.log().find("ui: thumb: {\"ok\":true}"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("ui: scan: {\"ok\":true}"), std::string::npos) << host.log();

  // The page looks for the secrets in the report itself; the words are
  // put together there, so that the control line does not hold them.
  host.eval_and_log("report", "__WEFT__.core.invoke('feedback_context', {}).then(r => ["
                              "['USER', 'PW', 'PATH', 'Q', 'FRAG'].map(s => s + 'SECRET').filter(s => r.log.includes(s)),"
                              " r.log.includes('ctl: load http://127.0.0.1:" + std::to_string(playing) + "/\u2026')])");
  ASSERT_TRUE(host.wait_for_log("ui: report: ")) << host.log();
  std::string log = host.log();
  EXPECT_NE(log.find("ui: report: {\"ok\":[[],true]}"), std::string::npos) << log;
  for (const char* secret : testing::kUrlSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

// The address given with --autoplay shows in the first line, and it goes
// to the page and the player from there.
TEST(LogSecretsHost, TheAutoplayAddressShowsOnlyItsServerFromTheFirstLineOn) {
  testing::LoopbackHttp missing;  // answers 404
  const std::string port = std::to_string(missing.port());
  Host host(testing_support::HostOptions{{"--autoplay", secret_url(missing.port())}});
  ASSERT_TRUE(host.wait_for_log("player: load 127.0.0.1:" + port + "/\u2026")) << host.log();
  ASSERT_TRUE(host.wait_for_log("mpv: end-file error: ")) << host.log();
  std::string log = host.log();
  std::string first = log.substr(0, log.find('\n'));
  EXPECT_NE(first.find("] vorla-shell 0.1.38 Args { autoplay: Some(\"http://127.0.0.1:" + port + "/\u2026\"), "),
            std::string::npos)
      << first;
  for (const char* secret : testing::kUrlSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

// A magnet link's trackers carry keys of their own, in plain or in
// percent-encoded form. The control file hands the link to the player,
// which cannot open it: no line that repeats it, from the control line to
// libmpv's own, shows more than "magnet:…", and neither does the report.
TEST(LogSecretsHost, AMagnetLinkShowsAsMagnetOnlyInEveryLine) {
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  host.eval_and_log("listening", "__WEFT__.event.listen('player://state', e => e.payload.status &&"
                                 " __WEFT__.core.invoke('ui_log', {line: 'status ' + e.payload.status})).then(() => 1)");
  ASSERT_TRUE(host.wait_for_log("ui: listening: ")) << host.log();
  const std::string link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  const std::vector<std::string> links = {
      link + "&tr=udp%3a%2f%2f127.0.0.1%3a9%2fannounce%3fpk%3dTRACKERKEY",
      link + "&tr=udp://127.0.0.1:9/announce?pk=TRACKERKEY",
      link + "&dn=my film&tr=http%3A%2F%2F127.0.0.1%3A9%2Fannounce%3Fpk%3DTRACKERKEY",
      // The scheme in any letter case is a magnet link all the same.
      "MAGNET:?" + link.substr(8) + "&tr=udp://127.0.0.1:9/announce?pk=TRACKERKEY",
      "Magnet:?" + link.substr(8) + "&tr=udp%3A%2F%2F127.0.0.1%3A9%2Fannounce%3Fpk%3DTRACKERKEY",
      // Loaded bare, the link is noted ...
      link};
  for (std::size_t i = 0; i < links.size(); ++i) {
    host.send({"load " + links[i]});
    ASSERT_TRUE(host.wait_for_lines("ui: status error", i + 1)) << host.log();
  }
  // ... and a longer link that starts with it goes whole too, not just
  // the noted start.
  host.send({"js '" + link + "&tr=udp%3A%2F%2F127.0.0.1%3A9%2Fannounce%3Fpk%3DTRACKERKEY'"});
  ASSERT_TRUE(host.wait_for_log("] ctl: js '")) << host.log();
  EXPECT_EQ(host.log_lines_with("] ctl: js 'magnet:\u2026' -> Ok(())").size(), 1u) << host.log();
  EXPECT_EQ(host.log_lines_with("] ctl: load magnet:\u2026 -> Ok(())").size(), links.size()) << host.log();
  EXPECT_EQ(host.log_lines_with("] player: load ?/\u2026 start=None").size(), links.size()) << host.log();
  host.eval_and_log("report", "__WEFT__.core.invoke('feedback_context', {}).then(r => "
                              "[r.log.includes('TRACKER' + 'KEY'), r.log.includes('127.0.0.1' + '%3a9')])");
  ASSERT_TRUE(host.wait_for_log("ui: report: ")) << host.log();
  std::string log = host.log();
  EXPECT_NE(log.find("ui: report: {\"ok\":[false,false]}"), std::string::npos) << log;
  for (const char* part : {"TRACKERKEY", "127.0.0.1:9", "127.0.0.1%3a9", "127.0.0.1%3A9", "urn:btih"})
    EXPECT_EQ(log.find(part), std::string::npos) << part << " in:\n" << log;
}

}  // namespace
}  // namespace vorla::player
