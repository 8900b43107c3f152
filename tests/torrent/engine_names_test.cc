// One torrent under two names, as a hybrid torrent's v1 and v2 hashes are:
// it and its files go only once every name has let it go (or when eviction
// takes it as a whole), its bytes count once, and an open of either name
// never answers it while it is being deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "support/engine_fixture.h"
#include "support/http_client.h"

namespace vorla::torrent {
namespace {

using namespace std::chrono_literals;
using testing::hash_of;
using testing::http_request;

class TwoNames : public testing::EngineLogic {
 protected:
  void SetUp() override {
    EngineLogic::SetUp();
    // 'a' and 'b' name one torrent, which the session knows as 'a'.
    know('a', {{"film.mkv", "film.mkv", 900}});
    session_->same_torrent[hash_of('b')] = hash_of('a');
  }

  // Opens the torrent by both names, `first` first; both answer it.
  std::pair<StreamInfo, StreamInfo> open_both(char first, char second) {
    auto one = torrent_open(torrents(), magnet(first));
    auto other = torrent_open(torrents(), magnet(second));
    EXPECT_TRUE(one) << one.error();
    EXPECT_TRUE(other) << other.error();
    return {one.value_or(StreamInfo{}), other.value_or(StreamInfo{})};
  }

  std::vector<std::string> removed() {
    std::lock_guard lock(session_->mutex);
    return session_->removed;
  }
};

TEST_F(TwoNames, TheReaperTakesTheTorrentOnceEveryNameHasExpired) {
  options_.idle_grace = 0ms;  // a release is due at once
  const std::pair<char, char> orders[] = {{'a', 'b'}, {'b', 'a'}};
  std::size_t rounds = 0;
  for (auto [first, second] : orders) {
    SCOPED_TRACE(std::string("opened and released by ") + first + " first");
    auto [one, other] = open_both(first, second);
    EXPECT_EQ(session_->created.size(), rounds + 1);  // one torrent for both names
    auto engine = torrents().engine();

    torrent_release(torrents(), hash_of(first));
    engine->reap_released();
    EXPECT_EQ(removed().size(), rounds);
    // Status and release by either name: the torrent is still there.
    EXPECT_TRUE(torrent_status(torrents(), hash_of(first)));
    ASSERT_TRUE(torrent_status(torrents(), hash_of(second)));
    EXPECT_EQ(torrent_status(torrents(), hash_of(second))->state, "live");
    EXPECT_EQ(http_request(other.url, "HEAD").status, 200);

    torrent_release(torrents(), hash_of(second));
    engine->reap_released();
    ++rounds;
    EXPECT_EQ(removed(), std::vector<std::string>(rounds, hash_of('a')));  // deleted once
    EXPECT_EQ(torrent_status(torrents(), hash_of(first)), std::nullopt);
    EXPECT_EQ(torrent_status(torrents(), hash_of(second)), std::nullopt);
    EXPECT_EQ(http_request(one.url, "HEAD").status, 404);
    EXPECT_EQ(http_request(other.url, "HEAD").status, 404);
  }
}

TEST_F(TwoNames, ANameOpenedAgainKeepsTheTorrent) {
  options_.idle_grace = 0ms;
  open_both('a', 'b');
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  torrent_release(torrents(), hash_of('b'));
  ASSERT_TRUE(torrent_open(torrents(), magnet('b')));
  engine->reap_released();
  EXPECT_TRUE(removed().empty());
  torrent_release(torrents(), hash_of('b'));
  engine->reap_released();
  EXPECT_EQ(removed(), std::vector<std::string>{hash_of('a')});
}

TEST_F(TwoNames, EvictionCountsTheTorrentsBytesOnce) {
  options_.cache_budget = 1000;
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::live, std::nullopt, 400, LiveStats{}, {}};
  session_->initial_stats[hash_of('c')] = TorrentStats{TorrentState::live, std::nullopt, 100, LiveStats{}, {}};
  know('c', {{"c.mkv", "c.mkv", 100}});
  know('d', {{"d.mkv", "d.mkv", 500}});
  open_both('a', 'b');
  ASSERT_TRUE(torrent_open(torrents(), magnet('c')));
  torrent_release(torrents(), hash_of('c'));
  // 400 + 100 held and 500 wanted: the budget exactly, nothing to evict.
  ASSERT_TRUE(torrent_open(torrents(), magnet('d')));
  EXPECT_TRUE(removed().empty());
  EXPECT_TRUE(torrent_status(torrents(), hash_of('c')));
}

TEST_F(TwoNames, EvictionTakesTheTorrentWhenEveryNameIsReleasedByItsLatestRelease) {
  options_.cache_budget = 1000;
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::live, std::nullopt, 400, LiveStats{}, {}};
  for (char c : {'c', 'd'}) {
    session_->initial_stats[hash_of(c)] = TorrentStats{TorrentState::live, std::nullopt, 100, LiveStats{}, {}};
    know(c, {{"small.mkv", "small.mkv", 100}});
  }
  know('e', {{"e.mkv", "e.mkv", 500}});
  know('f', {{"f.mkv", "f.mkv", 600}});
  know('0', {{"0.mkv", "0.mkv", 700}});
  open_both('a', 'b');
  ASSERT_TRUE(torrent_open(torrents(), magnet('c')));
  ASSERT_TRUE(torrent_open(torrents(), magnet('d')));

  // Released by one name only, before c: still in use by the other.
  torrent_release(torrents(), hash_of('a'));
  std::this_thread::sleep_for(2ms);
  torrent_release(torrents(), hash_of('c'));
  // 600 held, 500 wanted: one torrent must go, and only c may.
  ASSERT_TRUE(torrent_open(torrents(), magnet('e')));
  EXPECT_EQ(removed(), std::vector<std::string>{hash_of('c')});
  EXPECT_TRUE(torrent_status(torrents(), hash_of('a')));
  EXPECT_TRUE(torrent_status(torrents(), hash_of('b')));

  // Released by both names, the second after d: d counts as let go
  // earlier. 500 held, 600 wanted: one must go.
  torrent_release(torrents(), hash_of('d'));
  std::this_thread::sleep_for(2ms);
  torrent_release(torrents(), hash_of('b'));
  ASSERT_TRUE(torrent_open(torrents(), magnet('f')));
  EXPECT_EQ(removed(), (std::vector<std::string>{hash_of('c'), hash_of('d')}));

  // 400 held, 700 wanted: now it goes as one, under both names, deleted once.
  ASSERT_TRUE(torrent_open(torrents(), magnet('0')));
  EXPECT_EQ(removed(), (std::vector<std::string>{hash_of('c'), hash_of('d'), hash_of('a')}));
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  EXPECT_EQ(torrent_status(torrents(), hash_of('b')), std::nullopt);
}

// torrent_open on a thread of its own.
class OpenOnItsOwn {
 public:
  OpenOnItsOwn(Torrents& torrents, std::string magnet)
      : thread_([this, &torrents, magnet] {
          result = torrent_open(torrents, magnet);
          finished = true;
        }) {}
  ~OpenOnItsOwn() {
    if (thread_.joinable()) thread_.join();
  }
  void join() { thread_.join(); }

  std::atomic<bool> finished = false;
  ErrorOr<StreamInfo> result = fail("not run");

 private:
  std::thread thread_;
};

TEST_F(TwoNames, ARemovalUnderOneNameHoldsTheOpensOfBoth) {
  open_both('a', 'b');
  auto engine = torrents().engine();
  session_->remove_gate = std::make_shared<Signal>();
  // Both names are out of the map, the session still has the torrent.
  std::thread removal([&] { engine->remove(hash_of('a')); });
  ASSERT_TRUE(session_->remove_entered.wait_until(Clock::now() + 30s));
  EXPECT_EQ(torrent_status(torrents(), hash_of('b')), std::nullopt);

  OpenOnItsOwn reopen(torrents(), magnet('b'));
  EXPECT_TRUE(eventually([&] { return engine->open_waits_for_removal(hash_of('b')) || reopen.finished; }));
  EXPECT_FALSE(reopen.finished) << "answered the torrent being deleted";
  session_->remove_gate->set();
  removal.join();
  reopen.join();

  EXPECT_FALSE(session_->was_listed_while_removing());
  ASSERT_TRUE(reopen.result) << reopen.result.error();
  EXPECT_EQ(session_->created.size(), 2u);  // added anew after the deletion
  EXPECT_EQ(removed(), std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(http_request(reopen.result->url, "HEAD").status, 200);
}

TEST_F(TwoNames, AFirstOpenOfTheOtherNameDuringTheRemovalWaitsForIt) {
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  session_->remove_gate = std::make_shared<Signal>();
  // The metadata step of b answers the torrent, whose removal under a then
  // starts and holds between the map and the session.
  std::thread removal;
  session_->after_list = [&] {
    removal = std::thread([&] { engine->remove(hash_of('a')); });
    session_->remove_entered.wait_until(Clock::now() + 30s);
  };
  OpenOnItsOwn open_b(torrents(), magnet('b'));
  EXPECT_TRUE(eventually([&] { return engine->open_waits_for_removal(hash_of('b')) || open_b.finished; }));
  EXPECT_FALSE(open_b.finished) << "answered the torrent being deleted";
  session_->remove_gate->set();
  open_b.join();
  if (removal.joinable()) removal.join();

  ASSERT_TRUE(open_b.result) << open_b.result.error();
  EXPECT_EQ(session_->created.size(), 2u);
  EXPECT_EQ(removed(), std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(http_request(open_b.result->url, "HEAD").status, 200);
  EXPECT_TRUE(torrent_status(torrents(), hash_of('b')));
}

}  // namespace
}  // namespace vorla::torrent
