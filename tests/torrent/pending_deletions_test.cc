// Deletions tracked per torrent: a confirmation releases the removal of its
// own torrent, also when the same hash was removed, added and removed again.
#include "torrent/pending_deletions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "temp_dir.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kGone = 0;  // an id that names no torrent any more

struct ConfirmCase {
  const char* name;
  std::vector<int> removed;    // ids of torrents of one hash, removed in this order
  std::vector<int> confirmed;  // ids the engine confirms, in this order
  std::vector<bool> settled;   // per removal
};

TEST(PendingDeletions, EachConfirmationReleasesItsOwnRemoval) {
  const ConfirmCase cases[] = {
      {"first torrent confirmed", {1, 2}, {1}, {true, false}},
      {"second torrent confirmed first", {1, 2}, {2}, {false, true}},
      {"both, out of order", {1, 2}, {2, 1}, {true, true}},
      {"a gone torrent: the oldest", {1, 2}, {kGone}, {true, false}},
      {"one confirmation too many", {1}, {1, 1}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingDeletions<int> book;
    const std::string hash(40, 'a');
    std::vector<std::shared_ptr<Signal>> done;
    for (int id : c.removed) done.push_back(book.begin(hash, id, fs::path()));
    for (int id : c.confirmed) book.finish(hash, id);
    bool all = true;
    for (std::size_t i = 0; i < done.size(); ++i) {
      EXPECT_EQ(done[i]->is_set(), c.settled[i]) << "removal " << i;
      all = all && c.settled[i];
    }
    EXPECT_EQ(book.pending(hash), !all);
    EXPECT_EQ(book.wait_settled(hash, Clock::now()), all);
  }
}

TEST(PendingDeletions, OtherHashesAreUntouched) {
  PendingDeletions<int> book;
  auto a = book.begin(std::string(40, 'a'), 1, fs::path());
  // Another torrent's confirmation, by another hash.
  EXPECT_FALSE(book.finish(std::string(40, 'b'), 2));
  EXPECT_FALSE(a->is_set());
  EXPECT_TRUE(book.wait_settled(std::string(40, 'b'), Clock::now()));
  EXPECT_TRUE(book.finish(std::string(40, 'a'), 1));
  EXPECT_TRUE(a->is_set());
}

// A hybrid torrent opened by its truncated v2 hash: its deletion was begun
// under that hash, and the engine confirms it under both of its hashes.
TEST(PendingDeletions, AConfirmationFindsItsTorrentWhateverHashTheLinkUsed) {
  const std::string v1(40, '1'), v2(40, '2');
  {
    SCOPED_TRACE("by the torrent's id");
    PendingDeletions<int> book;
    auto done = book.begin(v2, 7, fs::path());
    EXPECT_TRUE(book.finish(std::vector<std::string>{v1, v2}, 7));
    EXPECT_TRUE(done->is_set());
    EXPECT_FALSE(book.pending(v2));
  }
  {
    SCOPED_TRACE("a gone torrent: the oldest under any of its hashes");
    PendingDeletions<int> book;
    auto done = book.begin(v2, 7, fs::path());
    EXPECT_TRUE(book.finish(std::vector<std::string>{v1, v2}, kGone));
    EXPECT_TRUE(done->is_set());
  }
}

TEST(PendingDeletions, TheTorrentsFolderGoesOnlyWhenEmpty) {
  const vorla::testing::TempDir temp;
  const fs::path& root = temp.path();
  fs::create_directories(root / "empty");
  fs::create_directories(root / "kept");
  std::ofstream(root / "kept" / "file") << "x";
  PendingDeletions<int> book;
  book.begin("e", 1, root / "empty");
  book.begin("k", 1, root / "kept");
  book.finish("e", 1);
  book.finish("k", 1);
  EXPECT_FALSE(fs::exists(root / "empty"));
  EXPECT_TRUE(fs::exists(root / "kept" / "file"));
}

TEST(PendingDeletions, AWaiterWakesWhenTheLastDeletionIsConfirmed) {
  PendingDeletions<int> book;
  const std::string hash(40, 'c');
  book.begin(hash, 1, fs::path());
  book.begin(hash, 2, fs::path());
  bool settled = false;
  std::thread waiter([&] { settled = book.wait_settled(hash, Clock::now() + 30s); });
  book.finish(hash, 1);
  book.finish(hash, 2);
  waiter.join();
  EXPECT_TRUE(settled);
}

}  // namespace
}  // namespace vorla::torrent
