// Programs the host starts, the browser for a web page and the new
// executable after an update, begin as if started from a terminal: no
// signal blocked or ignored, and the open-file limit the host was started
// with, not the one it raised for itself.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "host_process.h"
#include "stand_in.h"
#include "temp_dir.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Host;
using testing_support::HostOptions;

// This process's soft open-file limit lowered below the hard one, as a
// login shell hands it on, for as long as it lives; the host inherits it.
class LowerOpenFileLimit {
 public:
  explicit LowerOpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);
    soft_ = low.rlim_cur;
  }
  ~LowerOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t soft() const { return soft_; }

 private:
  rlimit saved_{};
  rlim_t soft_ = 0;
};

class StartedProgram : public ::testing::TestWithParam<testing_support::StarterCase> {};

TEST_P(StartedProgram, BeginsWithNoSignalBlockedOrIgnoredAndTheUsersOpenFileLimit) {
  const auto& c = GetParam();
  vorla::testing::TempDir dir;
  const fs::path record = dir / "started.txt";
  // The stand-in's own blocked and ignored signals and its open-file limit.
  const std::string stand_in = testing_support::record_command(
      "grep -h -E '^(SigBlk|SigIgn):|^Max open files' /proc/$$/status /proc/$$/limits", record);
  LowerOpenFileLimit limit(1000);
  HostOptions options;
  testing_support::place_stand_in(c.starter, dir.path(), stand_in, options);
  Host host(options);
  testing_support::start_stand_in(c.starter, host, stand_in);
  if (HasFatalFailure()) return;

  auto seen = testing_support::wait_for_file(record, 30s);
  ASSERT_TRUE(seen) << "the stand-in never ran\n" << host.log();
  EXPECT_NE(seen->find("SigBlk:\t0000000000000000\n"), std::string::npos) << *seen;
  EXPECT_NE(seen->find("SigIgn:\t0000000000000000\n"), std::string::npos) << *seen;
  std::istringstream files(seen->substr(std::min(seen->find("Max open files") + 14, seen->size())));
  std::string soft;
  files >> soft;
  EXPECT_EQ(soft, std::to_string(limit.soft())) << *seen;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartedProgram, ::testing::ValuesIn(testing_support::kStarters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla
