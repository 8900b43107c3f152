/*
 * Runs the asset path from front-end folder to lookup: files are written to disk, read by
 * read_dist, packed by build_table and served through an AssetTable whose results are compared
 * with the original bytes. The fixture does this for a made-up folder, with TableView standing
 * between the built table and the AssetTable. Separate tests cover the script hash format, damaged
 * Brotli streams, and the table embedded in the program, which is compared with the real ui/dist
 * folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/assets.h"
#include "dist_fixture.h"
#include "tools/assetgen/dist_reader.h"
#include "tools/assetgen/script_hashes.h"

namespace vorla::config {
namespace {

using testing::TableView;
using testing::TempFolder;

// Turns file text into the byte vector type that lookups and decompression are compared against.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A front end of many files: nested folders, scripts, binary data larger
// than one decompression window, an empty file, unusual names.
class GeneratedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Random bytes hardly compress, while the sheet built below repeats every 97 lines and
    // compresses very well; together they exercise both extremes.
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + " of the sheet\n";

    files_["index.html"] = "<!doctype html><div id=\"app\"></div>";
    files_["proto.html"] = "<!doctype html><p>proto</p>";
    files_["assets/index-AbCd1234.js"] = "console.log('main');";
    files_["assets/mpv-x.js"] = "export const x = 1;";
    files_["assets/core_bg.wasm"] = noise;
    files_["assets/index.css"] = text;
    files_["assets/empty.js"] = "";
    // The explicit length 5 keeps the leading NUL, at which a plain C string would end. The quote,
    // backslash and control byte are ones that need escaping in a source literal.
    files_["fonts/deep/er/name with space.woff2"] = std::string("\0\x01\"\\?", 5);
    files_["naïve.txt"] = "utf-8 name";
    // With the nine files above this makes 159 entries. Each chunk has its own content, so a
    // lookup that lands on the wrong chunk shows up as wrong bytes.
    for (int i = 0; i < 150; ++i) {
      const std::string n = std::to_string(i);
      files_["chunks/c" + n + ".js"] = std::string("c").append(n);
    }
    for (const auto& [name, bytes] : files_) dist_.write(name, bytes);

    auto read = assetgen::read_dist(dist_.path());
    ASSERT_TRUE(read) << read.error();
    auto built = assetgen::build_table(*read);
    ASSERT_TRUE(built) << built.error();
    built_ = std::move(*built);
    // TableView keeps a reference to built_, so it is created only after the table has been moved
    // into the member. Being declared last, view_ is also destroyed before built_.
    view_ = std::make_unique<TableView>(built_);
  }

  AssetTable table() const { return AssetTable(view_->data); }

  TempFolder dist_;
  std::map<std::string, std::string> files_;
  assetgen::BuiltTable built_;
  std::unique_ptr<TableView> view_;
};

TEST_F(GeneratedTable, EveryFileDecompressesToItsBytes) {
  const AssetTable t = table();
  ASSERT_EQ(t.size(), files_.size());
  for (const auto& [name, bytes] : files_) {
    SCOPED_TRACE(name);
    // Table keys start with a slash, but the names in files_ do not.
    auto got = t.get("/" + name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes_of(bytes));
  }
}

TEST_F(GeneratedTable, IterateVisitsEverySlotInOrder) {
  const AssetTable t = table();
  std::size_t slot = 0;
  std::set<std::string> seen;
  t.iterate([&](std::string_view key, std::string_view compressed) {
    EXPECT_EQ(key, built_.entries[slot].key);
    EXPECT_EQ(compressed, built_.entries[slot].compressed);
    // Each key is found in the slot it is stored in.
    EXPECT_EQ(t.find(key), &view_->entries[slot]);
    seen.insert(std::string(key));
    ++slot;
  });
  // The set drops repeats, so a full count proves that each file was visited under its own key.
  EXPECT_EQ(seen.size(), files_.size());
}

TEST_F(GeneratedTable, CspHashesOfAnyPageAreTheScriptHashes) {
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : files_)
    if (name.ends_with(".js")) expected.push_back(assetgen::sha256_source(bytes));
  // The hashes are compared as an ordered list. Walking files_ gives them in file name order, so
  // they must be sorted by digest text first.
  std::sort(expected.begin(), expected.end());
  const AssetTable t = table();
  // The page name makes no difference here, even when it is missing or empty: the page hash map
  // has no entries, so what comes back is the table-wide script list.
  for (const char* page : {"/index.html", "/proto.html", "/missing.html", ""}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(t.csp_hashes(page), expected);
  }
}

TEST_F(GeneratedTable, MissingKeysAreNone) {
  const AssetTable t = table();
  // Lookup is by exact key: no slash is added or removed, case is not folded, and a folder does
  // not lead to its index page.
  for (const char* key : {"index.html", "/index.htm", "/index.html/", "/INDEX.html", "/",
                          "", "/assets", "/assets/"}) {
    EXPECT_FALSE(t.get(key)) << key;
  }
}

TEST(ScriptHash, FormatAndKnownDigest) {
  // SHA-256 of no bytes.
  EXPECT_EQ(assetgen::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 53 is the opening quote and "sha256-" (8), the Base64 form of 32 digest bytes (44) and the
  // closing quote (1).
  EXPECT_EQ(assetgen::sha256_source("console.log(1)").size(), 53u);
}

TEST(BrotliDecompress, DamagedStreamsGiveNothing) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i * 31337) + ",";
  std::string packed;
  {
    assetgen::DistFile f{"/index.html", text};
    auto built = assetgen::build_table({f});
    ASSERT_TRUE(built);
    packed = built->entries[0].compressed;
  }
  ASSERT_TRUE(brotli_decompress(packed));
  EXPECT_EQ(*brotli_decompress(packed), bytes_of(text));

  struct Case {
    const char* what;
    std::string stream;
  };
  std::string flipped = packed;
  // XOR with a non-zero value is certain to change the byte.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  // The input must be exactly one complete stream, so both missing and surplus bytes count as
  // damage.
  const Case cases[] = {
      {"empty", ""},
      {"truncated by one byte", packed.substr(0, packed.size() - 1)},
      {"truncated to half", packed.substr(0, packed.size() / 2)},
      {"trailing bytes", packed + "xyz"},
      {"not brotli", "hello, world"},
  };
  for (const Case& c : cases) EXPECT_FALSE(brotli_decompress(c.stream)) << c.what;
  // A flipped byte may still decode, but never to the original text.
  auto damaged = brotli_decompress(flipped);
  if (damaged) {
    EXPECT_NE(*damaged, bytes_of(text));
  }
}

// The table compiled into the program matches the front-end folder it was
// generated from.
TEST(EmbeddedTable, MatchesTheFrontEndFolder) {
  const AssetTable t = AssetTable::embedded();
  auto files = assetgen::read_dist(std::filesystem::path(VORLA_SOURCE_DIR) / "ui" / "dist");
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(t.size(), files->size());
  std::vector<std::string> scripts;
  for (const auto& f : *files) {
    SCOPED_TRACE(f.key);
    auto got = t.get(f.key);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes_of(f.bytes));
    if (f.key.ends_with(".js")) scripts.push_back(assetgen::sha256_source(f.bytes));
  }
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(t.csp_hashes("/index.html"), scripts);
  // One displacement pair serves up to five keys, rounded up: 11 files would need (11 + 4) / 5 = 3
  // pairs.
  EXPECT_EQ(t.data().files.displacements.size(), (t.size() + 4) / 5);
  EXPECT_TRUE(t.data().page_hashes.displacements.empty());
  EXPECT_EQ(t.data().page_hashes.key, t.data().files.key);
}

}  // namespace
}  // namespace vorla::config
