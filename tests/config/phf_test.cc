/*
 * Tests the perfect hash map from both sides: build_phf works out a layout for a list of keys, and
 * PhfMap looks keys up in entries arranged by that layout. BuiltMap joins the two, so a mismatch
 * between the generator's hashing and the run time's shows up as a key that is not found. Other
 * tests cover keys that were never stored, maps without displacement pairs, repeatable output and
 * duplicate keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/phf.h"
#include "tools/assetgen/phf_builder.h"

namespace vorla {
namespace {

using config::PhfMap;

// original_index records where the key stood in the input list, so a test can tell that the right
// entry was found.
struct Entry {
  std::string_view key;
  std::size_t original_index;
};

// A map built by the generator over `keys`, as the run time sees it.
struct BuiltMap {
  // layout.slots lists, slot by slot, the index of the key stored there, so pushing in that order
  // puts each entry in its slot. The entries view the strings in the keys member, which must stay
  // unchanged while they are in use.
  explicit BuiltMap(std::vector<std::string> k) : keys(std::move(k)) {
    std::vector<std::string_view> views(keys.begin(), keys.end());
    auto built = assetgen::build_phf(views);
    EXPECT_TRUE(built.has_value()) << built.error();
    layout = std::move(*built);
    for (std::size_t index : layout.slots) entries.push_back({keys[index], index});
  }
  PhfMap<Entry> map() const { return {layout.key, layout.displacements, entries}; }

  std::vector<std::string> keys;
  assetgen::PhfLayout layout;
  std::vector<Entry> entries;
};

// The multiplier scatters the chunk numbers without repeating any at the sizes used here. For n
// below 3, the resize cuts the fixed names down.
std::vector<std::string> front_end_like_keys(std::size_t n) {
  std::vector<std::string> keys = {"/index.html", "/proto.html", "/favicon.png"};
  for (std::size_t i = 0; keys.size() < n; ++i)
    keys.push_back("/assets/chunk-" + std::to_string(i * 7919 % 100003) + ".js");
  keys.resize(n);
  return keys;
}

TEST(PerfectHash, EveryKeyLandsOnItsOwnSlot) {
  // 5 and 6 lie on either side of a step in the pair count: one pair, then two.
  for (std::size_t n : {1u, 2u, 5u, 6u, 17u, 100u, 2000u}) {
    SCOPED_TRACE(n);
    BuiltMap built(front_end_like_keys(n));
    // ceil(n / 5) displacement pairs, one slot per key.
    EXPECT_EQ(built.layout.displacements.size(), (n + 4) / 5);
    ASSERT_EQ(built.entries.size(), n);
    const auto map = built.map();
    for (std::size_t i = 0; i < n; ++i) {
      const Entry* found = map.find(built.keys[i]);
      ASSERT_NE(found, nullptr) << built.keys[i];
      EXPECT_EQ(found->original_index, i);
      EXPECT_EQ(found, &built.entries[*config::phf_slot(map.key, map.displacements, n,
                                                         built.keys[i])]);
    }
  }
}

TEST(PerfectHash, NearMissKeysAreNotFound) {
  BuiltMap built(front_end_like_keys(17));
  const auto map = built.map();
  std::size_t same_slot_misses = 0;
  for (const std::string& key : built.keys) {
    // A longer key, a shorter one, and one that differs only by a trailing NUL, which a comparison
    // stopping at NUL would accept.
    std::vector<std::string> near = {key + "x", key.substr(0, key.size() - 1), key + '\0'};
    for (std::size_t i = 0; i < key.size(); ++i) {
      std::string changed = key;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      near.push_back(changed);
    }
    for (const std::string& miss : near) {
      EXPECT_EQ(map.find(miss), nullptr) << miss;
      // Some of them fall on a stored key's slot; the byte comparison is
      // what turns them away.
      const auto slot = config::phf_slot(map.key, map.displacements, 17, miss);
      if (slot && built.entries[*slot].key != miss) ++same_slot_misses;
    }
  }
  // Makes sure the comparison was really put to the test: without any shared slot, the misses
  // above would prove little.
  EXPECT_GT(same_slot_misses, 0u);
}

TEST(PerfectHash, MapWithoutPairsFindsNothing) {
  // The key is present in the entries, but with no displacement pairs no slot can be worked out,
  // so the lookup must end with null.
  const Entry entries[] = {{"/index.html", 0}};
  const PhfMap<Entry> map{42, {}, entries};
  EXPECT_EQ(map.find("/index.html"), nullptr);
  EXPECT_EQ(PhfMap<Entry>{}.find(""), nullptr);
}

TEST(PerfectHash, GeneratorIsDeterministicAndRejectsDuplicates) {
  const auto keys = front_end_like_keys(40);
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  auto a = assetgen::build_phf(views);
  auto b = assetgen::build_phf(views);
  ASSERT_TRUE(a && b);
  // Equal input must give an equal layout.
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->slots, b->slots);

  auto dup = assetgen::build_phf({"/a", "/b", "/a"});
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("/a"), std::string::npos);
}

}  // namespace
}  // namespace vorla
