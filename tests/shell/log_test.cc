#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/log.h"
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

}  // namespace
}  // namespace vorla
