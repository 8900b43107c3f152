#include "player/ambient/worker_pool.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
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
          ASSERT_LT(b, e);
          ASSERT_LE(e, n);
          for (int i = b; i < e; ++i) hits[std::size_t(i)].fetch_add(1);
        });
      for (int i = 0; i < n; ++i) ASSERT_EQ(hits[std::size_t(i)].load(), 20) << workers << " " << n;
    }
  }
}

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

}  // namespace
}  // namespace vorla::ambient
