/*
 * Runs update_apply on a temporary app folder and a hand-made staging folder, without any
 * download. The fixture installs two old files; a test stages new ones, usually calls complete()
 * to write the "version" marker, and then checks the files, their modes, the staging folder and
 * the restart count. The failure tests check the exact error text, and that installed files are as
 * they were. Error numbers in the expected texts are those of Linux.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shell/update/updater.h"
#include "optional_capability.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace vorla::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Sorted, because directory_iterator gives no fixed order and callers compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  return st.st_mode & 07777;
}

// Holds an app folder and a staging folder below one temporary root. The config's callbacks
// capture the fixture and read `exe` when they are called, so a test can point `exe` elsewhere
// after SetUp.
class UpdateApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app());
    fs::create_directories(files());
    write_file(app() / "vorla", "old program");
    fs::permissions(app() / "vorla", fs::perms(0755));
    write_file(app() / "libextra.so", "old library");
    // An unusual mode, so that a test can tell a carried-over mode from a default one.
    fs::permissions(app() / "libextra.so", fs::perms(0640));
    config.staging_dir = [this]() -> ErrorOr<fs::path> { return staging(); };
    config.executable_path = [this]() -> ErrorOr<fs::path> { return exe; };
    config.restart = [this] { ++restarts; };
  }

  fs::path app() const { return root.path() / "app"; }
  fs::path staging() const { return root.path() / "data" / "update"; }
  fs::path files() const { return staging() / "files"; }
  void stage(const std::string& name, const std::string& content) { write_file(files() / name, content); }
  // Writes the marker that makes a staging folder count as finished. Tests leave it out to stand
  // for an interrupted download.
  void complete() { write_file(staging() / "version", "0.1.39"); }

  testing::TempDir root;
  // Declared after `root`, because members are initialised in order and this one uses its path.
  fs::path exe = root.path() / "app" / "vorla";
  UpdaterConfig config;
  int restarts = 0;
};

TEST_F(UpdateApplyTest, ReplacesFilesKeepsAsideCopiesAndRestarts) {
  write_file(app() / "vorla.old", "program from an earlier update");
  stage("vorla", "new program");  // unpacked without the executable bit
  stage("libextra.so", "new library");
  stage("added.dat", "new file");
  complete();

  auto r = update_apply(config);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(read_file(app() / "vorla"), "new program");
  EXPECT_EQ(read_file(app() / "vorla.old"), "old program");  // the older copy is replaced
  EXPECT_EQ(mode_of(app() / "vorla"), 0755u);               // still executable
  EXPECT_EQ(read_file(app() / "libextra.so"), "new library");
  EXPECT_EQ(read_file(app() / "libextra.so.old"), "old library");
  EXPECT_EQ(mode_of(app() / "libextra.so"), 0640u);
  EXPECT_EQ(read_file(app() / "added.dat"), "new file");
  EXPECT_FALSE(fs::exists(app() / "added.dat.old"));  // nothing was replaced
  // A successful apply uses up the staging folder, marker included.
  EXPECT_FALSE(fs::exists(staging()));
}

// The staged name "vorla" stands for the running program: it must land on the path executable_path
// gives, here "vorla-bin", with that file's mode and an aside copy named after it.
TEST_F(UpdateApplyTest, StagedProgramReplacesTheRunningExecutableWhateverItsName) {
  exe = app() / "vorla-bin";
  write_file(exe, "running program");
  fs::permissions(exe, fs::perms(0750));
  stage("vorla", "new program");
  complete();
  auto r = update_apply(config);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(exe), "new program");
  EXPECT_EQ(read_file(app() / "vorla-bin.old"), "running program");
  EXPECT_EQ(mode_of(exe), 0750u);
  EXPECT_EQ(read_file(app() / "vorla"), "old program");  // not the running one: untouched
}

TEST_F(UpdateApplyTest, NothingStagedWhenNoDownloadRan) {
  fs::remove_all(staging());
  auto r = update_apply(config);
  ASSERT_FALSE(r);
  // A missing staging folder and a missing marker give the same text, as the next test shows.
  EXPECT_EQ(r.error(), "nothing staged: No such file or directory (os error 2)");
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(read_file(app() / "vorla"), "old program");
  EXPECT_FALSE(fs::exists(app() / "vorla.old"));
}

TEST_F(UpdateApplyTest, AnIncompleteDownloadIsNeverInstalled) {
  stage("vorla", "half unpacked");  // no "version": the download did not finish
  auto r = update_apply(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nothing staged: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(app() / "vorla"), "old program");
  EXPECT_FALSE(fs::exists(app() / "vorla.old"));
  // The refused files stay in staging; apply neither installs nor deletes them.
  EXPECT_TRUE(fs::exists(files() / "vorla"));
  EXPECT_EQ(restarts, 0);
}

// A marker with no staged files is still a success: nothing is replaced, staging is removed and
// the restart runs once.
TEST_F(UpdateApplyTest, EmptyFilesFolderRestartsTheSameVersion) {
  complete();
  auto r = update_apply(config);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(read_file(app() / "vorla"), "old program");
}

TEST_F(UpdateApplyTest, TargetThatCannotBeMovedAsideStopsWithItsPath) {
  // A folder in the way whose aside name is a non-empty folder: the move fails.
  fs::create_directories(app() / "plugin" / "inner");
  // rename() cannot replace a folder that has something in it, so moving "plugin" to "plugin.old"
  // fails with error 39.
  fs::create_directories(app() / "plugin.old" / "full");
  stage("plugin", "new plugin");
  complete();
  auto r = update_apply(config);
  ASSERT_FALSE(r);
  // The error names the target, not the aside name that was in the way.
  EXPECT_EQ(r.error(), (app() / "plugin").string() + ": Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(staging() / "version"));
  EXPECT_EQ(restarts, 0);
}

// A full disk: the new program does not fit beside the old one. Every
// installed file stays whole and working, and the error is the system's.
TEST_F(UpdateApplyTest, AFullDiskLeavesTheInstalledProgramWorking) {
  // The disk holds 256 KiB. The old program takes 100 KiB and the new one 200 KiB, so both
  // together cannot fit. Staging lies under `root`, outside this disk, so staging the files does
  // not use up its room.
  testing::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) SKIP_FOR_OPTIONAL_CAPABILITY() << "no small disk for this test: " << disk.why_not();
  const fs::path dir = disk.path() / "app";
  fs::create_directories(dir);
  exe = dir / "vorla";
  const std::string old_program(100 * 1024, 'o');
  write_file(exe, old_program);
  fs::permissions(exe, fs::perms(0755));
  write_file(dir / "libextra.so", "old library");
  stage("vorla", std::string(200 * 1024, 'n'));
  stage("libextra.so", "new library");  // fits, but must not be installed alone
  complete();

  auto r = update_apply(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), exe.string() + ": No space left on device (os error 28)");
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(read_file(exe), old_program);
  EXPECT_EQ(mode_of(exe), 0755u);
  EXPECT_EQ(read_file(dir / "libextra.so"), "old library");
  // The full list also rules out ".old" copies and temporary files, which a check of single names
  // could miss.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"libextra.so", "vorla"}));  // nothing half-written left
  EXPECT_TRUE(fs::exists(staging() / "version"));                                 // can be tried again

  // With room again, the same staging applies.
  fs::remove(dir / "libextra.so");
  write_file(dir / "libextra.so", "old library");
  // Emptying the old program gives back its 100 KiB, so the 200 KiB file now fits beside it.
  fs::resize_file(exe, 0);
  auto again = update_apply(config);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(exe), std::string(200 * 1024, 'n'));
  EXPECT_EQ(read_file(dir / "libextra.so"), "new library");
}

// A file that cannot be swapped in after others were: those go back too.
TEST_F(UpdateApplyTest, AFailedSwapPutsTheFilesBeforeItBack) {
  // The same blocked move as above, now with three files that can be installed. Wherever "plugin"
  // comes in the order, the app folder must end as it began.
  fs::create_directories(app() / "plugin" / "inner");
  fs::create_directories(app() / "plugin.old" / "full");
  stage("plugin", "new plugin");
  stage("vorla", "new program");
  stage("libextra.so", "new library");
  stage("added.dat", "new file");
  complete();
  auto r = update_apply(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (app() / "plugin").string() + ": Directory not empty (os error 39)");
  EXPECT_EQ(read_file(app() / "vorla"), "old program");
  EXPECT_EQ(mode_of(app() / "vorla"), 0755u);
  EXPECT_EQ(read_file(app() / "libextra.so"), "old library");
  // This file had no earlier version, so putting things back means removing it.
  EXPECT_FALSE(fs::exists(app() / "added.dat"));
  // Names with ".new-" would be copies left over from the failed attempt.
  for (const auto& name : names_in(app())) EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdateApplyTest, ExecutableWithoutFolderIsNoAppFolder) {
  complete();
  // A bare name has an empty parent path, so there is no folder to install into. The marker is
  // written first, so its absence cannot be the cause of the failure.
  exe = "vorla";
  auto r = update_apply(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no app folder");
}

TEST_F(UpdateApplyTest, RefusesWithoutARestartAction) {
  stage("vorla", "new program");
  complete();
  // An empty std::function. The refusal has to come before any file is replaced, which the old
  // program's content shows.
  config.restart = nullptr;
  EXPECT_FALSE(update_apply(config));
  EXPECT_EQ(read_file(app() / "vorla"), "old program");
}

}  // namespace
}  // namespace vorla::update
