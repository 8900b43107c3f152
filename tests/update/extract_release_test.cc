#include "shell/update/extract_release.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zip_builder.h"

namespace vorla::update {
namespace {

struct NameCase {
  std::string entry;
  std::optional<std::string> file;
};

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, FlattensOrSkips) { EXPECT_EQ(entry_file_name(GetParam().entry), GetParam().file) << GetParam().entry; }

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryNameTest,
    ::testing::Values(NameCase{"vorla", "vorla"}, NameCase{"bin/vorla", "vorla"}, NameCase{"a\\b", "b"},
                      NameCase{"./a", "a"}, NameCase{"a/../b", "b"}, NameCase{"a//b", "b"},
                      NameCase{"../x", std::nullopt}, NameCase{"a/../../x", std::nullopt},
                      NameCase{"/abs", std::nullopt}, NameCase{"\\abs", std::nullopt},
                      NameCase{"C:/x", std::nullopt}, NameCase{"c:x", std::nullopt},
                      NameCase{"dir/", std::nullopt}, NameCase{"dir\\", std::nullopt}, NameCase{"", std::nullopt},
                      NameCase{".", std::nullopt}, NameCase{"a/..", std::nullopt}, NameCase{"a/.", std::nullopt},
                      NameCase{std::string("a\0b", 3), std::nullopt}));

TEST(ExtractReleaseTest, MissingArchiveIsTheSystemsText) {
  testing::TempDir dir;
  auto r = extract_release(dir / "none.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ExtractReleaseTest, EmptyArchiveCreatesNothing) {
  testing::TempDir dir;
  // libzip writes no file for an archive without entries; this is the
  // 22-byte end record of an empty archive.
  testing::write_file(dir / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  auto r = extract_release(dir / "empty.zip", dir / "out");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(ExtractReleaseTest, NeverWritesThroughALink) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  testing::write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "out" / "lib.so");
  testing::build_zip(dir / "a.zip", {{"lib.so", "payload"}});
  auto r = extract_release(dir / "a.zip", dir / "out");
  EXPECT_FALSE(r);
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep");
}

}  // namespace
}  // namespace vorla::update
