// Headless stand-ins for the application around the player: a main thread
// of its own, recorded events, and a software video surface that keeps
// what it is shown. Plus generated media and the process set-up that
// libmpv needs here (numeric locale, an ALSA null device, a private data
// folder).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_surface.h"
#include "player/host.h"
#include "player/player.h"

namespace vorla::player::testing {

// Sets up the process once: LC_NUMERIC "C", HOME with an ALSA null
// device, LOCALAPPDATA in a temporary folder. Returns that folder.
const std::filesystem::path& test_home();

// The folder `name` of the media that the build makes with ffmpeg for the
// player's tests (make_test_media.cc); the tests only read them. Throws
// when the build has not made them.
std::filesystem::path built_media_folder(const std::string& name);

// Media the build makes with ffmpeg; the tests only read them.
struct Media {
  std::filesystem::path short_av;    // 2 s 640x360 testsrc2 + stereo tone
  std::filesystem::path long_av;     // 30 s of the same
  std::filesystem::path speech_wav;  // silence/tone pattern for the detector
  std::filesystem::path solid_red;   // 5 s of solid red 320x180
  std::filesystem::path one_frame;   // a single picture, 64x64, no sound
  std::filesystem::path blip;        // 50 ms of tone, no picture
  // 20 s of 320x180 with two sound tracks ("eng" 440 Hz, the default, and
  // "ger" 880 Hz) and two subtitle tracks ("eng", "ger"), in Matroska.
  std::filesystem::path multi_track;
  std::filesystem::path subs[2];     // two SubRip files
};
const Media& media();
// The files of `media()` in `dir`, made there when `make_files` is set.
Media media_in(const std::filesystem::path& dir, bool make_files);

class HeadlessSurface : public weft::VideoSurface {
 public:
  HeadlessSurface(int w, int h, std::shared_ptr<std::atomic<int>> destroyed)
      : w_(w), h_(h), destroyed_(std::move(destroyed)) {}
  ~HeadlessSurface() override { destroyed_->fetch_add(1); }
  Backend backend() const override { return Backend::Software; }
  std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(this); }
  std::pair<int, int> size() const override { return {w_, h_}; }
  void on_resize(std::function<void(int, int)> fn) override { resize_ = std::move(fn); }
  void fit_to_parent() override { ++fits; }
  void present(std::shared_ptr<const weft::VideoFrame> frame) override;
  void set_gl_renderer(std::shared_ptr<weft::GlRenderer>) override {}
  void queue_render() override {}
  void make_gl_current() override {}

  std::shared_ptr<const weft::VideoFrame> last_frame() const;
  std::uint64_t presented() const { return presented_.load(); }
  std::atomic<int> fits{0};

 private:
  int w_, h_;
  std::shared_ptr<std::atomic<int>> destroyed_;
  std::function<void(int, int)> resize_;
  mutable std::mutex mutex_;
  std::shared_ptr<const weft::VideoFrame> last_;
  std::atomic<std::uint64_t> presented_{0};
};

// A main thread with a queue, and the events the player emits.
class HeadlessHost : public PlayerHost {
 public:
  HeadlessHost();
  ~HeadlessHost() override;
  ErrorOr<void> run_on_main_thread_and_wait(std::function<void()> fn) const override;
  void emit(const std::string& event, const nlohmann::json& payload) const override;

  // The next `n` posts are refused with "the event loop has ended".
  void refuse_posts(int n) { refuse_ = n; }
  // The next `n` posted closures are dropped unrun.
  void drop_posts(int n) {
    std::lock_guard lock(mutex_);
    drop_ = n;
  }
  std::vector<nlohmann::json> events() const;
  // Waits (up to `seconds`) until some emitted record satisfies `pred`;
  // returns whether one did.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& pred, double seconds = 20) const;
  // The state folded from every record so far (later keys win).
  nlohmann::json merged() const;
  void clear_events();

 private:
  void loop();
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::deque<std::function<void()>> queue_;
  mutable std::vector<nlohmann::json> events_;
  mutable std::atomic<int> refuse_{0};
  int drop_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

class HeadlessParent : public SurfaceParent {
 public:
  ErrorOr<std::uintptr_t> native_handle() const override { return std::uintptr_t{0x1000}; }
  ErrorOr<std::unique_ptr<weft::VideoSurface>> create_video_surface() const override;
  void log_window_tree() const override {}

  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  mutable std::atomic<int> created{0};
  int width = 320, height = 180;  // of the surfaces it makes
  mutable HeadlessSurface* last = nullptr;
};

// Runs `body` on the instance under the instance lock (for reading libmpv
// properties back in tests).
std::optional<std::string> property(Player& player, const std::string& name);

// Polls `cond` every 20 ms for up to `seconds`.
bool eventually(const std::function<bool()>& cond, double seconds = 20);

// Threads of this process with the given name, or -1.
int threads_named(const std::string& name);

// After the thumbnail workers were closed: the process must not exit (and
// tear its libraries down) under a worker still in libmpv. A worker names
// itself as it starts: it gets the time to, then every one is waited for.
void wait_thumb_workers_ended();

// This process's resident memory in KiB, or -1.
long rss_kib();

// Captures log lines written while it lives (stderr is redirected).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text();

 private:
  int saved_ = -1;
  std::filesystem::path file_;
};

// Runs a shell command, throwing when it fails.
void run_command(const std::string& command);

// Makes one media file: runs the command built for its path, when files
// are being made (else only the paths are wanted).
using MakeMedia =
    std::function<void(const std::filesystem::path&, const std::function<std::string(const std::string&)>&)>;
MakeMedia media_maker(bool make_files);

}  // namespace vorla::player::testing
