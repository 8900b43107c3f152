// Programs the host starts, the browser for a web page and the new
// executable after an update, begin as if started from a terminal: no
// signal blocked or ignored, and the open-file limit the host was started
// with, not the one it raised for itself.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "host_process.h"
#include "temp_dir.h"
#include "time_factor.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Host;
using testing_support::HostOptions;

// A shell script that writes its blocked and ignored signals and its
// open-file limit to `record`, then ends.
void write_stand_in(const fs::path& script, const fs::path& record) {
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\n"
                        << "grep -E '^(SigBlk|SigIgn):' /proc/$$/status > '" << record.string() << ".tmp'\n"
                        << "grep '^Max open files' /proc/$$/limits >> '" << record.string() << ".tmp'\n"
                        << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::optional<std::string> wait_for_file(const fs::path& file, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + vorla::testing::scaled(timeout);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
  return vorla::testing::read_file(file);
}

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

enum class Starter { Browser, Restart };
struct StarterCase {
  const char* name;
  Starter starter;
};

void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

class StartedProgram : public ::testing::TestWithParam<StarterCase> {};

TEST_P(StartedProgram, BeginsWithNoSignalBlockedOrIgnoredAndTheUsersOpenFileLimit) {
  const auto& c = GetParam();
  vorla::testing::TempDir dir;
  const fs::path record = dir / "started.txt";
  LowerOpenFileLimit limit(1000);
  HostOptions options;
  if (c.starter == Starter::Browser) {
    write_stand_in(dir / "bin" / "xdg-open", record);
    const char* path = std::getenv("PATH");
    options.env["PATH"] = (dir / "bin").string() + ':' + (path ? path : "/usr/bin:/bin");
  } else {
    // Applying writes beside the executable: a copy in a folder of its own.
    fs::create_directories(dir / "app");
    options.executable = dir / "app" / "vorla";
    fs::copy_file(testing_support::host_executable(), options.executable);
  }
  Host host(options);
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();

  if (c.starter == Starter::Browser) {
    host.eval_and_log("url", "__WEFT__.core.invoke('open_url', {url: 'https://example.test/'})");
    ASSERT_TRUE(host.wait_for_log("ui: url: {\"ok\":null}")) << host.log();
  } else {
    auto staging = host.dir() / "local" / "app.vorla.desktop" / "update";
    write_stand_in(staging / "files" / "vorla", record);
    std::ofstream(staging / "version") << "0.1.39";
    host.eval_and_log("apply", "__WEFT__.core.invoke('update_apply')");
    ASSERT_EQ(host.wait_exit(30s), 0) << host.log();
  }

  auto seen = wait_for_file(record, 30s);
  ASSERT_TRUE(seen) << "the stand-in never ran\n" << host.log();
  EXPECT_NE(seen->find("SigBlk:\t0000000000000000\n"), std::string::npos) << *seen;
  EXPECT_NE(seen->find("SigIgn:\t0000000000000000\n"), std::string::npos) << *seen;
  const std::string files = seen->substr(std::min(seen->find("Max open files"), seen->size()));
  std::istringstream words(files.substr(std::string("Max open files").size()));
  std::string soft;
  words >> soft;
  EXPECT_EQ(soft, std::to_string(limit.soft())) << *seen;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartedProgram,
                         ::testing::Values(StarterCase{"BrowserForAPage", Starter::Browser},
                                           StarterCase{"RestartAfterAnUpdate", Starter::Restart}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla
