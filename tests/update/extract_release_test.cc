/*
 * Feeds archives to `extract_release` and checks both its result and what is left on disk. Sound
 * archives come from the zip builder; the hostile ones are then patched byte by byte, or written
 * by hand where a special layout is needed. Most failure cases unpack into a folder that doesn't
 * exist yet, so that its absence afterwards proves that nothing was left behind.
 */
#include "shell/update/extract_release.h"

#include <gtest/gtest.h>

#include "optional_capability.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace vorla::update {
namespace {

// `file` is the bare name under which the entry is written, or nullopt when the entry is to be
// skipped.
struct NameCase {
  const char* name;
  std::string entry;
  std::optional<std::string> file;
};

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, FlattensOrSkips) { EXPECT_EQ(entry_file_name(GetParam().entry), GetParam().file) << GetParam().entry; }

// Folders are resolved before they are dropped: "a/../b" stays inside and gives "b", while
// "a/../../x" climbs one level above the top and is skipped. A backslash separates like a slash. A
// control character in a folder part skips the entry as well, even though the last part is
// harmless; the two-byte 0xc2 0x85 is a control character in UTF-8, while 0xc3 0xa9 is a letter
// and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryNameTest,
    ::testing::Values(NameCase{"plain", "vorla", "vorla"},
                      NameCase{"folder_flattened", "bin/vorla", "vorla"},
                      NameCase{"backslash_folder_flattened", "a\\b", "b"},
                      NameCase{"leading_dot_folder", "./a", "a"},
                      NameCase{"parent_inside", "a/../b", "b"},
                      NameCase{"double_slash", "a//b", "b"},
                      NameCase{"parent_at_start", "../x", std::nullopt},
                      NameCase{"parent_beyond_the_top", "a/../../x", std::nullopt},
                      NameCase{"absolute", "/abs", std::nullopt},
                      NameCase{"absolute_with_backslash", "\\abs", std::nullopt},
                      NameCase{"drive_letter", "C:/x", std::nullopt},
                      NameCase{"drive_relative", "c:x", std::nullopt},
                      NameCase{"folder", "dir/", std::nullopt},
                      NameCase{"folder_with_backslash", "dir\\", std::nullopt},
                      NameCase{"empty", "", std::nullopt},
                      NameCase{"dot", ".", std::nullopt},
                      NameCase{"ends_in_parent", "a/..", std::nullopt},
                      NameCase{"ends_in_dot", "a/.", std::nullopt},
                      NameCase{"nul_byte", std::string("a\0b", 3), std::nullopt},
                      NameCase{"control_character", "evil\x01.txt", std::nullopt},
                      NameCase{"tab", "tab\t.txt", std::nullopt},
                      NameCase{"line_feed", "line\n.txt", std::nullopt},
                      NameCase{"delete_character", "del\x7f.txt", std::nullopt},
                      NameCase{"next_line_character", "nel\xc2\x85.txt", std::nullopt},
                      NameCase{"escape_in_folder", "dir\x1b/x.txt", std::nullopt},
                      NameCase{"non_ascii_kept", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
                      NameCase{"space_kept", "a b.txt", "a b.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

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
  // An archive without entries is a success, yet not even the destination folder is made.
  auto r = extract_release(dir / "empty.zip", dir / "out");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(ExtractReleaseTest, NeverWritesThroughALink) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  testing::write_file(dir / "victim", "keep");
  // The entry below has the same name as this link, so writing it by simply opening the path would
  // overwrite "victim" outside the destination.
  std::filesystem::create_symlink(dir / "victim", dir / "out" / "lib.so");
  testing::build_zip(dir / "a.zip", {{"lib.so", "payload"}});
  auto r = extract_release(dir / "a.zip", dir / "out");
  EXPECT_FALSE(r);
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep");
  // The refused archive takes back only what it wrote: the link was not its.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out" / "lib.so"));
}

namespace fs = std::filesystem;
using testing::ZipEntry;

// Gives the same letters for the same length on each run: index 0 is 'a', index 1 is 7919 % 26 =
// 15, so 'p'. The i / 97 term shifts the pattern every 97 bytes.
std::string varied(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7919 + i / 97) % 26);
  return s;
}

// Sorted, because directory iteration comes in no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Hostile archives that an honest writer never makes; each is refused
// before anything is written, and leaves no destination folder.
struct HostileCase {
  const char* name;
  // Returns the bytes of the archive; `dir` is scratch space for building it.
  std::function<std::string(const fs::path& dir)> make;
  std::string error;
  ExtractLimits limits{};
};
// GoogleTest uses this to name the case in its messages instead of dumping the bytes of the
// struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileArchiveTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchiveTest, IsRefusedAndLeavesNothing) {
  testing::TempDir dir;
  testing::write_file(dir / "hostile.zip", GetParam().make(dir.path()));
  auto r = extract_release(dir / "hostile.zip", dir / "out", GetParam().limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().error);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Eight entries that all point at the data of one: a small archive that
// unpacks to eight times its run of zeros.
std::string overlapping(const fs::path& dir) {
  // One MiB of zeros, so the eight entries declare 8 MiB together. That is far below the built-in
  // limit, and the refusal has to come from the overlap.
  std::string zip = testing::build_zip(dir / "one.zip", {{"payload.bin", std::string(1 << 20, '\0')}});
  std::string record = testing::central_records(zip).at(0);
  std::vector<std::string> records;
  for (char c = '0'; c < '8'; ++c) {
    records.push_back(record);
    // The name follows the 46 fixed bytes of a central record, and "payload.bi" is 10 long, so
    // index 56 is the final 'n'. Replacing one character leaves the recorded name length right,
    // and the offset to the shared data is untouched.
    records.back()[46 + std::string("payload.bi").size()] = c;  // payload.bi0 ... payload.bi7
  }
  return testing::with_central_records(zip, records);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchiveTest,
    ::testing::Values(
        HostileCase{"overlapping_entries", overlapping, "invalid Zip archive: entries overlap"},
        HostileCase{"entry_larger_than_declared",
                    [](const fs::path& dir) {
                      // Entry 1 holds 200000 bytes but declares 10. The sound entry ahead of it
                      // must not be left behind either.
                      auto zip = testing::build_zip(dir / "a.zip", {{"first.txt", "fine"}, {"big.bin", varied(200000)}});
                      return testing::declare_size(zip, 1, 10);
                    },
                    "invalid Zip archive: an entry is larger than its declared size"},
        HostileCase{"stored_entry_larger_than_declared",
                    [](const fs::path& dir) {
                      // Stored instead of compressed, so the check can't depend on the
                      // decompressor noticing the excess.
                      auto zip = testing::build_zip(dir / "a.zip", {{"big.bin", varied(200000), ZipEntry::Method::Store}});
                      return testing::declare_size(zip, 0, 10);
                    },
                    "invalid Zip archive: an entry is larger than its declared size"},
        HostileCase{"entry_smaller_than_declared",
                    [](const fs::path& dir) {
                      auto zip = testing::build_zip(dir / "a.zip", {{"small.bin", varied(1000)}});
                      return testing::declare_size(zip, 0, 5000);
                    },
                    "invalid Zip archive: an entry is smaller than its declared size"},
        HostileCase{"declared_total_above_the_built_in_limit",
                    [](const fs::path& dir) {
                      auto zip = testing::build_zip(dir / "a.zip", {{"a.bin", "a"}, {"b.bin", "b"}});
                      // Each entry declares 805306368 bytes, which is under the limit of
                      // 1073741824; only the sum, 1610612736, is over it. The real contents are
                      // one byte each, so the declared sizes alone must cause the refusal.
                      return testing::declare_size(testing::declare_size(zip, 0, 0x30000000), 1, 0x30000000);
                    },
                    "update: the release unpacks to more than 1073741824 bytes"},
        HostileCase{"declared_total_above_a_lowered_limit",
                    [](const fs::path& dir) {
                      // The sizes are honest here: 600 bytes fit into 1000, but 1200 don't.
                      return testing::build_zip(dir / "a.zip", {{"a.bin", varied(600)}, {"b.bin", varied(600)}});
                    },
                    "update: the release unpacks to more than 1000 bytes", ExtractLimits{1000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractReleaseTest, DeclaredSizesMustFitTheFreeSpace) {
  // The disk has 262144 bytes. Either entry of 204800 would fit by size, both together need
  // 409600. The archive itself lies in the ordinary temporary folder and takes no room here.
  testing::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) SKIP_FOR_OPTIONAL_CAPABILITY() << "no small disk for this test: " << disk.why_not();
  testing::TempDir dir;
  testing::build_zip(dir / "a.zip", {{"a.bin", std::string(200 * 1024, '\0')}, {"b.bin", std::string(200 * 1024, '\0')}});
  auto r = extract_release(dir / "a.zip", disk.path() / "out");
  ASSERT_FALSE(r);
  // Only the start is compared, since the free space named after it depends on the file system.
  EXPECT_TRUE(r.error().starts_with("update: not enough free space to unpack the release (409600 bytes needed, "))
      << r.error();
  EXPECT_TRUE(names_in(disk.path()).empty());
}

TEST(ExtractReleaseTest, AFailingEntryTakesTheEarlierOnesWithIt) {
  testing::TempDir dir;
  // Stored, so that the marker stands in the archive as plain text and can be found and altered.
  std::string zip = testing::build_zip(dir / "crc.zip", {{"first.txt", "fine"}, {"x.bin", "MARKER-CONTENT", ZipEntry::Method::Store}});
  // One changed letter keeps all sizes right and breaks only the checksum. By entry order
  // "first.txt" comes before the bad entry, and it must be gone too.
  zip[zip.find("MARKER-CONTENT")] = 'N';
  testing::write_file(dir / "crc.zip", zip);
  auto r = extract_release(dir / "crc.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid checksum");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Computes the CRC-32 that ZIP uses, bit by bit. `0u - (crc & 1u)` is all ones when the low bit is
// set and zero otherwise, so the polynomial is applied only for a set bit.
std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the low `bytes` bytes of `v`, lowest first: 0x04034b50 in 4 bytes comes out as 50 4b 03
// 04, which starts with "PK".
void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One stored entry written the ZIP64 way throughout: sizes and offset in
// the extra fields, and the ZIP64 end records.
std::string zip64_archive(const std::string& name, const std::string& content) {
  std::string z;
  put(z, 0x04034b50, 4), put(z, 45, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, crc32_of(content), 4);
  // 0xffffffff in both size fields sends the reader to the extra field, whose 20 bytes are 4 of
  // header and 16 for two 8-byte sizes.
  put(z, 0xffffffff, 4), put(z, 0xffffffff, 4), put(z, name.size(), 2), put(z, 20, 2);
  z += name;
  put(z, 1, 2), put(z, 16, 2), put(z, content.size(), 8), put(z, content.size(), 8);
  z += content;
  const std::uint64_t cd_at = z.size();
  put(z, 0x02014b50, 4), put(z, 45, 2), put(z, 45, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4);
  put(z, crc32_of(content), 4), put(z, 0xffffffff, 4), put(z, 0xffffffff, 4), put(z, name.size(), 2);
  // The extra field is 28 bytes here: 4 of header, two sizes and the offset, which is also given
  // as 0xffffffff in the fixed part.
  put(z, 28, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, 0xffffffff, 4);
  z += name;
  // The last value is the offset of the local header, 0 because the only entry starts the file.
  put(z, 1, 2), put(z, 24, 2), put(z, content.size(), 8), put(z, content.size(), 8), put(z, 0, 8);
  const std::uint64_t cd_size = z.size() - cd_at;
  const std::uint64_t end64_at = z.size();
  // The 44 counts what follows the size field: 12 bytes of versions and disk numbers and four
  // 8-byte values.
  put(z, 0x06064b50, 4), put(z, 44, 8), put(z, 45, 2), put(z, 45, 2), put(z, 0, 4), put(z, 0, 4);
  put(z, 1, 8), put(z, 1, 8), put(z, cd_size, 8), put(z, cd_at, 8);
  put(z, 0x07064b50, 4), put(z, 0, 4), put(z, end64_at, 8), put(z, 1, 4);
  // The classic end record has its counts, size and offset filled with ones, so the real values
  // must be taken from the ZIP64 record.
  put(z, 0x06054b50, 4), put(z, 0, 2), put(z, 0, 2), put(z, 0xffff, 2), put(z, 0xffff, 2);
  put(z, 0xffffffff, 4), put(z, 0xffffffff, 4), put(z, 0, 2);
  return z;
}

TEST(ExtractReleaseTest, Zip64RecordsAreRead) {
  testing::TempDir dir;
  testing::write_file(dir / "z64.zip", zip64_archive("bin/vorla", "zip64 content"));
  auto r = extract_release(dir / "z64.zip", dir / "out");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(dir / "out" / "vorla"), "zip64 content");
}

// libzip shows a stored NUL as a space; the stored bytes decide.
TEST(ExtractReleaseTest, NamesWithControlCharactersAreSkipped) {
  testing::TempDir dir;
  // The explicit length is needed because the first character is NUL.
  const std::string controls("\0\t\n\x1b\x7f", 5);
  std::vector<ZipEntry> entries{{"ok.txt", "fine"}};
  for (std::size_t i = 0; i < controls.size(); ++i)
    entries.push_back({"evil" + std::to_string(i) + "Z.txt", "content " + std::to_string(i)});
  std::string zip = testing::build_zip(dir / "a.zip", entries);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const std::string name = "evil" + std::to_string(i) + "Z.txt";
    std::string evil = name;
    // Index 5 is the 'Z' of "evil0Z.txt". Swapping one character keeps the name's length, and the
    // digit keeps the names distinct.
    evil[5] = controls[i];
    zip = testing::rename_entry(zip, name, evil);
  }
  testing::write_file(dir / "a.zip", zip);
  auto r = extract_release(dir / "a.zip", dir / "out");
  ASSERT_TRUE(r) << r.error();
  // Such entries are passed over without failing the archive, so the harmless file still arrives.
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"ok.txt"});
}

}  // namespace
}  // namespace vorla::update
