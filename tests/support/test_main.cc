// The main of every test binary. ctest runs each case in a process of its
// own and counts exit code 77 as a skip. googletest itself reports the cases
// of a suite whose set-up failed as skipped, and a case may skip for a
// reason the test command should have provided: both are failures here. A
// case counts as skipped only when it skipped for an optional capability of
// the machine and nothing failed; its reason goes to the output, where
// scripts/test finds it.
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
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
