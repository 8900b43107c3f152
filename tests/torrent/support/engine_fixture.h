// The engine over a scripted BitTorrent session: torrents known by hash,
// statistics set by the test, deletions that the test can hold up, and a
// record of what the engine asked for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "torrent/engine_config.h"
#include "torrent/torrent_engine.h"
#include "temp_dir.h"
#include "time_factor.h"
#include "torrent/torrents.h"

namespace vorla::torrent::testing {

using namespace std::chrono_literals;

inline std::string hash_of(char c) { return std::string(40, c); }

// Zero bytes of a given length; enough for the server to answer 200.
class ZeroStream final : public ByteStream {
 public:
  explicit ZeroStream(std::uint64_t len) : len_(len) {}
  std::uint64_t length() const override { return len_; }
  ErrorOr<void> seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  ErrorOr<std::size_t> read(char* buffer, std::size_t size) override {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, len_ - pos_));
    std::memset(buffer, 0, n);
    pos_ += n;
    return n;
  }

 private:
  std::uint64_t len_, pos_ = 0;
};

class FakeTorrent final : public BtTorrent {
 public:
  explicit FakeTorrent(std::vector<TorrentFile> files) : files_(std::move(files)) {}

  TorrentStats stats() override {
    std::lock_guard lock(mutex);
    ++full_stats_calls;
    return stats_;
  }
  TorrentStats summary() override {
    std::function<void(FakeTorrent&)> hook;
    {
      std::lock_guard lock(mutex);
      hook = on_summary;
    }
    if (hook) hook(*this);
    std::lock_guard lock(mutex);
    TorrentStats out = stats_;
    out.file_progress.clear();
    return out;
  }
  std::optional<std::vector<TorrentFile>> files() override {
    std::lock_guard lock(mutex);
    if (!resolved) return std::nullopt;
    return files_;
  }
  ErrorOr<std::unique_ptr<ByteStream>> open_stream(std::uint64_t idx) override {
    std::lock_guard lock(mutex);
    if (gone) return fail("torrent was removed");
    if (idx >= files_.size()) return fail("no such file");
    return std::make_unique<ZeroStream>(files_[idx].len);
  }
  ErrorOr<void> want_file(std::uint64_t idx) override {
    std::lock_guard lock(mutex);
    wanted.push_back(idx);
    return {};
  }
  bool removed() override {
    std::lock_guard lock(mutex);
    return gone;
  }

  void set(TorrentStats s) {
    std::lock_guard lock(mutex);
    stats_ = std::move(s);
  }

  std::mutex mutex;
  bool resolved = true;
  bool gone = false;
  int full_stats_calls = 0;
  std::vector<std::uint64_t> wanted;
  // Runs at the start of every summary(), outside the torrent's lock.
  std::function<void(FakeTorrent&)> on_summary;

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
    ListAnswer answer = Expired{};
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      ++list_calls;
      if (auto first = same_torrent.find(hash); first != same_torrent.end()) hash = first->second;
      if (removing.contains(hash)) {
        listed_while_removing = true;
        if (remove_gate) remove_gate->set();  // no need to hold the removal any longer
      }
      hook = std::exchange(after_list, nullptr);
      if (auto it = added.find(hash); it != added.end()) {
        answer = Managed{it->second};
      } else if (auto k = known.find(hash); k != known.end()) {
        answer = ListOnly{k->second, {}, std::make_shared<std::string>(hash)};
      }
    }
    if (hook) hook();
    if (std::holds_alternative<Expired>(answer)) std::this_thread::sleep_until(deadline);  // no peers ever answer
    return answer;
  }

  ErrorOr<std::shared_ptr<BtTorrent>> add(const ListOnly& source, const AddOptions& options) override {
    std::string hash = *std::static_pointer_cast<std::string>(source.metainfo);
    std::shared_ptr<FakeTorrent> existing;
    {
      std::lock_guard lock(mutex);
      if (auto it = added.find(hash); it != added.end()) existing = it->second;
    }
    if (existing) {
      TRY(existing->want_file(options.file_index));
      return std::shared_ptr<BtTorrent>(existing);
    }
    std::lock_guard lock(mutex);
    auto torrent = std::make_shared<FakeTorrent>(known[hash]);
    if (auto s = initial_stats.find(hash); s != initial_stats.end()) torrent->set(s->second);
    if (auto h = summary_hooks.find(hash); h != summary_hooks.end()) torrent->on_summary = h->second;
    added[hash] = torrent;
    created.push_back(torrent);
    add_options.push_back(options);
    return std::shared_ptr<BtTorrent>(torrent);
  }

  std::shared_ptr<const Signal> remove(const std::shared_ptr<BtTorrent>& torrent) override {
    auto done = std::make_shared<Signal>();
    std::string hash;
    std::shared_ptr<Signal> gate;
    {
      std::lock_guard lock(mutex);
      for (const auto& [h, t] : added)
        if (t == torrent) hash = h;
      removing.insert(hash);
      gate = remove_gate;
    }
    if (gate) {
      // Held between the engine's map and the session's forgetting.
      remove_entered.set();
      gate->wait_until(Clock::now() + 30s);
    }
    std::lock_guard lock(mutex);
    if (auto it = added.find(hash); it != added.end() && it->second == torrent) {
      removed.push_back(hash);
      added.erase(it);
    }
    if (auto fake = std::dynamic_pointer_cast<FakeTorrent>(torrent)) {
      std::lock_guard torrent_lock(fake->mutex);
      fake->gone = true;
    }
    removing.erase(hash);
    if (!hang_deletes) done->set();
    return done;
  }

  std::shared_ptr<FakeTorrent> torrent(const std::string& hash) {
    std::lock_guard lock(mutex);
    auto it = added.find(hash);
    return it == added.end() ? nullptr : it->second;
  }
  bool was_listed_while_removing() {
    std::lock_guard lock(mutex);
    return listed_while_removing;
  }

  std::mutex mutex;
  std::map<std::string, std::vector<TorrentFile>> known;
  // A second name of a known torrent -> its first, as a hybrid torrent's v2
  // and v1 hashes name one torrent; the session answers it under the first.
  std::map<std::string, std::string> same_torrent;
  std::map<std::string, TorrentStats> initial_stats;
  std::map<std::string, std::function<void(FakeTorrent&)>> summary_hooks;
  std::map<std::string, std::shared_ptr<FakeTorrent>> added;
  std::vector<std::shared_ptr<FakeTorrent>> created;  // every torrent ever added
  std::vector<std::string> removed;
  std::vector<AddOptions> add_options;
  int list_calls = 0;
  bool hang_deletes = false;
  // Runs once, after the next metadata step has made its answer.
  std::function<void()> after_list;
  // When set, a removal waits for it after the engine took the entry out.
  std::shared_ptr<Signal> remove_gate;
  Signal remove_entered;
  std::set<std::string> removing;
  bool listed_while_removing = false;
};

class EngineLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_ / "engine";
    session_ = std::make_shared<FakeSession>();
    options_.cache_dir = dir_ / "torrents";
    options_.open_timeout = 5s;
    options_.reaper_period = 1h;  // passes are run by hand
    options_.open_poll_period = 5ms;
    options_.make_session = [this](const std::filesystem::path& folder,
                                   const SessionSettings& s) -> ErrorOr<std::shared_ptr<BtSession>> {
      ++session_starts_;
      folder_seen_ = folder;
      settings_seen_ = s;
      if (session_error_) return fail(*session_error_);
      return std::shared_ptr<BtSession>(session_);
    };
  }
  void TearDown() override {
    torrents_.reset();
  }

  Torrents& torrents() {
    if (!torrents_) torrents_ = std::make_unique<Torrents>(options_);
    return *torrents_;
  }
  void know(char c, std::vector<TorrentFile> files) { session_->known[hash_of(c)] = std::move(files); }
  static std::string magnet(char c, const std::string& extra = "") {
    return "magnet:?xt=urn:btih:" + hash_of(c) + extra;
  }

  // Polls a condition without asserting on time; false when it never held.
  template <typename F>
  static bool eventually(F condition) {
    auto until = Clock::now() + vorla::testing::scaled(30s);
    while (Clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return condition();
  }

  vorla::testing::TempDir temp_;
  std::filesystem::path dir_;
  EngineOptions options_;
  std::shared_ptr<FakeSession> session_;
  std::unique_ptr<Torrents> torrents_;
  int session_starts_ = 0;
  std::filesystem::path folder_seen_;  // the last session's download folder
  SessionSettings settings_seen_;
  std::optional<std::string> session_error_;
};

}  // namespace vorla::torrent::testing
