// What ctest makes of a case that skipped: a skip counts only when the case
// skipped for an optional capability of the machine. A suite whose set-up
// failed, and a skip for anything else, fail.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "temp_dir.h"

namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// One probe case, run by ctest under the project's test properties, in a
// probe project of this case's own: ctest lists the probe's cases into the
// project's folder before it reads them, and writes its logs there.
// "--no-tests=error": a run that found no case is no outcome of the case.
Outcome ctest_case(const std::string& name) {
  vorla::testing::TempDir project;
  const std::string dir = project.path().string();
  vorla::testing::write_file(project / "CTestTestfile.cmake",
                             "set(probe_project [==[" + dir + "]==])\ninclude([==[" PROBE_CTEST_FILE "]==])\n");
  return run("ctest --no-tests=error --test-dir '" + dir + "' -R '^probe\\." + name + "\\.Case$'");
}

struct Expected {
  const char* name;
  bool passes;  // ctest's exit code is 0
  bool skipped;
};

class SkipRules : public ::testing::TestWithParam<Expected> {};

TEST_P(SkipRules, CtestCountsOnlyAnOptionalCapabilityAsASkip) {
  const Expected& c = GetParam();
  Outcome out = ctest_case(c.name);
  // ctest ran the one case asked for: its line, "1/1 Test  #4: probe.Passes.Case ...".
  const std::regex ran("\\b1/1 Test +#[0-9]+: probe\\." + std::string(c.name) + "\\.Case ");
  ASSERT_TRUE(std::regex_search(out.output, ran)) << "the probe's case did not run:\n" << out.output;
  EXPECT_EQ(out.exit_code == 0, c.passes) << out.output;
  EXPECT_EQ(out.output.find("(Skipped)") != std::string::npos, c.skipped) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipRules,
                         ::testing::Values(Expected{"SetUpFails", false, false},
                                           Expected{"PlainSkip", false, false},
                                           Expected{"Fails", false, false},
                                           Expected{"OptionalSkip", true, true},
                                           Expected{"Passes", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reason reaches the output, where scripts/test lists it.
TEST(SkipRules, AnOptionalSkipNamesItsCaseAndReason) {
  Outcome out = run("'" PROBE_EXE "' --gtest_filter=OptionalSkip.Case");
  EXPECT_EQ(out.exit_code, 77) << out.output;
  EXPECT_NE(out.output.find("vorla-test: skipped for an optional capability: OptionalSkip.Case: no small disk for "
                            "this test\n"),
            std::string::npos)
      << out.output;
}

}  // namespace
