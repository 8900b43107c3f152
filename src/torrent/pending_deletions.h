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

  // The engine reports the files of `hash` deleted (or their deletion
  // failed). Settles the deletion of the torrent `id`; when none of that hash
  // has this id (the engine's id may no longer name a torrent that is gone),
  // the oldest of the hash. The torrent's own folder goes too when it is
  // empty. False when nothing of the hash was pending.
  bool finish(const std::string& hash, const Id& id) {
    std::shared_ptr<Signal> done;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(hash);
      if (it == pending_.end()) return false;
      auto& list = it->second;
      auto match = list.begin();
      for (auto d = list.begin(); d != list.end(); ++d) {
        if (d->id == id) {
          match = d;
          break;
        }
      }
      std::error_code ignored;
      std::filesystem::remove(match->folder, ignored);  // only when empty
      done = std::move(match->done);
      list.erase(match);
      if (list.empty()) pending_.erase(it);
    }
    settled_.notify_all();
    done->set();
    return true;
  }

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
