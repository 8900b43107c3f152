// Cases with known outcomes, which the harness test runs through ctest with
// the properties that every test of the project gets.
#include <gtest/gtest.h>

#include "optional_capability.h"

namespace {

struct SetUpFails : ::testing::Test {
  static void SetUpTestSuite() { FAIL() << "failed to initialise GTK: no display"; }
};
TEST_F(SetUpFails, Case) { SUCCEED(); }

TEST(OptionalSkip, Case) { SKIP_FOR_OPTIONAL_CAPABILITY() << "no small disk for this test"; }

TEST(PlainSkip, Case) { GTEST_SKIP() << "the application could not be built"; }

TEST(Passes, Case) { SUCCEED(); }

TEST(Fails, Case) { ADD_FAILURE() << "a plain failure"; }

}  // namespace
