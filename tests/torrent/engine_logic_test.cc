// The engine's bookkeeping over a scripted BitTorrent session: engine start,
// reuse, eviction order, release and reaper, the bounded deletion and the
// status record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "support/http_client.h"
#include "torrent/engine_config.h"
#include "torrent/torrent_engine.h"
#include "torrent/torrent_json.h"
#include "torrent/torrents.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hash_of(char c) { return std::string(40, c); }

class FakeTorrent final : public BtTorrent {
 public:
  explicit FakeTorrent(std::vector<TorrentFile> files) : files_(std::move(files)) {}
  TorrentStats stats() override {
    std::lock_guard lock(mutex);
    return stats_;
  }
  std::optional<std::vector<TorrentFile>> files() override {
    std::lock_guard lock(mutex);
    if (!resolved) return std::nullopt;
    return files_;
  }
  ErrorOr<std::unique_ptr<ByteStream>> open_stream(std::uint64_t) override { return fail("not in this test"); }
  ErrorOr<void> want_file(std::uint64_t idx) override {
    std::lock_guard lock(mutex);
    wanted.push_back(idx);
    return {};
  }

  void set(TorrentStats s) {
    std::lock_guard lock(mutex);
    stats_ = std::move(s);
  }

  std::mutex mutex;
  bool resolved = true;
  std::vector<std::uint64_t> wanted;

 private:
  std::vector<TorrentFile> files_;
  TorrentStats stats_{TorrentState::live, std::nullopt, 0, LiveStats{}, {}};
};

// Knows a few torrents by hash; records what the engine asks of it.
class FakeSession final : public BtSession {
 public:
  ErrorOr<ListAnswer> list_only(const std::string& magnet, const std::vector<std::string>&,
                                Clock::time_point deadline) override {
    std::string hash = magnet.substr(std::string("magnet:?xt=urn:btih:").size(), 40);
    std::lock_guard lock(mutex);
    ++list_calls;
    if (auto it = added.find(hash); it != added.end()) return Managed{it->second};
    auto it = known.find(hash);
    if (it == known.end()) {
      std::this_thread::sleep_until(deadline);  // no peers ever answer
      return Expired{};
    }
    return ListOnly{it->second, {}, std::make_shared<std::string>(hash)};
  }

  ErrorOr<std::shared_ptr<BtTorrent>> add(const ListOnly& source, const AddOptions& options) override {
    std::string hash = *std::static_pointer_cast<std::string>(source.metainfo);
    std::lock_guard lock(mutex);
    if (auto it = added.find(hash); it != added.end()) return std::shared_ptr<BtTorrent>(it->second);
    auto torrent = std::make_shared<FakeTorrent>(known[hash]);
    if (auto s = initial_stats.find(hash); s != initial_stats.end()) torrent->set(s->second);
    added[hash] = torrent;
    add_options.push_back(options);
    return std::shared_ptr<BtTorrent>(torrent);
  }

  std::shared_ptr<const Signal> remove(const std::shared_ptr<BtTorrent>& torrent) override {
    auto done = std::make_shared<Signal>();
    std::lock_guard lock(mutex);
    for (auto it = added.begin(); it != added.end(); ++it) {
      if (it->second == torrent) {
        removed.push_back(it->first);
        added.erase(it);
        break;
      }
    }
    if (!hang_deletes) done->set();
    return done;
  }


  std::shared_ptr<FakeTorrent> torrent(const std::string& hash) {
    std::lock_guard lock(mutex);
    auto it = added.find(hash);
    return it == added.end() ? nullptr : it->second;
  }

  std::mutex mutex;
  std::map<std::string, std::vector<TorrentFile>> known;
  std::map<std::string, TorrentStats> initial_stats;
  std::map<std::string, std::shared_ptr<FakeTorrent>> added;
  std::vector<std::string> removed;
  std::vector<AddOptions> add_options;
  int list_calls = 0;
  bool hang_deletes = false;
};

class EngineLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorla-engine-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    session_ = std::make_shared<FakeSession>();
    options_.cache_dir = dir_ / "torrents";
    options_.open_timeout = 5s;
    options_.reaper_period = 1h;  // passes are run by hand
    options_.open_poll_period = 5ms;
    options_.make_session = [this](const fs::path&, const SessionSettings& s) -> ErrorOr<std::shared_ptr<BtSession>> {
      ++session_starts_;
      settings_seen_ = s;
      if (session_error_) return fail(*session_error_);
      return std::shared_ptr<BtSession>(session_);
    };
  }
  void TearDown() override {
    torrents_.reset();
    fs::remove_all(dir_);
  }

  Torrents& torrents() {
    if (!torrents_) torrents_ = std::make_unique<Torrents>(options_);
    return *torrents_;
  }
  void know(char c, std::vector<TorrentFile> files) { session_->known[hash_of(c)] = std::move(files); }
  static std::string magnet(char c, const std::string& extra = "") {
    return "magnet:?xt=urn:btih:" + hash_of(c) + extra;
  }

  fs::path dir_;
  EngineOptions options_;
  std::shared_ptr<FakeSession> session_;
  std::unique_ptr<Torrents> torrents_;
  int session_starts_ = 0;
  SessionSettings settings_seen_;
  std::optional<std::string> session_error_;
};

TEST_F(EngineLogic, NothingBeforeTheFirstOpen) {
  EXPECT_FALSE(torrents().engine_started());
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  torrent_release(torrents(), hash_of('a'));
  torrents().shutdown();  // returns at once
  EXPECT_EQ(session_starts_, 0);
  EXPECT_FALSE(fs::exists(dir_ / "torrents"));
}

TEST_F(EngineLogic, BadMagnetsNeverStartTheEngine) {
  EXPECT_EQ(torrent_open(torrents(), "MAGNET:?xt=urn:btih:" + hash_of('a')).error(), "not a magnet URI");
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btih:").error(), "magnet without btih");
  EXPECT_FALSE(torrents().engine_started());
}

TEST_F(EngineLogic, InvalidHashAfterTheEngineStarted) {
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btmh:1220ABCD").error(), "invalid info hash urn:btmh:1220abcd");
  EXPECT_TRUE(torrents().engine_started());
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btih:abc%20").error(), "invalid info hash abc");
}

TEST_F(EngineLogic, StartWipesTheCacheAndSetsTheSession) {
  fs::create_directories(dir_ / "torrents" / "old");
  std::ofstream(dir_ / "torrents" / "old" / "leftover") << "x";
  options_.upload_limit = 0;
  know('a', {{"movie.mkv", "movie.mkv", 10}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_FALSE(fs::exists(dir_ / "torrents" / "old"));
  EXPECT_TRUE(fs::is_directory(dir_ / "torrents"));
  EXPECT_EQ(settings_seen_.upload_limit, 0u);  // raised to 1 by the engine session
  EXPECT_EQ(settings_seen_.listen_interfaces, "0.0.0.0:0,[::]:0");
  EXPECT_FALSE(settings_seen_.enable_upnp);
}

TEST_F(EngineLogic, FailedStartsAreRetried) {
  std::ofstream(dir_.string() + "-file") << "x";
  options_.cache_dir = fs::path(dir_.string() + "-file") / "torrents";
  auto first = torrent_open(torrents(), magnet('a'));
  EXPECT_EQ(first.error(), "creating the torrent cache dir: Not a directory (os error 20)");
  EXPECT_FALSE(torrents().engine_started());
  fs::remove(dir_.string() + "-file");

  torrents_.reset();
  options_.cache_dir = dir_ / "torrents";
  session_error_ = "listen failed";
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "starting the torrent session: listen failed");
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "starting the torrent session: listen failed");
  EXPECT_EQ(session_starts_, 2);
  session_error_.reset();
  know('a', {{"movie.mkv", "movie.mkv", 10}});
  EXPECT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_EQ(session_starts_, 3);
}

TEST_F(EngineLogic, ConcurrentFirstOpensStartOneEngine) {
  know('a', {{"movie.mkv", "movie.mkv", 10}});
  Torrents& shared = torrents();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(torrent_open(shared, magnet('a'))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(session_starts_, 1);
}

TEST_F(EngineLogic, OpenAnswersTheStreamInfo) {
  know('a', {{"Extras\\sample.txt", "sample.txt", 2000}, {"Film\\Am\xC3\xA9lie (2001).mkv", "Am\xC3\xA9lie (2001).mkv", 700}});
  auto info = torrent_open(torrents(), "magnet:?xt=urn:btih:" + std::string(40, 'A') + "&tr=udp%3A%2F%2Ft%3A1");
  ASSERT_TRUE(info) << info.error();
  auto engine = torrents().engine();
  EXPECT_EQ(info->url, "http://" + *engine->server().addr() + "/" + engine->server().token() + "/" + hash_of('a') +
                           "/1/Am_lie__2001_.mkv");
  auto json = to_json(*info).dump();
  EXPECT_EQ(json, "{\"url\":\"" + info->url + "\",\"infoHash\":\"" + hash_of('a') +
                      "\",\"fileIdx\":1,\"fileName\":\"Am\xC3\xA9lie (2001).mkv\",\"fileLen\":700,"
                      "\"mime\":\"video/x-matroska\"}");
  ASSERT_EQ(session_->add_options.size(), 1u);
  EXPECT_EQ(session_->add_options[0].file_index, 1u);
  EXPECT_EQ(session_->add_options[0].sub_folder, hash_of('a'));
  EXPECT_EQ(session_->add_options[0].trackers, std::vector<std::string>{"udp://t:1"});
}

TEST_F(EngineLogic, FileChoiceErrorsComeThrough) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  know('b', {});
  EXPECT_EQ(torrent_open(torrents(), magnet('a', "&so=1")).error(), "file index 1 out of range (1 files)");
  EXPECT_EQ(torrent_open(torrents(), magnet('b')).error(), "torrent has no files");
  EXPECT_TRUE(session_->added.empty());
}

TEST_F(EngineLogic, ReopenReusesAndClearsTheRelease) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  auto first = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(first);
  torrent_release(torrents(), std::string(40, 'A'));  // upper case releases it too
  auto engine = torrents().engine();
  ASSERT_TRUE(engine->released_at(hash_of('a')).value());
  auto second = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->url, first->url);
  EXPECT_EQ(session_->list_calls, 1);  // no metadata step the second time
  EXPECT_FALSE(engine->released_at(hash_of('a')).value());
  torrent_release(torrents(), " " + hash_of('a'));  // not trimmed: finds nothing
  EXPECT_FALSE(engine->released_at(hash_of('a')).value());
}

TEST_F(EngineLogic, AnotherFileOfAnOpenTorrentIsServedUnderItsUrl) {
  know('a', {{"film.mkv", "film.mkv", 900}, {"film.srt", "film.srt", 30}});
  auto film = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(film);
  EXPECT_EQ(film->file_idx, 0u);
  auto subs = torrent_open(torrents(), magnet('a', "&so=1"));
  ASSERT_TRUE(subs) << subs.error();
  EXPECT_EQ(subs->file_idx, 1u);
  EXPECT_TRUE(subs->url.ends_with("/1/film.srt"));
  EXPECT_EQ(session_->torrent(hash_of('a'))->wanted, std::vector<std::uint64_t>{1});
  EXPECT_EQ(torrent_status(torrents(), hash_of('a'))->file_len, 30u);  // the entry follows the new file
  EXPECT_EQ(session_->add_options.size(), 1u);                         // no second add
}

TEST_F(EngineLogic, SecondReleaseMovesTheMark) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  auto first = *engine->released_at(hash_of('a')).value();
  std::this_thread::sleep_for(2ms);
  torrent_release(torrents(), hash_of('a'));
  EXPECT_GT(*engine->released_at(hash_of('a')).value(), first);
}

TEST_F(EngineLogic, ReaperTakesOnlyExpiredReleases) {
  options_.idle_grace = 500ms;
  for (char c : {'a', 'b', 'c'}) know(c, {{"a.mkv", "a.mkv", 1}});
  for (char c : {'a', 'b', 'c'}) ASSERT_TRUE(torrent_open(torrents(), magnet(c)));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  torrent_release(torrents(), hash_of('b'));
  std::this_thread::sleep_for(600ms);
  torrent_release(torrents(), hash_of('b'));  // a fresh grace period
  engine->reap_released();
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  EXPECT_TRUE(torrent_status(torrents(), hash_of('b')));
  EXPECT_TRUE(torrent_status(torrents(), hash_of('c')));
}

TEST_F(EngineLogic, ReaperSparesATorrentReopenedAfterTheCollection) {
  options_.idle_grace = 20ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  std::this_thread::sleep_for(30ms);
  auto expired = engine->collect_expired();
  ASSERT_EQ(expired, std::vector<std::string>{hash_of('a')});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));  // reopened between collection and removal
  EXPECT_FALSE(engine->reap(expired[0]));
  EXPECT_TRUE(session_->removed.empty());
  EXPECT_TRUE(torrent_status(torrents(), hash_of('a')));
}

TEST_F(EngineLogic, ReaperRunsByItself) {
  options_.idle_grace = 10ms;
  options_.reaper_period = 20ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  torrent_release(torrents(), hash_of('a'));
  for (int i = 0; i < 500 && torrent_status(torrents(), hash_of('a')); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
}

TEST_F(EngineLogic, EvictionRemovesEarliestReleasedFirstAndNeverOneInUse) {
  options_.cache_budget = 1000;
  know('a', {{"a.mkv", "a.mkv", 400}});
  know('b', {{"b.mkv", "b.mkv", 400}});
  know('c', {{"c.mkv", "c.mkv", 150}});
  know('d', {{"d.mkv", "d.mkv", 450}});
  know('e', {{"e.mkv", "e.mkv", 5000}});
  for (char c : {'b', 'a', 'c'}) {
    session_->initial_stats[hash_of(c)] = TorrentStats{TorrentState::live, std::nullopt,
                                                       c == 'c' ? 150u : 400u, LiveStats{}, {}};
    ASSERT_TRUE(torrent_open(torrents(), magnet(c)));
  }
  torrent_release(torrents(), hash_of('b'));
  std::this_thread::sleep_for(2ms);
  torrent_release(torrents(), hash_of('a'));
  // 950 held + 450 wanted: one release must go, the earlier one (b).
  ASSERT_TRUE(torrent_open(torrents(), magnet('d')));
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('b')});
  // Far over budget: every released torrent goes, c (in use) and d stay.
  ASSERT_TRUE(torrent_open(torrents(), magnet('e')));
  EXPECT_EQ(session_->removed, (std::vector<std::string>{hash_of('b'), hash_of('a')}));
  EXPECT_TRUE(torrent_status(torrents(), hash_of('c')));
  EXPECT_TRUE(torrent_status(torrents(), hash_of('d')));
}

TEST_F(EngineLogic, EvictionSparesATorrentReopenedAfterTheMeasurement) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_FALSE(engine->evict(hash_of('a')));
  torrent_release(torrents(), hash_of('a'));
  EXPECT_TRUE(engine->evict(hash_of('a')));
}

TEST_F(EngineLogic, TimeoutWithoutPeers) {
  options_.open_timeout = 100ms;
  EXPECT_EQ(torrent_open(torrents(), magnet('9')).error(), "timed out waiting for peers / metadata");
}

TEST_F(EngineLogic, OpenFailingAfterTheAddIsLeftToTheReaper) {
  options_.open_timeout = 100ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  know('b', {{"b.mkv", "b.mkv", 1}});
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::initializing, std::nullopt, 0, std::nullopt, {}};
  session_->initial_stats[hash_of('b')] =
      TorrentStats{TorrentState::error, "disk full", 0, std::nullopt, {}};
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "timed out waiting for peers / metadata");
  EXPECT_EQ(torrent_open(torrents(), magnet('b')).error(), "torrent error: disk full");
  auto engine = torrents().engine();
  EXPECT_TRUE(engine->released_at(hash_of('a')).value());
  EXPECT_TRUE(engine->released_at(hash_of('b')).value());
  // A later open that succeeds takes it back into use.
  session_->torrent(hash_of('a'))->set(TorrentStats{TorrentState::live, std::nullopt, 0, LiveStats{}, {}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_FALSE(engine->released_at(hash_of('a')).value());
}

TEST_F(EngineLogic, ShutdownIsBoundedWhenTheEngineNeverConfirmsDeletion) {
  options_.delete_timeout = 50ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  know('b', {{"b.mkv", "b.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  ASSERT_TRUE(torrent_open(torrents(), magnet('b')));
  session_->hang_deletes = true;
  auto engine = torrents().engine();
  auto port = static_cast<std::uint16_t>(std::stoi(engine->server().addr()->substr(10)));
  torrents().shutdown();
  EXPECT_EQ(session_->removed.size(), 2u);
  EXPECT_TRUE(engine->collect_torrent_keys().empty());
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !testing::can_connect(port);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
}

struct StatusCase {
  const char* name;
  TorrentStats stats;
  std::string json;
};

TEST_F(EngineLogic, StatusRecord) {
  know('a', {{"x.bin", "x.bin", 10}, {"a.mkv", "a.mkv", 300}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto torrent = session_->torrent(hash_of('a'));
  const StatusCase cases[] = {
      {"live", {TorrentState::live, std::nullopt, 7, LiveStats{3, 9, 1.5e6, 2048}, {10, 123}},
       R"({"state":"live","error":null,"peersLive":3,"peersSeen":9,"downloadBps":1500000.0,"uploadBps":2048.0,"fileDone":123,"fileLen":300})"},
      {"initializing", {TorrentState::initializing, std::nullopt, 0, std::nullopt, {}},
       R"({"state":"initializing","error":null,"peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":0,"fileLen":300})"},
      {"paused", {TorrentState::paused, std::nullopt, 0, std::nullopt, {0, 42}},
       R"({"state":"paused","error":null,"peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":42,"fileLen":300})"},
      {"error", {TorrentState::error, "disk full", 0, std::nullopt, {}},
       R"({"state":"error","error":"disk full","peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":0,"fileLen":300})"},
      {"short_progress", {TorrentState::live, std::nullopt, 0, LiveStats{}, {5}},
       R"({"state":"live","error":null,"peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":0,"fileLen":300})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    torrent->set(c.stats);
    EXPECT_EQ(to_json(torrent_status(torrents(), hash_of('a'))).dump(), c.json);
    EXPECT_EQ(to_json(torrent_status(torrents(), std::string(40, 'A'))).dump(), c.json);
  }
  {
    std::lock_guard lock(torrent->mutex);
    torrent->resolved = false;
  }
  EXPECT_EQ(torrent_status(torrents(), hash_of('a'))->file_len, 0u);
  EXPECT_EQ(to_json(torrent_status(torrents(), hash_of('f'))).dump(), "null");
}

}  // namespace
}  // namespace vorla::torrent
