// The margins in the real host's window (private Xvfb), on the software and
// the OpenGL surface: a video whose left half is red and right half blue,
// in a window wider than the picture, driven through the control file and
// the page's command bridge.
#include <gtest/gtest.h>


#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "host_process.h"
#include "time_factor.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::Screenshot;
using testing_support::take_screenshot;

// Each case makes its media in the host's own folder.
std::filesystem::path two_colours(const std::filesystem::path& dir) {
  auto path = dir / "two-colours.mp4";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=red:size=160x180:rate=25:duration=60 "
                    "-f lavfi -i color=c=blue:size=160x180:rate=25:duration=60 -filter_complex hstack "
                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + path.string();
  if (std::system(cmd.c_str()) != 0) return {};
  return path;
}

// 640x480 stored in quadrants (top red | green, bottom blue | yellow),
// tagged "rotate=90": shown upright it is 480x640, green | yellow above
// red | blue.
std::filesystem::path rotated(const std::filesystem::path& dir) {
  auto path = dir / "rotated-90.mp4";
  auto plain = dir / "quadrants.mp4";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=red:size=320x240:rate=25:duration=60 "
                    "-f lavfi -i color=c=lime:size=320x240:rate=25:duration=60 "
                    "-f lavfi -i color=c=blue:size=320x240:rate=25:duration=60 "
                    "-f lavfi -i color=c=yellow:size=320x240:rate=25:duration=60 "
                    "-filter_complex '[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack' "
                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + plain.string() +
                    " && ffmpeg -v error -y -i " + plain.string() + " -c copy -metadata:s:v rotate=90 " + path.string();
  if (std::system(cmd.c_str()) != 0) return {};
  return path;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class MarginsWindow : public ::testing::TestWithParam<const char*> {
 protected:
  virtual std::filesystem::path media(const std::filesystem::path& dir) { return two_colours(dir); }
  void SetUp() override {
    media_ = media(host_.dir());
    ASSERT_FALSE(media_.empty()) << "ffmpeg failed";
    host_.send({"size 1280 600", "sleep 300"});
    // The page is up (and listens for the player's state) before the load:
    // it covers the window while it believes the player idle.
    locate_window();
    host_.send({"load " + media_.string(), "sleep 1000"});
    ASSERT_TRUE(host_.wait_for_log("ctl: sleep 1000 -> Ok(())")) << host_.log();
  }

  // The page's position and size on the screen.
  void locate_window() {
    host_.eval_and_log("where", "[screenX, screenY, innerWidth, innerHeight]");
    ASSERT_TRUE(host_.wait_for_log("ui: where: ")) << host_.log();
    std::smatch m;
    std::string log = host_.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(ui: where: \{"ok":\[(\d+),(\d+),(\d+),(\d+)\]\})"))) << log;
    x_ = std::stoi(m[1]), y_ = std::stoi(m[2]), w_ = std::stoi(m[3]), h_ = std::stoi(m[4]);
  }

  void invoke(const std::string& command, const std::string& args) {
    host_.send({"js __WEFT__.core.invoke('" + command + "', " + args + ")"});
  }

  // A screenshot taken once `ok` holds for it (a few tries while frames
  // arrive); the last one otherwise.
  Screenshot screen_where(const std::function<bool(const Screenshot&)>& ok) {
    Screenshot last;
    for (int i = 0; i < 40; ++i) {
      if (auto s = take_screenshot(host_.display(), host_.dir())) {
        last = std::move(*s);
        if (ok(last)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return last;
  }

  // A pixel at window coordinates, on the row at 40 % of the height (clear
  // of the page's title bar and panel).
  Rgb at(const Screenshot& s, int x) const { return at(s, x, h_ * 2 / 5); }
  Rgb at(const Screenshot& s, int x, int y) const {
    int sx = x_ + x, sy = y_ + y;
    if (s.width == 0 || sx < 0 || sx >= s.width || sy >= s.height) return {};
    return {s.at(sx, sy, 0), s.at(sx, sy, 1), s.at(sx, sy, 2)};
  }
  // The 16:9 picture fitted to the window's height.
  int margin() const { return (w_ - h_ * 16 / 9) / 2; }

  std::filesystem::path media_;
  Host host_{testing_support::HostOptions{{}, {{"VORLA_VIDEO_SURFACE", GetParam()}}}};
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

TEST_P(MarginsWindow, ColourModeLeavesTheMarginsBlack) {
  ASSERT_GT(margin(), 40) << w_ << "x" << h_;
  auto s = screen_where([&](const Screenshot& s) { return at(s, margin() + 20).r > 180; });
  EXPECT_GT(at(s, margin() + 20).r, 180);
  EXPECT_GT(at(s, w_ - margin() - 20).b, 180);
  for (int x : {5, margin() / 2, margin() - 5, w_ - margin() + 5, w_ - 5}) {
    Rgb c = at(s, x);
    EXPECT_LT(c.r + c.g + c.b, 30) << "x " << x;
  }
}

TEST_P(MarginsWindow, ExtendContinuesEachEdgeInADarkerShadeThatFadesOutward) {
  int m = margin();
  ASSERT_GT(m, 40) << w_ << "x" << h_;
  invoke("player_set_ambient", "{mode: 'extend'}");
  ASSERT_TRUE(host_.wait_for_log("ambient: extend par 1.0000 (video 320x180)")) << host_.log();
  auto s = screen_where([&](const Screenshot& s) { return at(s, m - 4).r > 100 && at(s, w_ - m + 4).b > 100; });
  struct Side {
    int inside, near, mid, far;
    int Rgb::*own;
  } sides[] = {{m + 20, m - 4, m / 2, 2, &Rgb::r}, {w_ - m - 20, w_ - m + 4, w_ - m / 2, w_ - 3, &Rgb::b}};
  for (const auto& side : sides) {
    Rgb inside = at(s, side.inside), near = at(s, side.near), mid = at(s, side.mid), far = at(s, side.far);
    auto own = [&](Rgb c) { return c.*side.own; };
    auto others = [&](Rgb c) { return c.r + c.g + c.b - own(c); };
    EXPECT_GT(own(inside), 180);
    // The edge's own colour, darker than the picture ...
    EXPECT_GT(own(near), 100) << side.near;
    EXPECT_LT(own(near), own(inside) - 10) << side.near;
    EXPECT_GT(own(near), 3 * others(near)) << side.near;
    EXPECT_GT(own(mid), others(mid)) << side.mid;
    // ... and darker further out.
    EXPECT_GT(own(near), own(mid) + 20) << side.mid;
    EXPECT_GT(own(mid), own(far)) << side.far;
  }
}

TEST_P(MarginsWindow, ExtendShowsThePictureAsColourModeDoes) {
  int m = margin();
  ASSERT_GT(m, 40) << w_ << "x" << h_;
  // The largest difference of any channel across the picture, the red |
  // blue border included, and where it is.
  auto difference = [&](const Screenshot& a, const Screenshot& b) {
    int worst = 0, worst_x = 0;
    for (int x = m + 2; x < w_ - m - 2; ++x) {
      Rgb p = at(a, x), q = at(b, x);
      int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      if (d > worst) worst = d, worst_x = x;
    }
    return std::pair{worst, worst_x};
  };
  constexpr int kSame = 8;
  auto plain = screen_where([&](const Screenshot& s) { return at(s, m + 20).r > 180; });
  ASSERT_GT(at(plain, m + 20).r, 180);
  // Sharpening: a scaler of libmpv's own (and, with OpenGL, a shader that
  // runs when the output is at least the source's size) that the picture
  // shows only when libmpv scales it.
  invoke("player_set_enhance", "{effects: {sharpen: true}}");
  ASSERT_TRUE(host_.wait_for_log("player: enhancements Effects { sharpen: true")) << host_.log();
  // The renderer takes up the enhancement's settings one by one, and the
  // OpenGL one keeps showing the last frame while it builds the shaders:
  // only a frame drawn after the command has answered has them all. The
  // ambient commands wait for it, so both pictures compared are drawn in a
  // mode set after it: extend, then colour again.
  invoke("player_set_ambient", "{mode: 'extend'}");
  ASSERT_TRUE(host_.wait_for_log("ambient: extend par")) << host_.log();
  const std::string extended = "sleep " + std::to_string(vorla::testing::scaled(std::chrono::milliseconds(1000)).count());
  host_.send({extended});
  ASSERT_TRUE(host_.wait_for_log("ctl: " + extended + " -> Ok(())")) << host_.log();
  auto extend = screen_where([&](const Screenshot& s) { return at(s, m - 4).r > 100; });
  ASSERT_GT(at(extend, m - 4).r, 100);
  host_.eval_and_log("colour", "__WEFT__.core.invoke('player_set_ambient', {mode: 'off'})");
  ASSERT_TRUE(host_.wait_for_log("ui: colour: {\"ok\":null}")) << host_.log();
  auto black = [](Rgb c) { return c.r + c.g + c.b < 30; };
  auto colour = screen_where([&](const Screenshot& s) { return black(at(s, m - 4)) && at(s, m + 20).r > 180; });
  ASSERT_TRUE(black(at(colour, m - 4)));
  ASSERT_GT(at(colour, m + 20).r, 180);
  // With OpenGL the sharpening shows, so the comparison below would see a
  // picture that libmpv did not scale.
  if (std::string(GetParam()) == "gl") {
    EXPECT_GT(difference(plain, colour).first, kSame) << "the sharpening does not show";
  }
  // libmpv scaled the picture to its size on the screen in both.
  auto [worst, worst_x] = difference(colour, extend);
  EXPECT_LE(worst, kSame) << "at x " << worst_x << " of " << m << ".." << w_ - m;
}

// Three sizes asked for at once dim the continuation until the window has
// settled, one dimming at a time. They are one burst only when the window
// takes them within the settle time; a loaded machine can spread them, and
// a resize after the fade then dims again, after the first settled.
TEST_P(MarginsWindow, AResizeFitsTheSurfaceAndDimsTheContinuationUntilItSettles) {
  // The window is resized once the command has answered: while it runs it
  // holds the player, and a resize then skips the ambient steps.
  host_.eval_and_log("extend", "__WEFT__.core.invoke('player_set_ambient', {mode: 'extend'})");
  ASSERT_TRUE(host_.wait_for_log("ambient: extend par")) << host_.log();
  ASSERT_TRUE(host_.wait_for_log("ui: extend: ")) << host_.log();
  host_.send({"size 1400 640", "size 1440 660", "size 1500 700", "sleep 1200", "children"});
  ASSERT_TRUE(host_.wait_for_log("ambient: resize settled, continuation back after ")) << host_.log();
  ASSERT_TRUE(host_.wait_for_log("ctl: children -> Ok(())")) << host_.log();
  // The tree is written on the main thread after the line's outcome, and a
  // dimming that began late settles later.
  const std::string dimmed = "ambient: resize, continuation dimmed", settled = "ambient: resize settled";
  std::string log;
  const auto written_by = std::chrono::steady_clock::now() + vorla::testing::scaled(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < written_by) {
    log = host_.log();
    if (log.find("surface: window tree") != log.rfind("surface: window tree") &&
        host_.log_lines_with(dimmed).size() == host_.log_lines_with(settled).size())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Dimmed and settled in turn: a resize while a dimming runs only
  // postpones its fade.
  std::string order;
  for (std::size_t at = log.find("ambient: resize"); at != std::string::npos; at = log.find("ambient: resize", at + 1)) {
    order += log.compare(at, dimmed.size(), dimmed) == 0 ? 'D' : log.compare(at, settled.size(), settled) == 0 ? 'S' : '?';
  }
  EXPECT_TRUE(std::regex_match(order, std::regex("(DS){1,3}"))) << order << "\n" << log;
  // The last window tree shows the surface at the window's new size.
  auto tree = log.rfind("surface: window tree");
  ASSERT_NE(tree, std::string::npos);
  EXPECT_TRUE(std::regex_search(log.substr(tree), std::regex(R"(VorlaVideoSurface 0x[0-9a-f]+ 1500x700 )")))
      << log.substr(tree);
}

TEST_P(MarginsWindow, TheSurfaceIsLoggedAtTheWindowsSizeWhenItIsMade) {
  // The first tree is the one written as the surface is made.
  std::string log = host_.log();
  auto tree = log.find("surface: window tree");
  ASSERT_NE(tree, std::string::npos) << log;
  auto end = log.find("\n[", tree);
  std::string text = log.substr(tree, end == std::string::npos ? std::string::npos : end - tree);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(VorlaVideoSurface 0x[0-9a-f]+ (\d+)x(\d+) )"))) << text;
  EXPECT_EQ(std::stoi(m[1]), w_) << text;
  EXPECT_EQ(std::stoi(m[2]), h_) << text;
}

// A video with a rotation tag in the window: upright and undistorted on
// both surfaces, in colour, blur and extend mode.
class RotatedWindow : public MarginsWindow {
 protected:
  std::filesystem::path media(const std::filesystem::path& dir) override { return rotated(dir); }
  // The upright 3:4 picture fitted to the window's height.
  int left() const { return (w_ - h_ * 3 / 4) / 2; }
  int right() const { return w_ - left(); }
  // The colours at the centres of the four quadrants, 40 % and 70 % down.
  bool upright(const Screenshot& s) const {
    int l = left() + (right() - left()) / 4, r = right() - (right() - left()) / 4;
    int top = h_ * 2 / 5, bottom = h_ * 7 / 10;
    auto is = [](Rgb c, int r, int g, int b) {
      return (r ? c.r > 170 : c.r < 90) && (g ? c.g > 170 : c.g < 110) && (b ? c.b > 170 : c.b < 90);
    };
    return is(at(s, l, top), 0, 1, 0) && is(at(s, r, top), 1, 1, 0) && is(at(s, l, bottom), 1, 0, 0) &&
           is(at(s, r, bottom), 0, 0, 1);
  }
  std::string describe(const Screenshot& s) const {
    std::string out;
    for (int y : {h_ * 2 / 5, h_ * 7 / 10})
      for (int x : {left() - 20, left() + 10, left() + (right() - left()) / 4, w_ / 2 - 10, w_ / 2 + 10,
                    right() - (right() - left()) / 4, right() - 10, right() + 20}) {
        Rgb c = at(s, x, y);
        out += std::to_string(x) + "," + std::to_string(y) + "=(" + std::to_string(c.r) + " " + std::to_string(c.g) +
               " " + std::to_string(c.b) + ") ";
      }
    return out;
  }
};

TEST_P(RotatedWindow, ShowsUprightInColourBlurAndExtendMode) {
  ASSERT_GT(left(), 60) << w_ << "x" << h_;
  auto s = screen_where([&](const Screenshot& s) { return upright(s); });
  ASSERT_TRUE(upright(s)) << describe(s);
  int top = h_ * 2 / 5;
  // Undistorted: the picture's sides and its middle where a 3:4 picture's are.
  EXPECT_LT(at(s, left() - 8, top).g, 30) << describe(s);
  EXPECT_GT(at(s, left() + 8, top).g, 170) << describe(s);
  EXPECT_GT(at(s, w_ / 2 - 8, top).g, 170) << describe(s);
  EXPECT_GT(at(s, w_ / 2 + 8, top).r, 170) << describe(s);
  EXPECT_GT(at(s, right() - 8, top).r, 170) << describe(s);
  EXPECT_LT(at(s, right() + 8, top).r, 30) << describe(s);

  invoke("player_set_ambient", "{mode: 'blur', radius: 16}");
  s = screen_where([&](const Screenshot& s) { return upright(s) && at(s, left() / 2, top).g > 60; });
  ASSERT_TRUE(upright(s)) << describe(s);
  Rgb bar = at(s, left() / 2, top);
  EXPECT_GT(bar.g, bar.r + bar.b + 20) << describe(s);
  EXPECT_GT(at(s, left() + 8, top).g, 170) << describe(s);

  invoke("player_set_ambient", "{mode: 'extend'}");
  ASSERT_TRUE(host_.wait_for_log("ambient: extend par")) << host_.log();
  s = screen_where([&](const Screenshot& s) { return upright(s) && at(s, left() - 8, top).g > 100; });
  ASSERT_TRUE(upright(s)) << describe(s);
  Rgb near_left = at(s, left() - 8, top), near_right = at(s, right() + 8, top);
  EXPECT_GT(near_left.g, near_left.r + near_left.b + 40) << describe(s);
  EXPECT_GT(std::min(near_right.r, near_right.g), near_right.b + 60) << describe(s);
  EXPECT_GT(at(s, left() + 8, top).g, 170) << describe(s);
  EXPECT_GT(at(s, right() - 8, top).r, 170) << describe(s);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, RotatedWindow, ::testing::Values("software", "gl"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Surfaces, MarginsWindow, ::testing::Values("software", "gl"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorla
