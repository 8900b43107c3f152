#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "temp_dir.h"

namespace vorla {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(LogLine, TimeIsRightAlignedInEightCharacters) {
  EXPECT_EQ(format_log_line(0.004, "a"), "[   0.004] a");
  EXPECT_EQ(format_log_line(12.345, "b"), "[  12.345] b");
  EXPECT_EQ(format_log_line(12345.678, "c"), "[12345.678] c");
  EXPECT_EQ(format_log_line(0.0004, "x\ny"), "[   0.000] x\ny");
}

// The log file is opened once per process, so each scenario runs in a
// child process of its own.
void in_child(const std::function<void()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(LogFile, PreviousRunMovesToOldLog) {
  TempDir dir;
  auto folder = dir / "Vorla";
  std::filesystem::create_directories(folder);
  write_file(folder / "vorla.log", "last run\n");
  write_file(folder / "vorla.old.log", "run before last\n");
  in_child([&] {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    open_log_file(std::nullopt);
    write_log_line("first line");
    write_log_line("second line");
  });
  EXPECT_EQ(read_file(folder / "vorla.old.log"), "last run\n");
  std::string current = read_file(folder / "vorla.log");
  EXPECT_EQ(current.rfind("[   0.0", 0), 0u) << current;
  EXPECT_NE(current.find("] first line\n"), std::string::npos);
  EXPECT_NE(current.find("] second line\n"), std::string::npos);
}

TEST(LogFile, FolderIsCreatedUnderLocalAppData) {
  TempDir dir;
  in_child([&] {
    setenv("LOCALAPPDATA", (dir / "a/b").c_str(), 1);
    open_log_file(std::nullopt);
    write_log_line("hello");
  });
  EXPECT_NE(read_file(dir / "a/b/Vorla/vorla.log").find("] hello\n"), std::string::npos);
}

TEST(LogFile, ExplicitPathLeavesTheDefaultFolderAlone) {
  TempDir dir;
  auto folder = dir / "Vorla";
  std::filesystem::create_directories(folder);
  write_file(folder / "vorla.log", "keep me\n");
  write_file(dir / "elsewhere.log", "old content that is cut\n");
  in_child([&] {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    open_log_file(dir / "elsewhere.log");
    write_log_line("to the named file");
  });
  EXPECT_EQ(read_file(folder / "vorla.log"), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "vorla.old.log"));
  std::string named = read_file(dir / "elsewhere.log");
  EXPECT_EQ(named.find("old content"), std::string::npos);
  EXPECT_NE(named.find("] to the named file\n"), std::string::npos);
}

TEST(LogFile, NoDataFolderMeansNoFileAndNoFailure) {
  TempDir dir;
  in_child([&] {
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    open_log_file(std::nullopt);
    write_log_line("stderr only");
    if (log_path()) _exit(3);
  });
}

TEST(LogFile, UnopenablePathGivesNoLogPath) {
  TempDir dir;
  in_child([&] {
    open_log_file(dir / "missing-folder/x.log");
    write_log_line("stderr only");
    if (log_path()) _exit(3);
  });
}

// ------------------------------------------------ several instances

// A log held the way a running instance holds its own, for as long as
// this lives.
class HeldLog {
 public:
  explicit HeldLog(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_TRUE(fd_.valid()) << path;
    EXPECT_EQ(::flock(fd_.get(), LOCK_EX | LOCK_NB), 0) << path;
  }

 private:
  UniqueFd fd_;
};

// Whether some process holds the log at `path`.
bool is_held(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// In the child: fails it unless this run logs to `name` ("{pid}" stands for
// its process id) and holds that file.
void expect_own_log(const std::string& name) {
  std::string expected = name;
  if (auto at = expected.find("{pid}"); at != std::string::npos) expected.replace(at, 5, std::to_string(::getpid()));
  auto path = log_path();
  if (!path || path->filename() != expected) _exit(4);
  if (!is_held(*path)) _exit(5);
}

struct HeldCase {
  const char* name;
  const char* held;  // the log that a running instance holds
};

class LogBesideARunningInstance : public ::testing::TestWithParam<HeldCase> {};

// A start beside a running instance moves, cuts and replaces nothing in the
// folder: it logs to a file of its own there.
TEST_P(LogBesideARunningInstance, TouchesNothingAndLogsToAFileOfItsOwn) {
  TempDir dir;
  auto folder = dir / "Vorla";
  std::filesystem::create_directories(folder);
  write_file(folder / "vorla.log", "current\n");
  write_file(folder / "vorla.old.log", "previous\n");
  write_file(folder / "vorla-1.log", "beside\n");
  HeldLog running(folder / GetParam().held);
  in_child([&] {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    open_log_file(std::nullopt);
    write_log_line("second instance");
    expect_own_log("vorla-{pid}.log");
  });
  EXPECT_EQ(read_file(folder / "vorla.log"), "current\n");
  EXPECT_EQ(read_file(folder / "vorla.old.log"), "previous\n");
  EXPECT_EQ(read_file(folder / "vorla-1.log"), "beside\n");
  std::set<std::string> own;
  for (const auto& name : names_in(folder))
    if (name != "vorla.log" && name != "vorla.old.log" && name != "vorla-1.log") own.insert(name);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(read_file(folder / *own.begin()).find("] second instance\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Held, LogBesideARunningInstance,
                         ::testing::Values(HeldCase{"CurrentLog", "vorla.log"},
                                           // Named with --log by a run that holds it.
                                           HeldCase{"PreviousLog", "vorla.old.log"},
                                           HeldCase{"LogBesideAnother", "vorla-1.log"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no instance running, the logs of other ended runs go, and the
// folder holds the two files of one instance again.
TEST(LogFile, AStartWithNoneRunningRotatesAndRemovesTheLogsBesideOthers) {
  TempDir dir;
  auto folder = dir / "Vorla";
  std::filesystem::create_directories(folder);
  write_file(folder / "vorla.log", "last run\n");
  write_file(folder / "vorla.old.log", "run before last\n");
  // Logs of runs that crashed before the last one ended.
  for (const char* name : {"vorla-77.log", "vorla-78-2.log"}) {
    write_file(folder / name, "beside\n");
    std::filesystem::last_write_time(folder / name,
                                     std::filesystem::last_write_time(folder / "vorla.log") - std::chrono::hours(1));
  }
  // Only names of that form are logs beside others.
  const std::set<std::string> others = {"vorla-.log", "vorla-7x.log", "vorla-7-.log", "xvorla-7.log", "vorla-7.log.txt"};
  for (const auto& name : others) write_file(folder / name, "other\n");
  in_child([&] {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    open_log_file(std::nullopt);
    write_log_line("first line");
    expect_own_log("vorla.log");
  });
  EXPECT_EQ(read_file(folder / "vorla.old.log"), "last run\n");
  EXPECT_NE(read_file(folder / "vorla.log").find("] first line\n"), std::string::npos);
  std::set<std::string> expected = others;
  expected.insert({"vorla.log", "vorla.old.log"});
  EXPECT_EQ(names_in(folder), expected);
}

struct NamedCase {
  const char* name;
  const char* named;   // --log
  const char* beside;  // the log of this run while another holds `named`
};

class NamedLog : public ::testing::TestWithParam<NamedCase> {};

// --log cuts the named file, unless a running instance writes it: this run
// then logs beside it, under a name that no start or end in the data folder
// takes for a log of its own to remove.
TEST_P(NamedLog, ANamedLogThatARunningInstanceHoldsIsNotCut) {
  TempDir dir;
  const auto named = dir / GetParam().named;
  write_file(named, "running\n");
  {
    HeldLog running(named);
    in_child([&] {
      open_log_file(named);
      write_log_line("beside");
      expect_own_log(GetParam().beside);
    });
    EXPECT_EQ(read_file(named), "running\n");
  }
  in_child([&] {
    open_log_file(named);
    write_log_line("alone");
    expect_own_log(GetParam().named);
  });
  EXPECT_EQ(read_file(named).find("running"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, NamedLog,
                         ::testing::Values(NamedCase{"AnyName", "named.log", "named-{pid}.log"},
                                           NamedCase{"TheDataFolderLog", "vorla.log", "vorla.{pid}.log"},
                                           NamedCase{"ALogBesideAnother", "vorla-5.log", "vorla-5.{pid}.log"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CrashedCase {
  const char* name;
  std::vector<const char*> logs;  // left by runs that crashed, oldest write first
};

class LogAfterCrashes : public ::testing::TestWithParam<CrashedCase> {};

// Runs that crashed leave logs that no end sorted out: the next start with
// none running keeps the one written last as the previous run.
TEST_P(LogAfterCrashes, TheLogWrittenLastBecomesThePreviousRun) {
  TempDir dir;
  auto folder = dir / "Vorla";
  std::filesystem::create_directories(folder);
  write_file(folder / "vorla.old.log", "run before\n");
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto& logs = GetParam().logs;
  for (std::size_t n = 0; n < logs.size(); ++n) {
    write_file(folder / logs[n], std::string(logs[n]) + "\n");
    std::filesystem::last_write_time(folder / logs[n], now - std::chrono::minutes(static_cast<int>(logs.size() - n)));
  }
  in_child([&] {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    open_log_file(std::nullopt);
    expect_own_log("vorla.log");
  });
  EXPECT_EQ(read_file(folder / "vorla.old.log"), std::string(logs.back()) + "\n");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"vorla.log", "vorla.old.log"}));
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, LogAfterCrashes,
    ::testing::Values(CrashedCase{"CurrentLogWrittenLast", {"vorla-77.log", "vorla.log"}},
                      CrashedCase{"LogBesideItWrittenLast", {"vorla.log", "vorla-78-2.log", "vorla-77.log"}},
                      CrashedCase{"NoCurrentLog", {"vorla-78-2.log", "vorla-77.log"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  bool other_at_start;  // another instance holds "vorla.log" when this run starts
  bool other_at_end;    // and still when it ends
};

class LogAtTheEnd : public ::testing::TestWithParam<EndCase> {};

// A run that ends while another runs is nobody's previous run, and its log
// goes; the last to end leaves its log as "vorla.log", still written to.
TEST_P(LogAtTheEnd, OnlyTheLastToEndLeavesItsLog) {
  TempDir dir;
  auto folder = dir / "Vorla";
  std::filesystem::create_directories(folder);
  write_file(folder / "vorla.log", "other\n");
  write_file(folder / "vorla.old.log", "before\n");
  std::optional<HeldLog> to_the_end;
  if (GetParam().other_at_end) to_the_end.emplace(folder / "vorla.log");
  in_child([&] {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    UniqueFd other;
    if (GetParam().other_at_start && !GetParam().other_at_end) {
      other = UniqueFd(::open((folder / "vorla.log").c_str(), O_RDWR | O_CLOEXEC));
      if (::flock(other.get(), LOCK_EX | LOCK_NB) != 0) _exit(3);
    }
    open_log_file(std::nullopt);
    write_log_line("own line");
    other.reset();  // that instance ended (without an end of its own, as in a crash)
    release_log_file();
    write_log_line("after the end");
    auto own = log_path();
    if (!own || is_held(*own)) _exit(4);
  });
  EXPECT_EQ(read_file(folder / "vorla.old.log"), GetParam().other_at_start ? "before\n" : "other\n");
  std::string current = read_file(folder / "vorla.log");
  if (GetParam().other_at_end) {
    EXPECT_EQ(current, "other\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"vorla.log", "vorla.old.log"}));
  } else {
    EXPECT_NE(current.find("] own line\n"), std::string::npos) << current;
    EXPECT_NE(current.find("] after the end\n"), std::string::npos) << current;
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"vorla.log", "vorla.old.log"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, LogAtTheEnd,
                         ::testing::Values(EndCase{"Alone", false, false},
                                           EndCase{"BesideOneThatStillRuns", true, true},
                                           EndCase{"AfterTheOneItStartedBesideEnded", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The run holds its log until it ends, or until it lets a restart's new
// process take it over.
TEST(LogFile, TheLogStaysHeldUntilUnlocked) {
  TempDir dir;
  in_child([&] {
    open_log_file(dir / "x.log");
    write_log_line("held");
    if (!is_held(dir / "x.log")) _exit(4);
    release_log_file();
    if (is_held(dir / "x.log")) _exit(5);
    write_log_line("still written");
  });
  std::string log = read_file(dir / "x.log");
  EXPECT_NE(log.find("] still written\n"), std::string::npos) << log;
  EXPECT_FALSE(is_held(dir / "x.log"));
}

}  // namespace
}  // namespace vorla
