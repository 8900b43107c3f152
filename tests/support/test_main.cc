// The main of every test binary. ctest runs each case in a process of its
// own and counts exit code 77 as a skip. googletest itself reports the cases
// of a suite whose set-up failed as skipped, and a case may skip for a
// reason the test command should have provided: both are failures here. A
// case counts as skipped only when it skipped for an optional capability of
// the machine and nothing failed; its reason goes to the output, where
// scripts/test finds it.
//
// Each test process also gets folders of its own for HOME and the XDG
// folder variables: those of the environment are the user's, shared by
// every test of the run and by whatever else the user runs, and GLib,
// WebKit (storage and caches), Mesa and fontconfig write there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "optional_capability.h"

namespace {

// The text of the skip recorded for a case, if it skipped.
std::string skip_message(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const auto& part = result.GetTestPartResult(i);
    if (part.skipped()) return part.message();
  }
  return {};
}

// HOME and the XDG folders in a fresh temporary folder while it lives;
// set before any thread starts or any library reads them.
class OwnFolders {
 public:
  OwnFolders() {
    std::string name = (std::filesystem::temp_directory_path() / "vorla-home-XXXXXX").string();
    if (!::mkdtemp(name.data())) {
      std::perror("vorla-test: mkdtemp");
      std::exit(1);
    }
    root_ = name;
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", root_},
        {"XDG_CONFIG_HOME", root_ / ".config"},
        {"XDG_CACHE_HOME", root_ / ".cache"},
        {"XDG_DATA_HOME", root_ / ".local" / "share"},
        {"XDG_STATE_HOME", root_ / ".local" / "state"},
        {"XDG_RUNTIME_DIR", root_ / "run"}};
    for (const auto& [variable, folder] : folders) ::setenv(variable, folder.c_str(), 1);
  }
  ~OwnFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  OwnFolders(const OwnFolders&) = delete;
  OwnFolders& operator=(const OwnFolders&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  static OwnFolders folders;
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed != 0) return failed;

  const std::string prefix = vorla::testing::kOptionalCapabilityMissing;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  std::vector<std::string> optional, unexplained;
  bool ran = false;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      if (!info.should_run()) continue;
      const testing::TestResult& result = *info.result();
      if (!result.Skipped()) {
        ran = true;
        continue;
      }
      std::string name = std::string(info.test_suite_name()) + "." + info.name();
      std::string message = skip_message(result);
      auto at = message.find(prefix);
      if (at == std::string::npos) {
        unexplained.push_back(name + ": " + message);
      } else {
        optional.push_back(name + ": " + message.substr(at + prefix.size()));
      }
    }
  }
  for (const auto& line : unexplained)
    std::printf("vorla-test: skipped without an optional capability missing, which is a failure: %s\n",
                line.c_str());
  if (!unexplained.empty()) return 1;
  if (ran || optional.empty()) return 0;
  for (const auto& line : optional) std::printf("vorla-test: skipped for an optional capability: %s\n", line.c_str());
  return 77;
}
