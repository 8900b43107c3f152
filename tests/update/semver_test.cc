#include "shell/update/semver.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace vorla::update {
namespace {

struct OfferCase {
  const char* release;
  const char* running;
  bool offered;
};

class OfferTest : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferTest, ReleaseIsOfferedOnlyWhenNewer) {
  const auto& c = GetParam();
  EXPECT_EQ(is_offered(c.release, c.running), c.offered) << c.release << " vs " << c.running;
}

INSTANTIATE_TEST_SUITE_P(
    Order, OfferTest,
    ::testing::Values(OfferCase{"0.1.38", "0.1.38", false},          // equal
                      OfferCase{"0.1.39", "0.1.38", true},           // patch newer
                      OfferCase{"0.1.37", "0.1.38", false},          // older
                      OfferCase{"0.1.38-rc.1", "0.1.38", false},     // pre-release ranks lower
                      OfferCase{"0.1.38", "0.1.38-rc.1", true},      // the release itself ranks higher
                      OfferCase{"0.1.38+2", "0.1.38", true},         // the build part counts
                      OfferCase{"0.1.38", "0.1.38+2", false},        // no build ranks below any
                      OfferCase{"1.10.0", "1.9.0", true},            // numeric, not textual
                      OfferCase{"1.9.0", "1.10.0", false},
                      OfferCase{"v0.1.39", "0.1.38", false},         // no "v" prefix
                      OfferCase{"0.1", "0.1.38", false},             // two parts do not parse
                      OfferCase{"0.1.39 ", "0.1.38", false},         // no white space
                      OfferCase{"01.1.39", "0.1.38", false},         // no leading zeros
                      OfferCase{"0.1.39", "not a version", true},    // only the running one fails
                      OfferCase{"garbage", "also garbage", false},   // neither parses
                      OfferCase{"1.0.0-alpha.10", "1.0.0-alpha.9", true},   // numeric identifiers by value
                      OfferCase{"1.0.0-alpha.beta", "1.0.0-alpha.1", true}, // alphanumeric above numeric
                      OfferCase{"1.0.0-alpha.1", "1.0.0-alpha", true},      // longer list higher
                      OfferCase{"1.0.0-beta", "1.0.0-alpha", true},         // ASCII order
                      OfferCase{"1.0.0+010", "1.0.0+10", true},             // equal value: more digits higher
                      OfferCase{"1.0.0+10", "1.0.0+9", true},
                      OfferCase{"1.0.0+a", "1.0.0+99", true},
                      OfferCase{"1.0.0-01", "0.0.1", false}),               // leading zero in pre-release
    [](const auto& info) {
      return testing::case_name(info.index, std::string(info.param.release) + " vs " + info.param.running);
    });

TEST(SemverTest, ParsesEveryPart) {
  auto v = parse_semver("1.2.3-rc.1+build.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
}

TEST(SemverTest, RejectsMalformedTexts) {
  for (const char* text : {"", "1", "1.2.3.4", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-a_b", "-1.2.3", "1.2.x",
                           "18446744073709551616.0.0", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
}

}  // namespace
}  // namespace vorla::update
