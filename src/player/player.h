// The player's shared state, one per process: the live libmpv instance
// behind the instance lock, the video surface, the subtitles waiting for
// the next file, the thumbnail worker and the source of the last load. The
// shell registers it empty; the first load fills it.
//
// Every operation that needs an instance takes the instance lock (blocking)
// and fails with kNoPlayer without one. Code on the main thread must never
// wait for that lock: a load holds it while it waits for the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "player/poison_lock.h"
#include "player/records/records.h"
#include "player/teardown_gate.h"

namespace weft {
class AppHandle;
class Window;
class VideoSurface;
}  // namespace weft

namespace vorla::player {

class PlayerHost;
class SurfaceParent;
struct PlayerInstance;
class ThumbWorker;

inline constexpr const char* kNoPlayer = "no player: load something first";

// The video surface while an instance exists; the main-window handler fits
// it on every resize (main thread, so the weak reference is safe there).
struct SurfaceSlot {
  std::mutex mutex;
  std::weak_ptr<weft::VideoSurface> surface;
  std::uintptr_t handle = 0;
};

// Subtitles to add once the file of the load that gave them has loaded.
struct PendingSubtitles {
  std::mutex mutex;
  std::vector<Subtitle> list;
  // libmpv's playlist entry of that load; none until its loadfile ran.
  std::optional<std::int64_t> entry;
};

struct Player {
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::shared_ptr<SurfaceSlot> surface;
  std::shared_ptr<PendingSubtitles> pending_subtitles;
  PoisonLock<std::unique_ptr<PlayerInstance>> instance;
  PoisonLock<std::shared_ptr<ThumbWorker>> thumbs;
  PoisonLock<std::optional<MediaSource>> source;
  TeardownGate teardowns;

  // Plays `url` in `window` (the main window): the first load creates the
  // surface, the libmpv instance and its event thread; later loads reuse
  // them. Blocking; never call it on the main thread.
  ErrorOr<void> load(const weft::AppHandle& app, const weft::Window& window, const std::string& url,
                     std::optional<double> start = std::nullopt,
                     std::optional<std::map<std::string, std::string>> headers = std::nullopt,
                     std::optional<std::vector<Subtitle>> subtitles = std::nullopt);
  // The same against any host and parent window (also headless ones).
  ErrorOr<void> load_with(std::shared_ptr<const PlayerHost> host, const SurfaceParent& parent, const std::string& url,
                          std::optional<double> start = std::nullopt,
                          std::optional<std::map<std::string, std::string>> headers = std::nullopt,
                          std::optional<std::vector<Subtitle>> subtitles = std::nullopt);

  ErrorOr<void> play();
  ErrorOr<void> pause();
  ErrorOr<void> stop();
  // "relative" (exactly) seeks relative; any other mode, or none, absolute.
  ErrorOr<void> seek(double seconds, const std::optional<std::string>& mode = std::nullopt);
  // Clamped to 0..100.
  ErrorOr<void> set_volume(double volume);
  ErrorOr<void> set_framing(const Framing& framing);

  // Tears the instance and its surface down and emits the reset record.
  // Succeeds at once without an instance.
  ErrorOr<void> destroy(const weft::AppHandle& app);
  ErrorOr<void> destroy_with(const PlayerHost& host);
  void thumbs_close();
};

// True when the instance lock is held elsewhere, poisoned, or holds an
// instance; never waits.
bool player_loaded(Player& player);

// The player's data folder: the per-user "Vorla" folder, or "Vorla" in the
// temporary folder when there is none. Creates nothing.
std::filesystem::path player_data_dir();

}  // namespace vorla::player
