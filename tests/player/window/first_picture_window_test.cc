// Loads one after another in the real host's window (private Xvfb), on the
// software and the OpenGL surface, red and blue files in turn: a load
// blanks the window until the new file's first picture, and once that
// picture has shown, the window shows it, never black, until the next
// load. One point of the window is read about once a millisecond, so a
// black frame of a few milliseconds is seen. The page runs an animation
// the whole time, as a front end's spinner does while a file loads: the
// toolkit then draws the window again and again while the pictures come.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proto_window.h"
#include "screen_point.h"
#include "time_factor.h"

namespace vorla {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ProtoWindow;
using testing_support::ScreenPoint;

bool is_red(unsigned c) { return testing_support::red({int(c >> 16), int(c >> 8 & 0xff), int(c & 0xff)}); }
bool is_blue(unsigned c) { return testing_support::blue({int(c >> 16), int(c >> 8 & 0xff), int(c & 0xff)}); }
bool is_black(unsigned c) { return testing_support::black({int(c >> 16), int(c >> 8 & 0xff), int(c & 0xff)}); }

// The control lines of one kind of load of `file`.
struct LoadKind {
  const char* name;
  std::vector<std::string> (*lines)(const std::string& file);
};

const LoadKind kLoadKinds[] = {
    {"a local file", [](const std::string& file) { return std::vector<std::string>{"load " + file}; }},
    {"while paused",
     [](const std::string& file) { return std::vector<std::string>{"pause", "sleep 100", "load " + file}; }},
    {"with a seek at once",
     [](const std::string& file) { return std::vector<std::string>{"load " + file, "seek 3"}; }},
};

constexpr int kLoads = 60;

// A square that turns for ever at the window's left edge, away from the
// point that is read.
constexpr const char* kSpinner =
    "js (() => { const k = document.createElement('style');"
    " k.textContent = '@keyframes vl-turn { to { transform: rotate(360deg) } }';"
    " document.head.append(k); const s = document.createElement('div');"
    " s.style.cssText = 'position:fixed;left:10px;top:40%;width:30px;height:30px;background:#ccc;"
    "animation:vl-turn 0.7s linear infinite'; document.body.append(s); })()";

// What one load showed at the point once its file's picture was there.
struct Seen {
  bool shown = false;        // the file's colour came
  int black_after = 0;       // reads of black after it
  std::string sequence;      // the colours read after it, runs collapsed
};

class FirstPictureWindow : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::make_solid_video(host_.dir() / "red.mp4", "red", "320x180", 20)) << "ffmpeg failed";
    ASSERT_TRUE(testing_support::make_solid_video(host_.dir() / "blue.mp4", "blue", "320x180", 20))
        << "ffmpeg failed";
    ASSERT_NO_FATAL_FAILURE(window_.open());
    host_.eval_and_log("spinning", "1");
    host_.send({kSpinner});
    ASSERT_TRUE(host_.wait_for_log("ui: spinning: ")) << host_.log();
  }

  // Reads the point from the load's start until its file's colour has
  // shown and a while after.
  Seen watch(const ScreenPoint& point, bool (*colour)(unsigned)) {
    Seen seen;
    auto give_up = Clock::now() + testing::scaled(std::chrono::seconds(20));
    Clock::time_point stop{};
    char last = 0;
    while (seen.shown ? Clock::now() < stop : Clock::now() < give_up) {
      auto c = point.read();
      if (!c) continue;
      if (!seen.shown && colour(*c)) {
        seen.shown = true;
        stop = Clock::now() + std::chrono::milliseconds(400);
      }
      if (seen.shown) {
        char mark = colour(*c) ? '+' : is_black(*c) ? 'k' : '?';
        if (mark == 'k') ++seen.black_after;
        if (mark != last) seen.sequence += mark;
        last = mark;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(900));
    }
    return seen;
  }

  ProtoWindow window_{GetParam()};
  testing_support::Host& host_ = window_.host();
};

TEST_P(FirstPictureWindow, ShowsNoBlackAfterTheNewFilesFirstPicture) {
  auto [x, y] = window_.centre_on_screen();
  ScreenPoint point(host_.display(), x, y);
  ASSERT_TRUE(point.usable()) << "the screen cannot be read at " << x << "," << y;
  std::ostringstream blacks;
  int loads_with_black = 0;
  for (int i = 0; i < kLoads; ++i) {
    const LoadKind& kind = kLoadKinds[i % std::size(kLoadKinds)];
    const bool red = i % 2 == 0;
    host_.send(kind.lines((host_.dir() / (red ? "red.mp4" : "blue.mp4")).string()));
    Seen seen = watch(point, red ? is_red : is_blue);
    ASSERT_TRUE(seen.shown) << "load " << i << " (" << kind.name << ") never showed its picture\n" << host_.log();
    if (seen.black_after > 0) {
      ++loads_with_black;
      blacks << "load " << i << " (" << kind.name << "): " << seen.black_after
             << " reads of black after its first picture, reads +=picture k=black ?=other: " << seen.sequence << "\n";
    }
  }
  EXPECT_EQ(loads_with_black, 0) << blacks.str();
}

INSTANTIATE_TEST_SUITE_P(Surfaces, FirstPictureWindow, ::testing::Values("software", "gl"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorla
