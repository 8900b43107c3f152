/*
 * Checks which settings files of a folder are picked up, what becomes of their names and text, and
 * when the result is null rather than a list. Tests that call pavix_settings() steer its search
 * through environment variables, while the others pass a folder straight to settings_files_in()
 * and so do not depend on the environment. Each test gets a fresh temporary folder from the
 * fixture. Results are compared as sets or maps, or as JSON of a single file, so no order of the
 * files is relied on.
 */
#include "shell/import/pavix_settings.h"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "base/unique_fd.h"
#include "shell/import/settings_file_json.h"
#include "temp_dir.h"

namespace vorla::import {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A null result and an empty list both give an empty set, so tests assert the result first where
// the difference matters.
std::set<std::string> names(const std::optional<std::vector<SettingsFile>>& files) {
  std::set<std::string> out;
  if (files)
    for (const auto& f : *files) out.insert(f.name);
  return out;
}

// Sets or clears environment variables for one test and puts them back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first call for a name saves the old value: a second one, as for APPDATA in
    // NoFolderOrNoBaseGivesNull, would save the test's own path instead.
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      // Copied, since a later setenv may invalidate getenv's pointer; nullopt marks a variable
      // that was unset, as opposed to empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class PavixSettingsTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path() / "Pavix"; }
  testing::TempDir dir;
  // Declared after dir, so it is destroyed first: the variables are restored before the folder
  // they may name is removed.
  EnvGuard env;
};

TEST_F(PavixSettingsTest, NoFolderOrNoBaseGivesNull) {
  env.set("APPDATA", dir.path().c_str());
  EXPECT_FALSE(pavix_settings());  // no "Pavix" folder
  env.set("APPDATA", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  EXPECT_FALSE(pavix_settings());
}

TEST_F(PavixSettingsTest, OnlyFilesWithTheExactExtension) {
  fs::create_directories(folder());
  for (const char* name : {"a.properties", "b.PROPERTIES", "c.properties.bak", ".properties", "settings.properties",
                           "noext", "trailing."})
    write_file(folder() / name, std::string("k=") + name);
  env.set("APPDATA", dir.path().c_str());
  auto files = pavix_settings();
  ASSERT_TRUE(files);
  EXPECT_EQ(names(files), (std::set<std::string>{"a.properties", "settings.properties"}));
  // Each text holds its own file's name, so a mix-up between files would show.
  for (const auto& f : *files) EXPECT_EQ(f.text, "k=" + f.name);
}

TEST_F(PavixSettingsTest, FallsBackToTheXdgConfigHome) {
  fs::create_directories(folder());
  write_file(folder() / "x.properties", "v");
  env.set("APPDATA", nullptr);
  env.set("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(names(pavix_settings()), std::set<std::string>{"x.properties"});
}

// A byte order mark and an empty file are kept as they are. Text that is not UTF-8 drops the file,
// but a bad byte in a name only becomes U+FFFD (EF BF BD).
TEST_F(PavixSettingsTest, ContentRules) {
  fs::create_directories(folder());
  write_file(folder() / "bom.properties", "\xEF\xBB\xBFkey=value");
  write_file(folder() / "empty.properties", "");
  write_file(folder() / "latin1.properties", "caf\xE9");
  write_file(folder() / "name\xFF.properties", "ok");
  auto files = settings_files_in(folder());
  ASSERT_TRUE(files);
  std::map<std::string, std::string> by_name;
  for (const auto& f : *files) by_name[f.name] = f.text;
  EXPECT_EQ(by_name, (std::map<std::string, std::string>{{"bom.properties", "\xEF\xBB\xBFkey=value"},
                                                         {"empty.properties", ""},
                                                         {"name\xEF\xBF\xBD.properties", "ok"}}));
}

TEST_F(PavixSettingsTest, OnlyInvalidFilesGiveNull) {
  fs::create_directories(folder());
  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  write_file(folder() / "bad.properties", "\xC3\x28");
  write_file(folder() / "other.txt", "fine");
  EXPECT_FALSE(settings_files_in(folder()));
  EXPECT_EQ(settings_files_to_json(settings_files_in(folder())).dump(), "null");
}

TEST_F(PavixSettingsTest, FoldersAndFifosAreSkippedWithoutBlocking) {
  fs::create_directories(folder() / "x.properties");
  write_file(folder() / "x.properties" / "inner.properties", "not entered");
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((folder() / "pipe.properties").c_str(), 0600), 0);
  write_file(folder() / "real.properties", "r=1");
  auto files = settings_files_in(folder());
  ASSERT_TRUE(files);
  EXPECT_EQ(settings_files_to_json(files).dump(), R"([{"name":"real.properties","text":"r=1"}])");
}

// A settings file is small; a huge one (by mistake or on purpose) is
// skipped instead of being read whole and copied into the reply.
TEST_F(PavixSettingsTest, FilesOverTheSizeLimitAreSkipped) {
  fs::create_directories(folder());
  write_file(folder() / "at_limit.properties", std::string(kMaxSettingsFileBytes, 'a'));
  write_file(folder() / "over_limit.properties", std::string(kMaxSettingsFileBytes + 1, 'b'));
  // Sparse: 64 GiB of zero bytes (valid UTF-8) that take no disk space.
  {
    UniqueFd fd(::open((folder() / "huge.properties").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(fd.get(), 0);
    // The off_t operand keeps the shift out of int, which 64 * 2^30 = 68,719,476,736 would
    // overflow.
    ASSERT_EQ(::ftruncate(fd.get(), off_t{64} << 30), 0);
  }
  write_file(folder() / "small.properties", "s=1");
  auto files = settings_files_in(folder());
  ASSERT_TRUE(files);
  EXPECT_EQ(names(files), (std::set<std::string>{"at_limit.properties", "small.properties"}));
  for (const auto& f : *files) {
    if (f.name == "at_limit.properties") {
      // The limit is inclusive, and a file exactly that long arrives uncut.
      EXPECT_EQ(f.text.size(), kMaxSettingsFileBytes);
    }
  }
}

}  // namespace
}  // namespace vorla::import
