// When the surface shows libmpv's picture again after loads and failed
// files: each case is a run of what the player, libmpv's events and the
// renderer tell the gate, and whether the surface is blank after it.
#include "player/picture/picture_gate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"

namespace vorla::player {
namespace {

struct GateCase {
  const char* name;
  // "load N" (a load replaces the file of entry N), "refused" (libmpv
  // refused the last load), "opened N", "failed N", "picture" (a new
  // picture is in hand).
  std::vector<std::string> steps;
  bool blank;  // after the steps
};

const GateCase kCases[] = {
    {"nothing loaded shows what libmpv draws", {"picture"}, false},
    {"a load blanks at once", {"load 0"}, true},
    {"a picture before the new file opened is the old file's", {"load 1", "picture"}, true},
    {"the new file's first picture ends the blank", {"load 1", "opened 2", "picture"}, false},
    {"the same file loaded again is a new entry", {"load 1", "picture", "opened 2", "picture"}, false},
    {"opening waits for a picture", {"load 1", "opened 2"}, true},
    {"a replaced load that opens late opens nothing",
     {"load 0", "load 1", "opened 1", "picture"}, true},
    {"the load that replaced a hanging one shows its file",
     {"load 0", "load 1", "opened 1", "opened 2", "picture"}, false},
    {"a refused load leaves the file before showing", {"load 1", "picture", "refused"}, false},
    {"a refused load leaves a failed file's blank", {"failed 1", "load 1", "refused", "picture"}, true},
    {"a failed file blanks until the next file's picture", {"load 0", "opened 1", "picture", "failed 1", "picture"},
     true},
    {"the file after a failed one shows", {"load 0", "opened 1", "failed 1", "load 1", "opened 2", "picture"}, false},
    {"a failure of a replaced file changes nothing",
     {"load 1", "load 2", "opened 3", "picture", "failed 2"}, false},
};

class PictureGateSteps : public ::testing::TestWithParam<GateCase> {};

TEST_P(PictureGateSteps, BlankAfterTheSteps) {
  int redraws = 0;
  PictureGate gate([&] { ++redraws; });
  PictureGate::Hold hold;
  for (const auto& step : GetParam().steps) {
    std::istringstream in(step);
    std::string what;
    std::int64_t entry = 0;
    in >> what >> entry;
    if (what == "load") {
      hold = gate.start_load(entry);
    } else if (what == "refused") {
      gate.cancel_load(hold);
    } else if (what == "opened") {
      gate.file_opened(entry);
    } else if (what == "failed") {
      gate.file_failed(entry);
    } else {
      ASSERT_EQ(what, "picture");
      (void)gate.new_picture();
    }
  }
  EXPECT_EQ(gate.view().blank, GetParam().blank);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureGateSteps, ::testing::ValuesIn(kCases), [](const auto& info) {
  return vorla::testing::case_name(info.index, info.param.name);
});

// A picture taken before a load started is not presented after it.
TEST(PictureGate, APictureTakenBeforeALoadIsNotPresentedAfterIt) {
  int redraws = 0;
  PictureGate gate([&] { ++redraws; });
  auto seen = gate.view();
  ASSERT_FALSE(seen.blank);
  (void)gate.start_load(1);
  EXPECT_EQ(redraws, 1);
  bool presented = false;
  EXPECT_FALSE(gate.present_unless_raised(seen, [&] { presented = true; }));
  EXPECT_FALSE(presented);
  EXPECT_TRUE(gate.raised_since(seen));
  auto now = gate.view();
  EXPECT_TRUE(gate.present_unless_raised(now, [&] { presented = true; }));
  EXPECT_TRUE(presented);
}

}  // namespace
}  // namespace vorla::player
