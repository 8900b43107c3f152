/*
 * Searches for a layout that gives each of n keys its own slot among exactly n. build_phf rejects
 * duplicates, then passes one map key after another from KeySequence to try_layout, which hashes
 * the keys once, groups them into buckets and places each bucket as a whole. A bucket that fits
 * nowhere ends the attempt, and the next one starts from scratch with another map key.
 */
#include "tools/assetgen/phf_builder.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

namespace vorla::assetgen {
namespace {

constexpr std::size_t kLambda = 5;  // average keys per bucket
constexpr int kMaxAttempts = 10000;

// splitmix64: a fixed sequence of candidate map keys, so that the build is
// reproducible.
struct KeySequence {
  std::uint64_t state = 0x766f726c61706866ULL;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

std::optional<PhfLayout> try_layout(std::uint64_t map_key,
                                    const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  // Rounds up: 11 keys give (11 + 4) / 5 = 3 buckets.
  const std::size_t bucket_count = (n + kLambda - 1) / kLambda;
  std::vector<config::PhfHashes> hashes;
  hashes.reserve(n);
  for (std::string_view k : keys) hashes.push_back(config::phf_hash(map_key, k));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets need several free slots at once, so they go first, while the table is emptiest.
  // The stable sort keeps buckets of equal size in index order, which the reproducible layout
  // relies on.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(n, kFree);
  // Slots taken by the bucket being placed, marked with the try number so
  // that a failed try needs no clearing.
  std::vector<std::uint64_t> trial(n, 0);
  std::uint64_t trial_no = 0;
  std::vector<config::Displacement> displacements(bucket_count);
  std::vector<std::size_t> placed;

  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    bool found = false;
    // Tries up to n * n pairs, 100 for 10 keys, with d2 moving fastest.
    for (std::uint32_t d1 = 0; d1 < n && !found; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !found; ++d2) {
        // The first try is number 1, so the initial zeros in trial match no try.
        ++trial_no;
        placed.clear();
        bool ok = true;
        for (std::size_t i : bucket) {
          const std::size_t s =
              config::phf_displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
          // The second test catches two keys of this same bucket landing on one slot; slots cannot
          // show that, as it is written only after the whole bucket fits.
          if (slots[s] != kFree || trial[s] == trial_no) {
            ok = false;
            break;
          }
          trial[s] = trial_no;
          placed.push_back(s);
        }
        if (!ok) continue;
        // placed[j] is the slot found for bucket[j]. An empty bucket gets here on its first try
        // and keeps the pair (0, 0).
        for (std::size_t j = 0; j < bucket.size(); ++j) slots[placed[j]] = bucket[j];
        displacements[b] = {d1, d2};
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return PhfLayout{map_key, std::move(displacements), std::move(slots)};
}

}  // namespace

ErrorOr<PhfLayout> build_phf(const std::vector<std::string_view>& keys) {
  std::set<std::string_view> seen;
  for (std::string_view k : keys) {
    // Equal keys would hash alike under every map key and collide in every attempt.
    if (!seen.insert(k).second) return fail("duplicate key " + std::string(k));
  }
  if (keys.empty()) return PhfLayout{};
  KeySequence seq;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (auto layout = try_layout(seq.next(), keys)) return std::move(*layout);
  }
  return fail("no perfect-hash layout found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace vorla::assetgen
