/*
 * Shared ground for the player's tests: a throwaway home folder, ready-made media, a window and
 * event loop without a screen, and helpers that wait, count threads and capture the log.
 * test_home() comes first, as it sets the locale and environment that the player reads; media()
 * and LogCapture call it themselves. HeadlessHost runs closures one at a time on its own thread
 * and records state events, which tests await with wait_for(). Its mutex guards the queue, the
 * events and the stop flag, and is released while a closure runs.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include "player/mpv/strf.h"
#include <fstream>
#include <future>
#include <sstream>

#include "player/instance_rule.h"
#include "time_factor.h"

namespace vorla::player::testing {

// Set up once, on the first call, and removed at exit. Call it before anything reads HOME or
// creates an mpv instance: libmpv refuses to start unless LC_NUMERIC is "C".
const std::filesystem::path& test_home() {
  static const std::filesystem::path home = [] {
    std::setlocale(LC_NUMERIC, "C");
    // A fresh folder: one named after the process could hold what an
    // earlier process of that number left.
    std::string name = (std::filesystem::temp_directory_path() / "vorla-player-test-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    // Static so that the exit handler, which as a plain function pointer can capture nothing, can
    // reach it. The handler is registered after `dir` is built, so it runs before `dir` is
    // destroyed.
    static const std::filesystem::path dir = name;
    std::filesystem::create_directories(dir / "home");
    // ALSA's default device becomes one that discards the sound, so playback works on machines
    // without a sound card.
    std::ofstream(dir / "home" / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    ::setenv("PULSE_SERVER", "127.0.0.1:1", 1);  // no sound server: go straight to ALSA
    std::atexit([] {
      // The error_code form does not throw on a failed removal; an exception leaving an exit
      // handler would end the process with std::terminate.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return dir;
  }();
  return home;
}

namespace {

}  // namespace

std::filesystem::path built_media_folder(const std::string& name) {
  const std::filesystem::path top = VORLA_TEST_MEDIA_DIR;
  // The "made" entry marks a finished build. Without it the caller gets a clear error here, not a
  // puzzling failure when a file is opened.
  if (!std::filesystem::exists(top / "made"))
    throw std::runtime_error("no test media in " + top.string() + ": the build makes them (vorla_player_test_media)");
  return top / name;
}

// Fills in the same paths whether or not it makes the files, so the maker and the tests agree on
// names. With make_files false nothing is run or checked.
Media media_in(const std::filesystem::path& dir, bool make_files) {
  Media m;
  if (make_files) std::filesystem::create_directories(dir);
  m.short_av = dir / "short.mp4";
  m.long_av = dir / "long.mp4";
  m.speech_wav = dir / "speech.wav";
  m.solid_red = dir / "red.mp4";
  m.one_frame = dir / "one-frame.mp4";
  m.blip = dir / "blip.wav";
  m.multi_track = dir / "multi-track.mkv";
  m.subs[0] = dir / "one.srt";
  m.subs[1] = dir / "two.srt";
  const MakeMedia make = media_maker(make_files);
  auto av = [&](const std::filesystem::path& out, int seconds) {
    make(out, [&](const std::string& path) {
      // At 25 frames a second, -g 50 puts keyframes at most 2 s apart.
      return strf("ffmpeg -y -f lavfi -i testsrc2=size=640x360:rate=25:duration={} -f lavfi "
                  "-i sine=frequency=440:sample_rate=48000:duration={} -ac 2 -c:v libx264 -preset ultrafast "
                  "-g 50 -pix_fmt yuv420p -c:a aac -shortest {}",
                  seconds, seconds, path);
    });
  };
  av(m.short_av, 2);
  av(m.long_av, 30);
  // 1 s silence, 2 s tone, 2 s silence, 2 s tone, 10 s silence.
  make(m.speech_wav, [](const std::string& path) {
    // The two ranges never overlap, so their sum is 0 or 1 and works as an "or". Both channels
    // carry the same tone, which puts it in the centre.
    return strf("ffmpeg -y -f lavfi -i \"aevalsrc=if(between(t\\,1\\,3)+between(t\\,5\\,7)\\,0.5*sin(2*PI*1000*t)\\,0)"
                "|if(between(t\\,1\\,3)+between(t\\,5\\,7)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=17\" "
                "-c:a pcm_s16le {}",
                path);
  });
  make(m.solid_red, [](const std::string& path) {
    return strf("ffmpeg -y -f lavfi -i color=c=red:size=320x180:rate=25:duration=5 -c:v libx264 -preset ultrafast "
                "-pix_fmt yuv420p {}",
                path);
  });
  make(m.one_frame, [](const std::string& path) {
    // The colour source has no end of its own; -frames:v 1 is what stops it.
    return strf("ffmpeg -y -f lavfi -i color=c=red:size=64x64:rate=25 -frames:v 1 -c:v libx264 -pix_fmt yuv420p {}",
                path);
  });
  make(m.blip, [](const std::string& path) {
    return strf("ffmpeg -y -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.05 -c:a pcm_s16le {}", path);
  });
  // Must come before the multi-track file, whose command reads both subtitles. Each temporary
  // stream closes at its semicolon, so the text is on disk by then.
  if (make_files) {
    std::ofstream(m.subs[0]) << "1\n00:00:00,000 --> 00:00:01,500\nfirst\n";
    std::ofstream(m.subs[1]) << "1\n00:00:00,000 --> 00:00:01,500\nsecond\n";
  }
  make(m.multi_track, [&](const std::string& path) {
    return strf("ffmpeg -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=20 "
                "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 "
                "-f lavfi -i sine=frequency=880:sample_rate=48000:duration=20 -i {} -i {} "
                "-map 0 -map 1 -map 2 -map 3 -map 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger "
                "-metadata:s:s:0 language=eng -metadata:s:s:1 language=ger {}",
                m.subs[0].string(), m.subs[1].string(), path);
  });
  return m;
}

const Media& media() {
  static const Media m = [] {
    test_home();
    return media_in(built_media_folder("player"), false);
  }();
  return m;
}

void HeadlessSurface::present(std::shared_ptr<const weft::VideoFrame> frame) {
  std::lock_guard lock(mutex_);
  last_ = std::move(frame);
  presented_.fetch_add(1);
}

std::shared_ptr<const weft::VideoFrame> HeadlessSurface::last_frame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// The thread may enter loop() at once, so the members that loop() uses must be initialised before
// thread_.
HeadlessHost::HeadlessHost() : thread_([this] { loop(); }) {}

HeadlessHost::~HeadlessHost() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void HeadlessHost::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Stopping does not discard work: the loop leaves once the queue is empty, so closures queued
    // before the destructor still have their turn.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    bool drop = drop_ > 0;
    if (drop) --drop_;
    // Unlocked, so that the closure can call emit() or other methods that take the mutex.
    lock.unlock();
    // A dropped closure breaks its waiter's channel, as when a real event
    // loop ends with closures still queued.
    if (!drop) fn();
    // Released here, not at the end of the pass, so that what the closure captured is destroyed
    // without the mutex held.
    fn = nullptr;
    lock.lock();
  }
}

ErrorOr<void> HeadlessHost::run_on_main_thread_and_wait(std::function<void()> fn) const {
  // Each count in refuse_ makes one call fail as if the loop were gone, without queueing anything.
  if (refuse_.load() > 0) {
    refuse_.fetch_sub(1);
    return fail("the event loop has ended");
  }
  // On the loop's own thread the closure runs directly: waiting for a queue that this very thread
  // serves would never end.
  if (std::this_thread::get_id() == thread_.get_id()) {
    fn();
    return {};
  }
  // Shared because std::function needs a closure that can be copied, and a promise can't be.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stop_) return fail("the event loop has ended");
    // The queue holds the only reference to the promise, so dropping the
    // closure breaks it.
    queue_.push_back([fn = std::move(fn), done = std::move(done)] {
      fn();
      done->set_value();
    });
  }
  cv_.notify_all();
  try {
    future.get();
  } catch (const std::future_error&) {
    return fail(kClosedChannelText);
  }
  return {};
}

void HeadlessHost::emit(const std::string& event, const nlohmann::json& payload) const {
  if (event != "player://state") return;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
  }
  cv_.notify_all();
}

std::vector<nlohmann::json> HeadlessHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// wait_for() also looks at events recorded earlier, so clear before the action under test. Don't
// clear during a wait, which keeps its place by index.
void HeadlessHost::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// `pred` sees each event once, in order, and runs with the mutex held, so it must not call the
// host.
bool HeadlessHost::wait_for(const std::function<bool(const nlohmann::json&)>& pred, double seconds) const {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(vorla::testing::scaled_seconds(seconds));
  for (;;) {
    for (; seen < events_.size(); ++seen) {
      if (pred(events_[seen])) return true;
    }
    // One last look after the timeout, for events that arrived just as it expired. Other wake-ups,
    // even without a new event, simply go round again.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; seen < events_.size(); ++seen) {
        if (pred(events_[seen])) return true;
      }
      return false;
    }
  }
}

// Later events win key by key: {a:1, b:2} followed by {a:3} gives {a:3, b:2}.
nlohmann::json HeadlessHost::merged() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& e : events_) {
    for (const auto& [k, v] : e.items()) out[k] = v;
  }
  return out;
}

ErrorOr<std::unique_ptr<weft::VideoSurface>> HeadlessParent::create_video_surface() const {
  // As the real window: one surface at a time.
  if (created.load() > destroyed->load()) return fail("the window already has a video surface");
  auto s = std::make_unique<HeadlessSurface>(width, height, destroyed);
  // A plain pointer for the tests to look through; it is good only while the returned surface
  // lives.
  last = s.get();
  created.fetch_add(1);
  return std::unique_ptr<weft::VideoSurface>(std::move(s));
}

// Empty both when the property has no value and when the instance can't be reached, so a test
// can't tell the two apart.
std::optional<std::string> property(Player& player, const std::string& name) {
  auto r = with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<std::optional<std::string>> {
    return inst.mpv->get_property(name);
  });
  return r ? *r : std::nullopt;
}

bool eventually(const std::function<bool()>& cond, double seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(vorla::testing::scaled_seconds(seconds));
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checked once more after the deadline, so a slow last sleep loses nothing and `cond` runs at
  // least once even for zero seconds.
  return cond();
}

// Linux keeps at most 15 characters of a thread's name, so a longer `name` never matches. A thread
// that ends during the scan leaves an empty line and isn't counted; -1 means the folder couldn't
// be opened.
int threads_named(const std::string& name) {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  ::closedir(dir);
  return n;
}

void wait_thumb_workers_ended() {
  // Up to 2 s for a worker to appear, since one just requested may not have started, then up to 40
  // s for all to end. Running out of time is not reported.
  for (int i = 0; i < 40 && threads_named("mpv-thumbs") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 800 && threads_named("mpv-thumbs") > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // stol skips the blanks after the colon and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Redirects descriptor 2 itself, so output written by C libraries is caught too. The flush first
// sends older text to the old target. Nested captures must end in reverse order, as each restores
// what it found.
LogCapture::LogCapture() {
  static std::atomic<int> serial{0};
  file_ = test_home() / strf("log-{}.txt", serial.fetch_add(1));
  std::fflush(stderr);
  saved_ = ::dup(2);
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

LogCapture::~LogCapture() {
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
}

std::string LogCapture::text() {
  std::fflush(stderr);
  std::ifstream in(file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The command goes through the shell, so callers quote their arguments. Its output is discarded,
// and any exit status but zero throws.
void run_command(const std::string& command) {
  std::string full = command + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

MakeMedia media_maker(bool make_files) {
  // Captured by value, because the returned function outlives the parameter. When files aren't
  // made, `command` isn't even called.
  return [make_files](const std::filesystem::path& out, const std::function<std::string(const std::string&)>& command) {
    if (make_files) run_command(command(out.string()));
  };
}

}  // namespace vorla::player::testing
