/*
 * Checks that a pool covers each index of a loop once, names its threads and keeps to the number
 * of lanes asked for. The calling thread is a lane too, so three workers make four lanes. Names
 * and context switches are read from /proc/self/task, which ties these checks to Linux. Workers
 * are recognised there by name alone, so the tests use different pool names.
 */
#include "player/ambient/worker_pool.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorla::ambient {
namespace {

TEST(WorkerPool, EveryIndexRunsExactlyOnce) {
  for (int workers : {0, 1, 3}) {
    WorkerPool pool(workers, "pooltest");
    EXPECT_EQ(pool.lanes(), workers + 1);
    for (int n : {0, 1, 2, 5, 97, 1080}) {
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n));
      for (int round = 0; round < 20; ++round)
        pool.parallel_for(n, [&](int b, int e) {
          ASSERT_LE(0, b);
          // Chunks are never empty, so with n = 0 the body must not run at all.
          ASSERT_LT(b, e);
          ASSERT_LE(e, n);
          for (int i = b; i < e; ++i) hits[std::size_t(i)].fetch_add(1);
        });
      // Read right after the last parallel_for returned, so a full count also shows that the call
      // waits for its workers.
      for (int i = 0; i < n; ++i) ASSERT_EQ(hits[std::size_t(i)].load(), 20) << workers << " " << n;
    }
  }
}

// A thread that ends while the directory is being read shows up as an empty name.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(WorkerPool, ThreadsCarryThePoolName) {
  WorkerPool pool(2, "namedpool");
  // The threads name themselves as they start; wait for that, not for time.
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i) {
    names = thread_names();
    if (names.count("namedpool-0") && names.count("namedpool-1")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(names.count("namedpool-0"));
  EXPECT_TRUE(names.count("namedpool-1"));
}

// Context switches the pool's workers have made: a worker only makes them
// when it is woken or blocks.
long worker_switches(const std::string& prefix) {
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (name.rfind(prefix, 0) != 0) continue;
    // Matching at the start of the line keeps nonvoluntary_ctxt_switches out of the sum. The label
    // is 24 characters long, and stol skips the white space after it.
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  closedir(dir);
  return total;
}

TEST(WorkerPool, ALoopLimitedToItsCallerWakesNoWorker) {
  WorkerPool pool(3, "onelane");
  while (thread_names().count("onelane-2") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pool.parallel_for(64, [](int, int) {});  // every worker has gone to sleep once
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Taken while the workers sleep: if a loop below woke one, it would block again and raise its
  // count.
  const long before = worker_switches("onelane");
  const auto caller = std::this_thread::get_id();
  // A plain int is enough, because the body runs on the calling thread only.
  int covered = 0;
  for (int round = 0; round < 200; ++round)
    pool.parallel_for(64, [&](int b, int e) {
      ASSERT_EQ(std::this_thread::get_id(), caller);
      covered += e - b;
    }, 1);
  EXPECT_EQ(covered, 200 * 64);
  EXPECT_EQ(worker_switches("onelane"), before);
}

TEST(WorkerPool, ALoopRunsOnAtMostTheLanesItAsksFor) {
  WorkerPool pool(3, "somelanes");
  for (int lanes : {2, 3, 4, 9}) {
    SCOPED_TRACE(lanes);
    std::set<std::thread::id> seen_overall;
    for (int round = 0; round < 30; ++round) {
      std::mutex mutex;
      std::set<std::thread::id> seen;
      std::vector<std::atomic<int>> hits(40);
      pool.parallel_for(40, [&](int b, int e) {
        {
          std::lock_guard lock(mutex);
          seen.insert(std::this_thread::get_id());
        }
        for (int i = b; i < e; ++i) hits[std::size_t(i)].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }, lanes);
      for (auto& h : hits) ASSERT_EQ(h.load(), 1);
      ASSERT_LE(int(seen.size()), std::min(lanes, pool.lanes()));
      // Gathered over all rounds, since the caller may finish a single round before a worker
      // wakes.
      seen_overall.insert(seen.begin(), seen.end());
    }
    // Slow chunks leave time for the woken workers to take some.
    EXPECT_GT(seen_overall.size(), 1u);
  }
}

TEST(WorkerPool, LanesFollowTheWorkUpToThePool) {
  // The work is divided by per_lane, rounded up and held between 1 and the pool's four lanes: 101
  // / 100 gives 2, 10000 / 100 gives 4. A per_lane of 0 gives all lanes instead of a division by
  // zero.
  WorkerPool pool(3, "lanesfor");
  struct Case {
    std::size_t work, per_lane;
    int lanes;
  } cases[] = {{0, 100, 1}, {1, 100, 1}, {100, 100, 1}, {101, 100, 2}, {350, 100, 4}, {10'000, 100, 4}, {5, 0, 4}};
  for (const Case& c : cases) EXPECT_EQ(pool.lanes_for(c.work, c.per_lane), c.lanes) << c.work << "/" << c.per_lane;
  WorkerPool alone(0, "lanesalone");
  EXPECT_EQ(alone.lanes_for(10'000, 100), 1);
}

}  // namespace
}  // namespace vorla::ambient
