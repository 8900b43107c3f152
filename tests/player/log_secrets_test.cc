// Loaded URLs carry access tokens in their user information, path, query
// and fragment. None of it may reach the log, whichever line repeats the
// URL: libmpv's relayed messages, the thumbnail worker's and the scan's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "file_server.h"
#include "loopback_http.h"
#include "player/mpv/strf.h"
#include "player_fixture.h"
#include "secret_urls.h"

namespace vorla::player {
namespace {

using testing::FileServer;
using testing::LogCapture;
using testing::port_of;
using testing::secret_url;

// Every URL of the secrets on a port: the plain one and the odd ones.
std::vector<std::string> all_secret_urls(int port) {
  auto urls = testing::odd_secret_urls(port);
  urls.insert(urls.begin(), secret_url(port));
  return urls;
}

void expect_no_secret(const std::string& log) {
  for (const char* secret : testing::kUrlSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

// The refusing port stays the case's own: a server of another test that
// took it would be sent the secrets and answer them.
TEST(RefusedPort, RefusesAndNoServerCanTakeItWhileHeld) {
  testing::RefusedPort refused;
  ASSERT_NE(refused.port(), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(refused.port()));
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(server);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(client);
}

struct LogSecrets : testing::PlayerFixture {
  testing::LoopbackHttp missing;  // answers 404
  FileServer server{testing::media().short_av};
  testing::RefusedPort refused;

  void TearDown() override {
    player.thumbs_close();
    testing::wait_thumb_workers_ended();
    PlayerFixture::TearDown();
  }
};

TEST_F(LogSecrets, LoadsThatFailOrPlayShowOnlyTheServer) {
  LogCapture log;
  const int playing = port_of(server.url());
  struct Case {
    std::string url;
    const char* status;
  };
  std::vector<Case> cases = {{secret_url(playing), "ended"}};
  for (int port : {missing.port(), refused.port()}) {
    for (const auto& url : all_secret_urls(port)) cases.push_back({url, "error"});
  }
  for (const auto& c : cases) {
    host->clear_events();
    ASSERT_TRUE(load(c.url));
    EXPECT_TRUE(status_reached(c.status, 30)) << c.url << ": " << host->merged().dump();
  }
  std::string text = log.text();
  expect_no_secret(text);
  // libmpv's own line about the failed open still names the server.
  EXPECT_NE(text.find(strf("Failed to open http://127.0.0.1:{}/\u2026", missing.port())), std::string::npos) << text;
  EXPECT_NE(text.find(strf("Failed to open http://127.0.0.1:{}/\u2026", refused.port())), std::string::npos) << text;
  // Nor does the page's record carry them.
  for (const auto& e : host->events()) expect_no_secret(e.dump());
}

TEST_F(LogSecrets, ASubtitleThatCannotBeAddedShowsOnlyItsServer) {
  LogCapture log;
  std::vector<Subtitle> subtitles;
  for (const auto& url : all_secret_urls(missing.port())) subtitles.push_back({url, "en", "English"});
  ASSERT_TRUE(load(server.url(), std::nullopt, std::nullopt, subtitles));
  std::string line = strf("player: sub-add English (http://127.0.0.1:{}/\u2026): ", missing.port());
  auto failures = [&] {
    std::string text = log.text();
    std::size_t n = 0;
    for (auto p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(testing::eventually([&] { return failures() == subtitles.size(); }, 30)) << log.text();
  expect_no_secret(log.text());
}

TEST_F(LogSecrets, ThumbnailsAndScansOfSuchAUrlShowOnlyTheServer) {
  LogCapture log;
  const int playing = port_of(server.url());
  // The playing instance comes first: FFmpeg's messages of every later
  // instance are relayed through its log.
  ASSERT_TRUE(load(secret_url(playing)));
  ASSERT_TRUE(status_reached("playing", 30));
  ASSERT_TRUE(player_thumbs_open(player, secret_url(playing), std::nullopt));
  auto picture = player_thumbnail(player, 1, 160);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_GT(picture->size(), 8u);
  ASSERT_TRUE(player_scan_speech(player, 0, 10));
  for (int port : {missing.port(), refused.port()}) {
    for (const auto& url : all_secret_urls(port)) {
      ASSERT_TRUE(player_thumbs_open(player, url, std::nullopt));
      auto none = player_thumbnail(player, 1, 160);
      ASSERT_TRUE(none);
      EXPECT_TRUE(none->empty());
      host->clear_events();
      ASSERT_TRUE(load(url));
      ASSERT_TRUE(status_reached("error", 30));
      (void)player_scan_speech(player, 0, 10);
    }
  }
  std::string text = log.text();
  expect_no_secret(text);
  EXPECT_NE(text.find("thumbs: "), std::string::npos) << text;
  EXPECT_NE(text.find(strf("scan: mpv stream: Failed to open http://127.0.0.1:{}/\u2026", missing.port())),
            std::string::npos)
      << text;
}

// An address with a NUL byte in it cannot be handed to libmpv, and the
// error that says so quotes it: the thumbnail worker's line and both
// sub-add lines show only its server, or "magnet:…" for a magnet link.
TEST_F(LogSecrets, AnErrorQuotingAnAddressShowsOnlyItsServer) {
  LogCapture log;
  const std::string nul(1, '\0');
  const std::vector<std::string> urls = {
      secret_url(missing.port()) + nul,
      "magnet:?tr=udp%3a%2f%2f127.0.0.1%3a9%2fa%3fpk%3dQSECRET&xt=urn:btih:0123456789abcdef0123456789abcdef01234567" +
          nul};
  const std::vector<std::string> cut = {strf("NUL byte in http://127.0.0.1:{}/\u2026", missing.port()),
                                        "NUL byte in magnet:\u2026"};
  auto lines_with = [&](const std::string& text) {
    std::string all = log.text();
    std::size_t n = 0;
    for (auto p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
    return n;
  };
  std::vector<Subtitle> subtitles;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    ASSERT_TRUE(player_thumbs_open(player, urls[i], std::nullopt));
    ASSERT_TRUE(testing::eventually([&] { return lines_with("thumbs: " + cut[i]) == 1; }, 30)) << log.text();
    subtitles.push_back({urls[i], "en", "English"});
  }
  ASSERT_TRUE(load(server.url(), std::nullopt, std::nullopt, subtitles));
  ASSERT_TRUE(testing::eventually([&] { return lines_with("player: sub-add English (") == urls.size(); }, 30))
      << log.text();
  ASSERT_TRUE(player_add_subtitles(player, subtitles));
  for (const auto& text : cut) {
    EXPECT_EQ(lines_with("): " + text), 1u) << log.text();
    EXPECT_EQ(lines_with("player: sub-add English: " + text), 1u) << log.text();
  }
  expect_no_secret(log.text());
}

}  // namespace
}  // namespace vorla::player
