// Main-window resizes on a real player: the surface is fitted, and while the
// continuation is installed one debounce thread per burst dims it and fades
// it back. The thread runs on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <condition_variable>

#include "picture_media.h"
#include "player/ambient/debounce_thread.h"
#include "player/ambient/fade.h"
#include "player/instance_rule.h"
#include "player/window/main_window_resize.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using namespace std::chrono_literals;
using testing::picture_media;

// Virtual time: sleepers wait until the test moves the clock past their
// wake-up time.
class ManualClock final : public DebounceClock {
 public:
  Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(Clock::duration d) override {
    std::unique_lock lock(mutex_);
    wake_at_ = now_ + d;
    ++sleeps_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ || now_ >= wake_at_; });
  }
  // Virtual milliseconds since the start.
  long elapsed_ms() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  void advance_to(long ms) {
    std::lock_guard lock(mutex_);
    now_ = start_ + std::chrono::milliseconds(ms);
    cv_.notify_all();
  }
  // Waits until a sleeper has gone to sleep since the last call, or `ended`
  // holds; returns the sleeper's wake-up time (ms), or none once ended.
  std::optional<long> next_wake(const std::function<bool()>& ended) {
    std::unique_lock lock(mutex_);
    for (int i = 0; i < 2000; ++i) {
      if (sleeps_ > seen_) {
        seen_ = sleeps_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(wake_at_ - start_).count();
      }
      if (ended()) return std::nullopt;
      cv_.wait_for(lock, 10ms);
    }
    ADD_FAILURE() << "the debounce thread neither slept nor ended";
    return std::nullopt;
  }
  // Lets every sleeper go for good (a failed test must not leave one).
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const Clock::time_point start_{std::chrono::hours(1)};
  Clock::time_point now_ = start_;
  Clock::time_point wake_at_{};
  std::uint64_t sleeps_ = 0, seen_ = 0;
  bool released_ = false;
};

struct AmbientResize : testing::PlayerFixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<player::AmbientResize> resize;
  std::shared_ptr<ambient::AmbientControl> control;
  std::mutex dims_mutex;
  std::vector<std::string> dims;  // every dim handed to the continuation

  void TearDown() override {
    clock->release();
    if (resize) testing::eventually([&] { return !resize->running.load(); });
    PlayerFixture::TearDown();
  }

  void load_extended() {
    ASSERT_TRUE(load(picture_media().two_colours.string()));
    ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
    ASSERT_TRUE(with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<void> {
      resize = inst.ambient.resize;
      control = inst.ambient.control;
      return {};
    }));
    control->on_change([this] {
      std::lock_guard lock(dims_mutex);
      dims.push_back(ambient::dim_text(control->snapshot().params.dim));
    });
  }
  bool running() { return resize->running.load(); }
  std::vector<std::string> dims_so_far() {
    std::lock_guard lock(dims_mutex);
    return dims;
  }
  // Runs the thread to its end, resizing at the given virtual times (ms).
  void run_with_resizes(std::vector<long> resizes) {
    std::size_t next = 0;
    while (auto wake = clock->next_wake([&] { return !running(); })) {
      for (; next < resizes.size() && resizes[next] <= *wake; ++next) {
        clock->advance_to(resizes[next]);
        on_main_window_resized(player, clock);
      }
      clock->advance_to(*wake);
    }
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

const std::vector<std::string> kFade = {"0.440", "0.559", "0.660", "0.745", "0.814", "0.869", "0.912",
                                        "0.945", "0.968", "0.984", "0.993", "0.998", "1.000", "1.000"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(AmbientResize, ABurstStartsOneThreadThatDimsSettlesAndFadesBack) {
  load_extended();
  testing::LogCapture log;
  on_main_window_resized(player, clock);
  EXPECT_TRUE(running());
  // Resizes during the settle and one during the fade (after two steps).
  run_with_resizes({10, 130, 400});
  EXPECT_FALSE(running());
  EXPECT_EQ(dims_so_far(), join({"0.300", "0.440", "0.559", "0.300"}, kFade));
  std::string text = log.text();
  EXPECT_EQ(count(text, "ambient: resize, continuation dimmed"), 1) << text;
  // Quiet from 350 ms (the first look 200 ms after 130): fade steps at 370
  // and 390; the resize at 400 is seen at 410, quiet again at 610, faded
  // back at 890.
  EXPECT_EQ(count(text, "ambient: resize settled, continuation back after 890 ms"), 1) << text;
  EXPECT_DOUBLE_EQ(control->snapshot().params.dim, 1.0);
  EXPECT_EQ(parent.last->fits.load(), 5);  // once at creation, then per resize

  // The next burst gets a thread of its own.
  on_main_window_resized(player, clock);
  EXPECT_TRUE(running());
  run_with_resizes({});
  EXPECT_EQ(count(log.text(), "ambient: resize, continuation dimmed"), 2);
}

TEST_F(AmbientResize, DestroyingThePlayerMidFadeEndsTheThreadWithItsClosingLine) {
  load_extended();
  testing::LogCapture log;
  on_main_window_resized(player, clock);
  // Settle (8 looks of 25 ms), then three fade steps.
  for (int i = 0; i < 11; ++i) {
    auto wake = clock->next_wake([&] { return !running(); });
    ASSERT_TRUE(wake);
    clock->advance_to(*wake);
  }
  ASSERT_TRUE(clock->next_wake([&] { return !running(); }));
  ASSERT_TRUE(player.destroy_with(*host));
  clock->advance_to(clock->elapsed_ms() + 20);
  EXPECT_TRUE(testing::eventually([&] { return !running(); }));
  EXPECT_EQ(dims_so_far(), (std::vector<std::string>{"0.300", "0.440", "0.559", "0.660"}));
  EXPECT_NE(log.text().find("ambient: resize settled, continuation back after 280 ms"), std::string::npos)
      << log.text();
}

TEST_F(AmbientResize, WithoutTheContinuationAResizeOnlyFitsTheSurface) {
  // Before any load: nothing to fit, nothing else.
  on_main_window_resized(player, clock);
  ASSERT_TRUE(load(picture_media().two_colours.string()));
  std::shared_ptr<player::AmbientResize> state;
  ASSERT_TRUE(with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<void> {
    state = inst.ambient.resize;
    return {};
  }));
  testing::LogCapture log;
  for (const char* mode : {"off", "blur"}) {
    ASSERT_TRUE(player_set_ambient(player, mode, std::nullopt));
    on_main_window_resized(player, clock);
    EXPECT_FALSE(state->running.load()) << mode;
  }
  EXPECT_EQ(parent.last->fits.load(), 3);  // once at creation, then per resize
  EXPECT_EQ(log.text().find("ambient:"), std::string::npos) << log.text();
}

TEST_F(AmbientResize, ABusyOrDamagedInstanceLockSkipsTheAmbientStepsButNotTheFit) {
  load_extended();
  int fits = parent.last->fits.load();
  {
    auto held = player.instance.lock();
    on_main_window_resized(player, clock);
  }
  // A holder that failed while holding the lock leaves it damaged.
  try {
    auto held = player.instance.lock();
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  on_main_window_resized(player, clock);
  EXPECT_EQ(parent.last->fits.load(), fits + 2);
  EXPECT_FALSE(running());
  EXPECT_TRUE(dims_so_far().empty());
}

}  // namespace
}  // namespace vorla::player
