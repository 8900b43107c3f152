#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>

#include "case_name.h"
#include "shell/ctl.h"
#include "temp_dir.h"

namespace vorla {
namespace {

using testing::TempDir;
using testing::write_file;

// Records every action as text; succeeds unless told otherwise.
class RecordingActions : public CtlActions {
 public:
  bool main_window = true;
  std::vector<std::string> calls;

  bool has_main_window() override { return main_window; }
  ErrorOr<void> eval_js(const std::string& s) override { return rec("js[" + s + "]"); }
  ErrorOr<void> load(const std::string& u) override { return rec("load[" + u + "]"); }
  ErrorOr<void> play() override { return rec("play"); }
  ErrorOr<void> stop() override { return rec("stop"); }
  ErrorOr<void> pause() override { return rec("pause"); }
  ErrorOr<void> seek(double s, const std::string& mode) override {
    return rec("seek[" + std::to_string(s) + "," + mode + "]");
  }
  ErrorOr<void> set_volume(double v) override { return rec("volume[" + std::to_string(v) + "]"); }
  ErrorOr<void> destroy() override { return rec("destroy"); }
  ErrorOr<void> framing(const std::string& j) override { return rec("framing[" + j + "]"); }
  ErrorOr<void> set_size(std::uint32_t w, std::uint32_t h) override {
    return rec("size[" + std::to_string(w) + "x" + std::to_string(h) + "]");
  }
  ErrorOr<void> set_fullscreen(bool on) override { return rec(std::string("fullscreen[") + (on ? "1" : "0") + "]"); }
  ErrorOr<void> show(const std::string& c, bool v) override { return rec("show[" + c + "," + (v ? "1" : "0") + "]"); }
  ErrorOr<void> children() override { return rec("children"); }
  ErrorOr<void> main_handle() override {
    if (handle_error) return fail(*handle_error);
    return {};
  }
  std::optional<std::string> handle_error;
  void sleep_ms(std::uint64_t ms) override { calls.push_back("sleep[" + std::to_string(ms) + "]"); }

 private:
  ErrorOr<void> rec(std::string c) {
    calls.push_back(std::move(c));
    return {};
  }
};

struct LineCase {
  const char* line;
  const char* call;     // the action it ran, or "" for none
  const char* outcome;  // "" for success, else the error text
};

class CtlLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CtlLine, RunsTheRightActionOrFails) {
  RecordingActions actions;
  auto outcome = run_ctl_line(GetParam().line, actions);
  if (*GetParam().outcome == '\0') {
    EXPECT_TRUE(outcome) << outcome.error();
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), GetParam().outcome);
  }
  std::string call = actions.calls.empty() ? "" : actions.calls.front();
  EXPECT_EQ(call, GetParam().call);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CtlLine,
    ::testing::Values(
        LineCase{"play", "play", ""}, LineCase{"play now", "play", ""},
        LineCase{"js document.title = 'a b'", "js[document.title = 'a b']", ""},
        LineCase{"load http://x/y z", "load[http://x/y z]", ""},
        LineCase{"volume", "", ": cannot parse float from empty string"},
        LineCase{"volume abc", "", "abc: invalid float literal"},
        LineCase{"volume 150", "volume[150.000000]", ""},
        LineCase{"seek +10", "seek[10.000000,relative]", ""},
        LineCase{"seek -10", "seek[-10.000000,relative]", ""},
        LineCase{"seek 10", "seek[10.000000,absolute]", ""},
        // The argument then begins with a space: absolute, and the number
        // is read trimmed.
        LineCase{"seek  +10", "seek[10.000000,absolute]", ""},
        LineCase{"sleep 1500.9", "sleep[1500]", ""}, LineCase{"sleep -5", "sleep[0]", ""},
        LineCase{"sleep nan", "sleep[0]", ""},
        LineCase{"size 1280 720 extra", "size[1280x720]", ""},
        LineCase{"size 1280", "", "size <w> <h>"}, LineCase{"size -1 720", "", "size <w> <h>"},
        LineCase{"size +640 4294967295", "size[640x4294967295]", ""},
        LineCase{"size 1 4294967296", "", "size <w> <h>"},
        LineCase{"show", "", "show <class> 0|1"},
        LineCase{"show A B 1", "show[A B,1]", ""}, LineCase{"show X 0", "show[X,0]", ""},
        LineCase{"show X  1", "show[X ,1]", ""},
        LineCase{"fullscreen", "fullscreen[0]", ""}, LineCase{"fullscreen 1", "fullscreen[1]", ""},
        LineCase{"fullscreen yes", "fullscreen[0]", ""},
        LineCase{"framing {\"zoom\": 1.2}", "framing[{\"zoom\": 1.2}]", ""},
        LineCase{"children", "children", ""}, LineCase{"destroy", "destroy", ""},
        LineCase{"PLAY", "", "unknown ctl command PLAY"},
        LineCase{"foo bar baz", "", "unknown ctl command foo"}),
    // Named by their line, so a failing case reads as the line it ran.
    [](const auto& info) { return testing::case_name(info.index, info.param.line); });

TEST(CtlLine, WithoutMainWindowEveryLineFails) {
  RecordingActions actions;
  actions.main_window = false;
  for (const char* line : {"play", "sleep 10", "foo"}) {
    auto outcome = run_ctl_line(line, actions);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "no main window");
  }
  EXPECT_TRUE(actions.calls.empty());
}

TEST(CtlLine, TheMainWindowHandleIsCheckedBeforeTheShowUsage) {
  RecordingActions actions;
  actions.handle_error = "the window is gone";
  for (const char* line : {"show", "show X 1", "children"}) {
    auto outcome = run_ctl_line(line, actions);
    ASSERT_FALSE(outcome) << line;
    EXPECT_EQ(outcome.error(), "the window is gone") << line;
  }
  EXPECT_TRUE(actions.calls.empty());
}

TEST(CtlLog, OutcomeInDebugNotationAndLongLinesCut) {
  EXPECT_EQ(ctl_log_line("play", {}), "ctl: play -> Ok(())");
  EXPECT_EQ(ctl_log_line("volume abc", fail("abc: invalid float literal")),
            "ctl: volume abc -> Err(\"abc: invalid float literal\")");
  EXPECT_EQ(ctl_log_line("js x", fail("a\"b\\c\nd\te\x1b")), "ctl: js x -> Err(\"a\\\"b\\\\c\\nd\\te\\u{1b}\")");
  std::string exactly(120, 'x');
  EXPECT_EQ(ctl_log_line(exactly, {}), "ctl: " + exactly + " -> Ok(())");
  std::string longer(121, 'y');
  EXPECT_EQ(ctl_log_line(longer, {}), "ctl: " + std::string(120, 'y') + "\u2026 -> Ok(())");
  // Characters, not bytes, are counted.
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "\u00e9";
  std::string cut;
  for (int i = 0; i < 120; ++i) cut += "\u00e9";
  EXPECT_EQ(ctl_log_line(wide, {}), "ctl: " + cut + "\u2026 -> Ok(())");
}

// The echo of a load line, or of a js line that loads, names only the
// server: the rest of a URL can carry access tokens.
TEST(CtlLog, AddressesShowOnlyTheirServer) {
  EXPECT_EQ(ctl_log_line("load http://user:pw@127.0.0.1:8080/p/x.mp4?token=SECRET#frag", {}),
            "ctl: load http://127.0.0.1:8080/\u2026 -> Ok(())");
  EXPECT_EQ(ctl_log_line("js invoke('player_load', {url: 'https://h/x?token=SECRET'})",
                         fail("cannot open https://h/x?token=SECRET")),
            "ctl: js invoke('player_load', {url: 'https://h/\u2026'}) -> Err(\"cannot open https://h/\u2026\")");
  // A load line's argument is one URL: a space or a quote in it does not
  // end it.
  EXPECT_EQ(ctl_log_line("load http://127.0.0.1:8080/it's my film.mp4?token=SECRET", {}),
            "ctl: load http://127.0.0.1:8080/\u2026 -> Ok(())");
  EXPECT_EQ(ctl_log_line("load", fail("x")), "ctl: load -> Err(\"x\")");
  // A user name long enough to be cut still never shows.
  std::string name(150, 'u');
  EXPECT_EQ(ctl_log_line("load http://" + name + "@h/x", {}), "ctl: load http://h/\u2026 -> Ok(())");
}

struct MagnetLineCase {
  const char* name;
  const char* line;
  const char* logged;
};

class CtlLogMagnet : public ::testing::TestWithParam<MagnetLineCase> {};

// A magnet link's trackers, plain or percent-encoded, carry their own keys:
// the link shows as "magnet:…" in every ctl line, as in feedback reports.
TEST_P(CtlLogMagnet, TheLinkGoesWhole) {
  EXPECT_EQ(ctl_log_line(GetParam().line, {}), std::string("ctl: ") + GetParam().logged + " -> Ok(())");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CtlLogMagnet,
    ::testing::Values(
        MagnetLineCase{"EncodedTracker",
                       "load magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                       "&tr=udp%3a%2f%2ft.example%3a1%2fa%3fpk%3dSECRET",
                       "load magnet:\u2026"},
        MagnetLineCase{"PlainTracker", "load magnet:?xt=urn:btih:abc&tr=udp://t.example:1/a?pk=SECRET",
                       "load magnet:\u2026"},
        MagnetLineCase{"NameWithSpaces", "load magnet:?xt=urn:btih:abc&dn=my film&tr=udp%3a%2f%2ft%3a1%2fSECRET",
                       "load magnet:\u2026"},
        MagnetLineCase{"InAScript", "js open('magnet:?xt=urn:btih:abc&tr=udp%3a%2f%2ft%3a1%2fSECRET')",
                       "js open('magnet:\u2026')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CtlFile, RunsLinesInOrderAndDeletesTheFile) {
  TempDir dir;
  auto path = dir / "ctl.txt";
  write_file(path, "play\r\n\n   \npause\n");
  RecordingActions actions;
  EXPECT_TRUE(poll_ctl_file(path, actions));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"play", "pause"}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CtlFile, BlankInvalidOrMissingFilesStayAndRunNothing) {
  TempDir dir;
  RecordingActions actions;
  write_file(dir / "blank", " \n\t\n");
  write_file(dir / "binary", "play\n\xff\xfe");
  EXPECT_FALSE(poll_ctl_file(dir / "blank", actions));
  EXPECT_FALSE(poll_ctl_file(dir / "binary", actions));
  EXPECT_FALSE(poll_ctl_file(dir / "missing", actions));
  EXPECT_TRUE(std::filesystem::exists(dir / "blank"));
  EXPECT_TRUE(std::filesystem::exists(dir / "binary"));
  EXPECT_TRUE(actions.calls.empty());
}

// Only a regular file is read: anything else at the path is a failed read,
// which neither throws, blocks, nor removes what is there.
TEST(CtlFile, AnythingButARegularFileIsAFailedRead) {
  TempDir dir;
  RecordingActions actions;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory(dir / "full");
  write_file(dir / "full" / "inside", "play\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Each read runs on a thread of its own, so a read that blocks shows as
  // a timeout instead of hanging the test.
  auto poll = [&](const std::filesystem::path& path) {
    auto done = std::async(std::launch::async, [&actions, path] { return poll_ctl_file(path, actions); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read of " << path << " blocks";
      std::abort();  // the thread cannot be joined
    }
    return done.get();
  };
  for (const char* name : {"folder", "full", "fifo"}) EXPECT_FALSE(poll(dir / name)) << name;
  EXPECT_FALSE(poll("/dev/zero"));
  EXPECT_FALSE(poll("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_TRUE(std::filesystem::exists(dir / "full" / "inside"));
  EXPECT_TRUE(std::filesystem::exists(dir / "fifo"));
  EXPECT_TRUE(actions.calls.empty());
  // The channel goes on once a regular file takes the path's place.
  std::filesystem::remove(dir / "fifo");
  write_file(dir / "fifo", "play\n");
  EXPECT_TRUE(poll(dir / "fifo"));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"play"}));
}

// A writer that holds a FIFO open does not make the read wait for it.
TEST(CtlFile, AFifoWithAWriterIsNotRead) {
  TempDir dir;
  auto path = dir / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int writer_fd = -1;
  // Opening for writing waits for a reader: open a reader first.
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  writer_fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer_fd, 0);
  ASSERT_EQ(::write(writer_fd, "play\n", 5), 5);
  RecordingActions actions;
  auto done = std::async(std::launch::async, [&] { return poll_ctl_file(path, actions); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of a FIFO blocks";
    std::abort();
  }
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(actions.calls.empty());
  ::close(writer_fd);
  ::close(reader);
}

TEST(CtlNumbers, SleepMillisecondsSaturate) {
  EXPECT_EQ(ctl_sleep_millis(1e30), UINT64_MAX);
  EXPECT_EQ(ctl_sleep_millis(INFINITY), UINT64_MAX);
  EXPECT_EQ(ctl_sleep_millis(-INFINITY), 0u);
  EXPECT_EQ(ctl_sleep_millis(0.9), 0u);
}

}  // namespace
}  // namespace vorla
