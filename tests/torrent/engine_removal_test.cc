// Opens that meet a removal of the same torrent: no open answers a URL whose
// torrent is then deleted; it waits for the removal and adds the torrent anew.
#include <gtest/gtest.h>

#include <thread>

#include "support/engine_fixture.h"
#include "support/http_client.h"

namespace vorla::torrent {
namespace {

using namespace std::chrono_literals;
using testing::EngineLogic;
using testing::hash_of;
using testing::http_request;

TEST_F(EngineLogic, AnOpenDuringARemovalWaitsForItAndAddsAnew) {
  know('a', {{"a.mkv", "a.mkv", 10}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  session_->remove_gate = std::make_shared<Signal>();
  // The entry is out of the map, the session still has the torrent.
  std::thread removal([&] { engine->remove(hash_of('a')); });
  ASSERT_TRUE(session_->remove_entered.wait_until(Clock::now() + 30s));

  ErrorOr<StreamInfo> reopened = fail("not run");
  std::thread open([&] { reopened = torrent_open(torrents(), magnet('a')); });
  // Either the open waits for the removal, or it reaches the session while
  // the removal is under way (which lets the removal go on).
  bool settled = eventually(
      [&] { return engine->open_waits_for_removal(hash_of('a')) || session_->was_listed_while_removing(); });
  session_->remove_gate->set();
  removal.join();
  open.join();

  EXPECT_TRUE(settled);
  EXPECT_FALSE(session_->was_listed_while_removing());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(session_->created.size(), 2u);  // added anew after the deletion
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(http_request(reopened->url, "HEAD").status, 200);
  EXPECT_TRUE(torrent_status(torrents(), hash_of('a')));
}

TEST_F(EngineLogic, ATorrentRemovedUnderAReuseIsOpenedAnew) {
  know('a', {{"a.mkv", "a.mkv", 10}});
  int looks = 0;
  // The reuse's wait until live sees the torrent, which is then removed
  // before the URL is answered.
  session_->summary_hooks[hash_of('a')] = [&](testing::FakeTorrent&) {
    if (++looks == 2) torrents().engine()->remove(hash_of('a'));
  };
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto again = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(looks, 3);  // the first open, the reuse, the new torrent's open
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(session_->created.size(), 2u);
  EXPECT_EQ(http_request(again->url, "HEAD").status, 200);
}

TEST_F(EngineLogic, ATorrentRemovedUnderAnotherFilesOpenIsOpenedAnew) {
  know('a', {{"film.mkv", "film.mkv", 900}, {"film.srt", "film.srt", 30}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto first = session_->torrent(hash_of('a'));
  {
    // The metadata step answers the open torrent; it is removed before the
    // second file's URL is answered.
    std::lock_guard lock(first->mutex);
    first->on_summary = [&](testing::FakeTorrent&) { torrents().engine()->remove(hash_of('a')); };
  }
  auto subs = torrent_open(torrents(), magnet('a', "&so=1"));
  ASSERT_TRUE(subs) << subs.error();
  EXPECT_EQ(session_->created.size(), 2u);
  EXPECT_EQ(session_->add_options.back().file_index, 1u);
  EXPECT_EQ(http_request(subs->url, "HEAD").status, 200);
  EXPECT_EQ(torrent_status(torrents(), hash_of('a'))->file_len, 30u);  // the new torrent's main file
}

TEST_F(EngineLogic, ATorrentRemovedRightAfterTheMetadataStepIsOpenedAnew) {
  know('a', {{"film.mkv", "film.mkv", 900}, {"film.srt", "film.srt", 30}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  // The metadata step answers the open torrent, whose removal then runs to
  // its end before the open records the second file.
  session_->after_list = [&] { torrents().engine()->remove(hash_of('a')); };
  auto subs = torrent_open(torrents(), magnet('a', "&so=1"));
  ASSERT_TRUE(subs) << subs.error();
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(session_->created.size(), 2u);
  EXPECT_EQ(http_request(subs->url, "HEAD").status, 200);
}

TEST_F(EngineLogic, AnOpenGivesUpWhenARemovalOutlastsItsDeadline) {
  options_.open_timeout = 200ms;
  know('a', {{"a.mkv", "a.mkv", 10}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  session_->remove_gate = std::make_shared<Signal>();
  std::thread removal([&] { engine->remove(hash_of('a')); });
  ASSERT_TRUE(session_->remove_entered.wait_until(Clock::now() + 30s));
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "timed out waiting for peers / metadata");
  session_->remove_gate->set();
  removal.join();
  EXPECT_FALSE(session_->was_listed_while_removing());
  EXPECT_EQ(session_->created.size(), 1u);
}

}  // namespace
}  // namespace vorla::torrent
