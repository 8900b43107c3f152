// Deletions of torrent files that the BitTorrent engine has started and not
// yet confirmed. One hash can have several at once (removed, added again,
// removed again before the first deletion finished); each is told apart by
// the engine's own id of its torrent, so a confirmation releases exactly the
// removal it belongs to. Thread-safe; no engine types needed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torrent/signal.h"

namespace vorla::torrent {

template <typename Id>
class PendingDeletions {
 public:
  // Records a deletion before the engine is asked to make it, so that its
  // confirmation cannot arrive first. The signal is set when it is confirmed.
  std::shared_ptr<Signal> begin(const std::string& hash, Id id, std::filesystem::path folder) {
    auto done = std::make_shared<Signal>();
    std::lock_guard lock(mutex_);
    pending_[hash].push_back(Deletion{std::move(id), std::move(folder), done});
    return done;
  }

  // The engine reports the files of a torrent deleted (or their deletion
  // failed), naming the torrent by `id` and by its hashes. Settles the
  // deletion of the torrent `id` under whichever hash it was begun: a link
  // may have named the torrent by another of its hashes than those the
  // engine reports. When no deletion has this id (the engine's id may no
  // longer name a torrent that is gone), the oldest under the first of
  // `hashes` that has one. The torrent's own folder goes too when it is
  // empty. False when nothing was settled.
  bool finish(const std::vector<std::string>& hashes, const Id& id) {
    std::shared_ptr<Signal> done;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.end();
      typename std::vector<Deletion>::iterator match;
      for (auto h = pending_.begin(); h != pending_.end() && it == pending_.end(); ++h) {
        for (auto d = h->second.begin(); d != h->second.end(); ++d) {
          if (d->id == id) {
            it = h;
            match = d;
            break;
          }
        }
      }
      for (std::size_t i = 0; i < hashes.size() && it == pending_.end(); ++i) {
        it = pending_.find(hashes[i]);
        if (it != pending_.end()) match = it->second.begin();
      }
      if (it == pending_.end()) return false;
      std::error_code ignored;
      std::filesystem::remove(match->folder, ignored);  // only when empty
      done = std::move(match->done);
      it->second.erase(match);
      if (it->second.empty()) pending_.erase(it);
    }
    settled_.notify_all();
    done->set();
    return true;
  }
  bool finish(const std::string& hash, const Id& id) { return finish(std::vector<std::string>{hash}, id); }

  // Waits until no deletion of `hash` is pending; false when `deadline` came
  // first.
  bool wait_settled(const std::string& hash, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return settled_.wait_until(lock, deadline, [&] { return !pending_.contains(hash); });
  }

  bool pending(const std::string& hash) {
    std::lock_guard lock(mutex_);
    return pending_.contains(hash);
  }

 private:
  struct Deletion {
    Id id;
    std::filesystem::path folder;
    std::shared_ptr<Signal> done;
  };

  std::mutex mutex_;
  std::condition_variable settled_;
  std::unordered_map<std::string, std::vector<Deletion>> pending_;  // oldest first
};

}  // namespace vorla::torrent
