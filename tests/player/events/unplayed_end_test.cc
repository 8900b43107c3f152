// Files that reach their end on real libmpv: one that could not play a
// thing ends in an error naming its cause; one that played, however
// briefly, ends as an end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "file_server.h"
#include "player/events/event_machine.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using Fixture = testing::PlayerFixture;

bool came_to_an_end(const json& e) {
  auto s = e.value("status", "");
  return s == "error" || s == "ended";
}

// An MP4 written without moving its index to the front, served without
// byte ranges: libmpv reads up to the index, cannot seek back to the
// pictures and reaches the end at 0:00. That is an error naming the missing
// ranges, never an end.
void expect_error_for_want_of_ranges(Fixture& f, const std::string& url) {
  ASSERT_TRUE(f.load(url));
  ASSERT_TRUE(f.host->wait_for(came_to_an_end, 60)) << f.host->merged().dump();
  auto merged = f.host->merged();
  EXPECT_EQ(merged["status"], "error");
  EXPECT_EQ(merged["error"], std::string(kNothingPlayed) + ": " + std::string(kNoByteRanges));
  auto s = f.statuses();
  EXPECT_EQ(std::find(s.begin(), s.end(), "ended"), s.end()) << ::testing::PrintToString(s);
}

TEST_F(Fixture, AnIndexAtTheEndServedWithoutRangesEndsInAnErrorNamingIt) {
  testing::FileServer server(testing::media().long_av, /*gated=*/false, /*ranges=*/false);
  expect_error_for_want_of_ranges(*this, server.url());
  if (HasFatalFailure()) return;
  // The next file starts afresh.
  host->clear_events();
  ASSERT_TRUE(load(testing::media().short_av.string()));
  EXPECT_TRUE(host->wait_for([](const json& e) { return e.contains("error") && e["error"].is_null(); }));
  EXPECT_TRUE(status_reached("ended", 30)) << host->merged().dump();
}

// The same with Python's own http.server, which answers every request with
// the whole file: the MP4 with its index at the end fails and says why; the
// same pictures with the index first play to their end.
TEST_F(Fixture, APlainHttpServerPlaysOnlyAnMp4WithItsIndexFirst) {
  auto folder = testing::test_home() / "plain-http";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(testing::media().short_av, folder / "index-last.mp4",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -i " + testing::media().short_av.string() +
                         " -c copy -movflags +faststart " + (folder / "index-first.mp4").string())
                            .c_str()),
            0);
  testing::PythonHttpServer server(folder);
  expect_error_for_want_of_ranges(*this, server.url("index-last.mp4"));
  if (HasFatalFailure()) return;
  host->clear_events();
  ASSERT_TRUE(load(server.url("index-first.mp4")));
  ASSERT_TRUE(host->wait_for(came_to_an_end, 60)) << host->merged().dump();
  auto merged = host->merged();
  EXPECT_EQ(merged["status"], "ended") << merged.dump();
  EXPECT_TRUE(merged["error"].is_null()) << merged.dump();
  EXPECT_GT(merged.value("time", 0.0), 1.5) << merged.dump();
}

// The head of an MP4 with its index first, cut short and served by
// Python's http.server (no byte ranges): libmpv finds the index, reads to
// the early end and cannot seek back. The error says so, not libmpv's
// advice on an option ("You can force it with '--force-seekable=yes'.").
TEST_F(Fixture, ACutFileFromAPlainServerNamesTheStreamNotAnOption) {
  auto folder = testing::test_home() / "plain-http-cut";
  std::filesystem::create_directories(folder);
  auto whole = folder / "index-first.mp4";
  ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -i " + testing::media().short_av.string() +
                         " -c copy -movflags +faststart " + whole.string())
                            .c_str()),
            0);
  ASSERT_GT(std::filesystem::file_size(whole), 100'000u);
  std::filesystem::copy_file(whole, folder / "head.mp4", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(folder / "head.mp4", 12'000);
  testing::PythonHttpServer server(folder);
  ASSERT_TRUE(load(server.url("head.mp4")));
  ASSERT_TRUE(host->wait_for(came_to_an_end, 60)) << host->merged().dump();
  auto merged = host->merged();
  EXPECT_EQ(merged["status"], "error");
  EXPECT_EQ(merged["error"], std::string(kNothingPlayed) + ": " + std::string(kEndedUnseekable));
}

TEST_F(Fixture, FilesThatPlayOnlyAMomentStillEndAsAnEnd) {
  for (const auto& file : {testing::media().one_frame, testing::media().blip}) {
    host->clear_events();
    ASSERT_TRUE(load(file.string()));
    ASSERT_TRUE(host->wait_for(came_to_an_end, 30)) << file;
    auto merged = host->merged();
    EXPECT_EQ(merged["status"], "ended") << file << " " << merged.dump();
    EXPECT_TRUE(!merged.contains("error") || merged["error"].is_null()) << file << " " << merged.dump();
  }
}

}  // namespace
}  // namespace vorla::player
