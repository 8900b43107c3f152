// The host started and ended the unfriendly ways: closed or broken standard
// streams, a folder or a FIFO at the control-file path, termination
// signals, and closes that come while the player is being torn down.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host_process.h"
#include "temp_dir.h"
#include "time_factor.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HostOptions;
using testing_support::StdStreams;

// A short blue video made for one test.
std::filesystem::path blue_video(const std::filesystem::path& dir) {
  auto media = dir / "blue.mp4";
  EXPECT_TRUE(testing_support::make_solid_video(media, "blue", "320x180", 30));
  return media;
}

// Loads the video and waits until it plays.
void play(Host& host, const std::filesystem::path& media) {
  host.send({"load " + media.string(), "sleep 500", "play"});
  ASSERT_TRUE(host.wait_for_log("ctl: play -> Ok(())", std::chrono::seconds(60))) << host.log();
}

// Counts the opens of one file or folder, to see the host's polls reach it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool wait_for_opens(int count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + vorla::testing::scaled(timeout);
    while (opens_ < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        // The watched object itself, not a file inside a folder.
        if ((event->mask & IN_OPEN) && event->len == 0) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens_ >= count;
  }

 private:
  int fd_ = -1;
  int opens_ = 0;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// --------------------------------------------------------- control file

enum class Thing { Folder, Fifo };
struct CtlPathCase {
  const char* name;
  Thing thing;
  bool at_start;  // there before the host starts, or appears while it runs
};

void PrintTo(const CtlPathCase& c, std::ostream* os) { *os << c.name; }

class CtlPath : public ::testing::TestWithParam<CtlPathCase> {};

// Whatever stands at the path, the channel neither ends the host nor
// stops: once a regular file takes its place, its lines run.
TEST_P(CtlPath, AnythingButAFileIsSkippedAndTheChannelGoesOn) {
  const auto& c = GetParam();
  auto make = [&](const std::filesystem::path& path) {
    if (c.thing == Thing::Folder)
      std::filesystem::create_directory(path);
    else
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  };
  std::optional<Host> host;
  if (c.at_start) {
    // The host's folder is made by the host's constructor; the control
    // path is known only then, so the thing goes in before its first poll.
    host.emplace();
    make(host->dir() / "ctl.txt");
  } else {
    host.emplace();
    host->send({"js 1"});
    ASSERT_TRUE(host->wait_for_log("ctl: js 1 -> Ok(())")) << host->log();
    make(host->dir() / "ctl.txt");
  }
  auto ctl = host->dir() / "ctl.txt";
  {
    OpenWatch watch(ctl);
    ASSERT_TRUE(watch.wait_for_opens(3)) << "the host stopped polling\n" << host->log();
  }
  EXPECT_FALSE(host->wait_exit(std::chrono::milliseconds(0))) << host->log();
  EXPECT_TRUE(std::filesystem::exists(ctl));
  std::filesystem::remove(ctl);
  host->send({"js 2"});
  EXPECT_TRUE(host->wait_for_log("ctl: js 2 -> Ok(())")) << host->log();
  EXPECT_EQ(host->log().find("ctl: basic_filebuf"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CtlPath,
                         ::testing::Values(CtlPathCase{"FolderAtStart", Thing::Folder, true},
                                           CtlPathCase{"FolderWhileRunning", Thing::Folder, false},
                                           CtlPathCase{"FifoAtStart", Thing::Fifo, true},
                                           CtlPathCase{"FifoWhileRunning", Thing::Fifo, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ standard streams

// With 0, 1 and 2 closed at start, the log file must not become standard
// error: its lines would then be written twice, and library messages
// would land in it.
TEST(StandardStreams, ClosedAtStartTheyDoNotTakeTheLogFile) {
  Host host(HostOptions{{}, {}, {}, {}, StdStreams::Closed});
  host.send({"js 1"});
  ASSERT_TRUE(host.wait_for_log("ctl: js 1 -> Ok(())")) << host.log();
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(host.pid()) + "/fd/" + std::to_string(fd), ec);
    EXPECT_EQ(target, "/dev/null") << fd;
  }
  std::string log = host.log();
  EXPECT_EQ(count_of(log, "ctl: js 1 -> Ok(())"), 1u) << log;
  EXPECT_EQ(count_of(log, "] vorla-shell "), 1u) << log;
  host.send({"js __WEFT__.window.close()"});
  auto code = host.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
}

// Standard error a pipe that nobody reads: every line is an EPIPE, which
// must not end the process.
TEST(StandardStreams, ABrokenPipeDoesNotEndTheHost) {
  Host host(HostOptions{{}, {}, {}, {}, StdStreams::BrokenPipe});
  host.send({"js 1", "js 2"});
  ASSERT_TRUE(host.wait_for_log("ctl: js 2 -> Ok(())")) << host.log();
  EXPECT_NE(host.log().find("] vorla-shell "), std::string::npos) << host.log();
  host.send({"js __WEFT__.window.close()"});
  auto code = host.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
}

// ------------------------------------------------------ folder variables

// A relative folder variable names no folder: neither the host nor any
// library it loads (WebKit's storage and caches, the shader caches, libmpv)
// may create anything under the working folder because of one. The folders
// go to their places under HOME instead.
TEST(FolderVariables, RelativeOnesCreateNothingUnderTheWorkingFolder) {
  vorla::testing::TempDir work;
  HostOptions options;
  options.cwd = work.path();
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                           "LOCALAPPDATA", "APPDATA", "TMPDIR"})
    options.env[name] = std::string("relative/") + name;
  options.env["XDG_DATA_HOME"] = "";  // empty counts as relative
  options.env["XDG_CACHE_HOME"] = "./cache";
  Host host(options);
  auto media = blue_video(host.dir());
  // Web storage, then a video: every library writes its folders.
  host.eval_and_log("stored", "new Promise((done, fail) => { localStorage.setItem('k', 'v'); "
                              "const r = indexedDB.open('db'); r.onsuccess = () => done(true); r.onerror = fail; })");
  ASSERT_TRUE(host.wait_for_log("ui: stored: {\"ok\":true}")) << host.log();
  play(host, media);
  host.send({"destroy"});
  ASSERT_TRUE(host.wait_for_log("ctl: destroy -> ")) << host.log();
  ::kill(host.pid(), SIGTERM);
  ASSERT_EQ(host.wait_exit(std::chrono::seconds(30)), 0) << host.log();

  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path()))
    made.push_back(entry.path().string());
  EXPECT_TRUE(made.empty()) << made.size() << " made under the working folder, first " << (made.empty() ? "" : made[0]);
  EXPECT_TRUE(std::filesystem::exists(host.dir() / ".local/share/vorla/localstorage"));
  EXPECT_TRUE(std::filesystem::exists(host.dir() / ".cache/vorla"));
  EXPECT_TRUE(std::filesystem::exists(host.dir() / ".local/share/Vorla/fonts/subfont.ttf"));
}

// --------------------------------------------------------------- signals

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminationSignal : public ::testing::TestWithParam<SignalCase> {};

// A signal ends the host the way closing its window does: the player goes
// first, and the exit code is that of the close, 0.
TEST_P(TerminationSignal, TearsThePlayerDownAndExitsWithZero) {
  Host host;
  play(host, blue_video(host.dir()));
  ASSERT_EQ(::kill(host.pid(), GetParam().signal), 0);
  auto code = host.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0) << host.log();
  std::string log = host.log();
  auto asked = log.find("] exit: termination requested");
  ASSERT_NE(asked, std::string::npos) << log;
  EXPECT_NE(log.find("] player: destroyed", asked), std::string::npos) << log;
  EXPECT_EQ(log.find("destroy player:"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminationSignal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Signals that come while the teardown runs do not cut it short: the
// player is still destroyed before the process ends.
TEST(TerminationSignals, RepeatedOnesWaitForTheTeardown) {
  Host host;
  play(host, blue_video(host.dir()));
  for (int signal : {SIGTERM, SIGINT, SIGTERM, SIGHUP}) ASSERT_EQ(::kill(host.pid(), signal), 0);
  auto code = host.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(count_of(host.log(), "] player: destroyed"), 1u) << host.log();
}

// ---------------------------------------------------------------- closes

// The close thread takes the player out of its slot before it tears it
// down; closes that arrive meanwhile (the page asks again and again) must
// wait for it, or the window goes from under the surface being removed and
// the process ends before the player is destroyed.
TEST(Close, RequestsDuringTheTeardownWaitForIt) {
  Host host;
  play(host, blue_video(host.dir()));
  host.send({"js __WEFT__.window.close(); setInterval(() => __WEFT__.window.close(), 1)"});
  auto code = host.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
  std::string log = host.log();
  EXPECT_EQ(count_of(log, "] player: destroyed"), 1u) << log;
  EXPECT_EQ(log.find("destroy player:"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorla
