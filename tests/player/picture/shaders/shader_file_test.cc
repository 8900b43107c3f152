/*
 * Checks that shader text is stored in a file named after a hash of that text, and that such a
 * file is kept when its content matches and replaced when it does not. Most tests give
 * write_shader_file_in a folder inside a temporary directory, then compare the returned path, the
 * bytes, the inode and the folder's listing. The inode tells a kept file from one swapped in by
 * rename, and the listing reveals leftover temporaries. The last tests call write_shader_file,
 * which finds its folder through environment variables, so their fixture saves and restores those.
 */
#include "player/picture/shaders/shader_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "player/picture/shaders/enhance_shaders.h"
#include "player/picture/shaders/fnv1a.h"
#include "temp_dir.h"

namespace vorla::shaders {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates in place, so an existing file keeps its inode and only its content changes.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// lstat looks at a link itself and not at its target. If the call fails, the zeroed struct makes
// the result 0.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

// Sorted because directory iteration has no fixed order. Hidden names are included, so a forgotten
// temporary file shows up.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Fnv1a, PublishedVectors) {
  // With no bytes to mix in, the hash is the 64-bit FNV offset basis itself.
  EXPECT_EQ(hex16(fnv1a_64("")), "cbf29ce484222325");
  EXPECT_EQ(hex16(fnv1a_64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(hex16(fnv1a_64("foobar")), "85944171f73967e8");
  // Leading zeros are kept, so the hash part of a file name is 16 digits long for any value.
  EXPECT_EQ(hex16(0x1), "0000000000000001");
}

TEST(ShaderFileName, NameAndHashOfTheText) {
  EXPECT_EQ(shader_file_name("CAS", "foobar"), "vorla-CAS-85944171f73967e8.glsl");
  ShaderText s = sharpen_shader();
  EXPECT_EQ(shader_file_name(s.name, s.text),
            "vorla-CAS-" + hex16(fnv1a_64(s.text)) + ".glsl");
}

class ShaderFiles : public ::testing::Test {
 protected:
  vorla::testing::TempDir tmp;
  // Built from tmp, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path folder = tmp.path() / "data" / "shaders";  // created by the writer
  const std::string text = "//!HOOK LUMA\nvec4 hook() { return vec4(1.0); }\n";
};

TEST_F(ShaderFiles, WritesOnceAndReusesTheSameFile) {
  auto first = write_shader_file_in(folder, "CAS", text);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / shader_file_name("CAS", text));
  EXPECT_EQ(read_file(*first), text);
  ino_t before = inode(*first);

  auto second = write_shader_file_in(folder, "CAS", text);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  // Replacing the file by rename would give the path a different inode.
  EXPECT_EQ(inode(*second), before);  // not rewritten
  EXPECT_EQ(entries(folder), (std::vector<std::string>{first->filename().string()}));
}

TEST_F(ShaderFiles, TamperedFileIsReplacedByRenameNotRewrittenInPlace) {
  auto path = write_shader_file_in(folder, "CAS", text);
  ASSERT_TRUE(path);
  // Shorter, equally long and empty content. The equally long one shows that comparing sizes is
  // not enough to accept a file.
  for (std::string planted : {std::string("evil"), std::string(text.size(), 'x'), std::string()}) {
    SCOPED_TRACE(planted);
    write_file(*path, planted);
    // A reader that opened the planted file keeps it: the new content
    // arrives under a new inode.
    int fd = ::open(path->c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto again = write_shader_file_in(folder, "CAS", text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *path);
    EXPECT_EQ(read_file(*path), text);
    char buf[64] = {};
    // The old descriptor still yields 4, 47 and 0 bytes for the three cases. A rewrite in place
    // would give 47, the length of the real text, for the short and the empty one too.
    EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), ssize_t(planted.size()));
    ::close(fd);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{path->filename().string()}));
  }
}

TEST_F(ShaderFiles, LinkInPlaceOfTheFileIsReplacedNotFollowed) {
  fs::create_directories(folder);
  fs::path target = tmp.path() / "elsewhere.glsl";
  write_file(target, "mine");
  fs::path path = folder / shader_file_name("CAS", text);
  fs::create_symlink(target, path);
  auto written = write_shader_file_in(folder, "CAS", text);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(fs::is_symlink(*written));
  EXPECT_EQ(read_file(*written), text);
  // Writing through the link would have replaced this content.
  EXPECT_EQ(read_file(target), "mine");
}

TEST_F(ShaderFiles, FailuresNameThePathAndTheSystemError) {
  // A plain file where the folder should be.
  fs::create_directories(tmp.path());
  write_file(tmp.path() / "data", "");
  auto r = write_shader_file_in(folder, "CAS", text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "writing " + (folder / shader_file_name("CAS", text)).string() +
                           ": Not a directory (os error 20)");

  // A folder in place of the file: the rename fails, no temporary is left.
  fs::path other = tmp.path() / "other";
  fs::path path = other / shader_file_name("CAS", text);
  // The inner folder makes the path a non-empty directory, which a rename of a plain file cannot
  // replace.
  fs::create_directories(path / "inside");
  r = write_shader_file_in(other, "CAS", text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "writing " + path.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(entries(other), (std::vector<std::string>{path.filename().string()}));
}

// The default folder is "shaders" in the per-user "Vorla" folder.
class ShaderFolderEnv : public ShaderFiles {
 protected:
  void SetUp() override {
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // An optional keeps an unset variable apart from an empty one, and the copy outlives the
      // setenv calls made by the tests.
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  // Runs after a failed assertion too, and unsets the names that were not set before.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ShaderFolderEnv, WritesIntoThePerUserFolder) {
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  auto r = write_shader_file("CAS", text);
  ASSERT_TRUE(r) << r.error();
  // XDG_DATA_HOME and HOME keep their values here, so this path also shows that LOCALAPPDATA is
  // preferred to them.
  EXPECT_EQ(*r, tmp.path() / "Vorla" / "shaders" / shader_file_name("CAS", text));
  EXPECT_EQ(read_file(*r), text);
}

TEST_F(ShaderFolderEnv, NoPerUserFolderIsAnError) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  auto r = write_shader_file("CAS", text);
  ASSERT_FALSE(r);
  // Without a folder there is no full path to report, so the message carries the bare file name.
  EXPECT_EQ(r.error(), "writing " + shader_file_name("CAS", text) +
                           ": no per-user data folder (LOCALAPPDATA, XDG_DATA_HOME and HOME unset)");
}

}  // namespace
}  // namespace vorla::shaders
