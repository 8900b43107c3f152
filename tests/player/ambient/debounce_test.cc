// The debounce thread's body against a fake clock: which dims it sets, in
// which order, and when it gives up.
#include "player/ambient/debounce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/ambient/fade.h"

namespace vorla::ambient {
namespace {

using namespace std::chrono_literals;

class FakeHost : public DebounceHost {
 public:
  // Resizes at these times (ms since start; the first one started the thread).
  explicit FakeHost(std::vector<int> resizes_ms, int dims_before_failure = 1 << 30)
      : resizes_(std::move(resizes_ms)), dims_left_(dims_before_failure) {}

  Clock::time_point now() override { return start_ + elapsed_; }
  Clock::time_point last_resize() override {
    Clock::duration last{};
    for (int r : resizes_)
      if (std::chrono::milliseconds(r) <= elapsed_) last = std::chrono::milliseconds(r);
    return start_ + last;
  }
  void sleep_for(Clock::duration d) override { elapsed_ += d; }
  bool set_dim(double dim) override {
    if (dims_left_-- <= 0) return false;
    dims.push_back(dim_text(dim));
    return true;
  }
  void log(std::string_view line) override { logs.emplace_back(line); }

  std::vector<std::string> dims, logs;

 private:
  Clock::time_point start_{std::chrono::hours(1)};
  Clock::duration elapsed_{};
  std::vector<int> resizes_;
  int dims_left_;
};

const std::vector<std::string> kFade = {"0.440", "0.559", "0.660", "0.745", "0.814",
                                        "0.869", "0.912", "0.945", "0.968", "0.984",
                                        "0.993", "0.998", "1.000", "1.000"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Debounce, OneResizeDimsSettlesAndFadesBack) {
  FakeHost host({0});
  run_debounce(host);
  EXPECT_EQ(host.dims, concat({{"0.300"}, kFade}));
  // 200 ms settle, then 14 steps of 20 ms.
  EXPECT_EQ(host.logs, (std::vector<std::string>{
                           "ambient: resize, continuation dimmed",
                           "ambient: resize settled, continuation back after 480 ms"}));
}

TEST(Debounce, ResizesDuringTheSettleOnlyPostponeTheFade) {
  FakeHost host({0, 60, 130});
  run_debounce(host);
  EXPECT_EQ(host.dims, concat({{"0.300"}, kFade}));
  // Quiet from 130 ms: the settle ends at the first look at or after 330 ms.
  EXPECT_EQ(host.logs.back(), "ambient: resize settled, continuation back after 630 ms");
}

TEST(Debounce, AResizeDuringTheFadeDimsAgainAndRestarts) {
  // Fade steps at 220 and 240 ms; the resize at 250 ms is seen at 260 ms;
  // quiet again at 460 ms (the first look at least 200 ms after it), fade to 740 ms.
  FakeHost host({0, 250});
  run_debounce(host);
  EXPECT_EQ(host.dims, concat({{"0.300", "0.440", "0.559", "0.300"}, kFade}));
  EXPECT_EQ(host.logs.size(), 2u);
  EXPECT_EQ(host.logs.back(), "ambient: resize settled, continuation back after 740 ms");
}

TEST(Debounce, EndsQuietlyWhenThePlayerIsGone) {
  struct Case {
    int dims_before_failure;
    std::vector<std::string> dims;
  } cases[] = {
      {0, {}},                                 // gone before the dimming
      {3, {"0.300", "0.440", "0.559"}},        // gone during the fade
  };
  for (const Case& c : cases) {
    FakeHost host({0}, c.dims_before_failure);
    run_debounce(host);
    EXPECT_EQ(host.dims, c.dims);
    ASSERT_EQ(host.logs.size(), 2u);
    EXPECT_EQ(host.logs.front(), "ambient: resize, continuation dimmed");
    EXPECT_TRUE(host.logs.back().starts_with("ambient: resize settled, continuation back after "));
  }
}

}  // namespace
}  // namespace vorla::ambient
