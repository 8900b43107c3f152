// A failed load in the real host's window (private Xvfb), on the software
// and the OpenGL surface: a red video plays to its end, then a file that
// cannot play is loaded through the control file. The window no longer
// shows the red picture, and the "player://state" records the page got
// leave no time, duration, tracks or video of the red file; the next file
// that plays shows its picture again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "host_process.h"

namespace vorla {
namespace {

using nlohmann::json;
using testing_support::Host;
using testing_support::Screenshot;
using testing_support::take_screenshot;

// 20 s of blue whose pictures are all zero bytes: libmpv opens it, knows
// its tracks and duration, and decodes nothing.
bool write_undecodable(const std::filesystem::path& path) {
  auto plain = path.string() + ".plain.mp4";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=blue:size=320x180:rate=25:duration=20 -c:v libx264 "
                    "-preset ultrafast -pix_fmt yuv420p -movflags +faststart " + plain;
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(plain, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto mdat = bytes.find("mdat");
  if (mdat == std::string::npos) return false;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 4), bytes.end(), '\0');
  std::ofstream(path, std::ios::binary) << bytes;
  return true;
}

bool write_random(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(rng()));
  return static_cast<bool>(out);
}

struct Kind {
  const char* name;
  std::function<bool(const std::filesystem::path&)> write;
};

struct Case {
  const char* surface;
  Kind kind;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class FailedLoadWindow : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::make_solid_video(host_.dir() / "red.mp4", "red", "320x180", 3)) << "ffmpeg failed";
    ASSERT_TRUE(GetParam().kind.write(host_.dir() / "failing.mp4")) << "cannot write the failing file";
    ASSERT_TRUE(host_.wait_for_log("ctl: polling")) << host_.log();
    host_.send({"size 800 450", "sleep 300"});
    // A script sent while the prototype page still loads is lost with the
    // page before it: ask again until the page itself answers.
    std::string log;
    std::smatch m;  // into `log`
    bool located = false;
    for (int i = 0; i < 20 && !located; ++i) {
      const std::string tag = "where" + std::to_string(i);
      host_.eval_and_log(tag, "location.pathname == '/proto.html' ? [screenX, screenY, innerWidth, innerHeight] : null");
      if (!host_.wait_for_log("ui: " + tag + ": ", std::chrono::seconds(5))) continue;
      log = host_.log();
      located = std::regex_search(
          log, m, std::regex("ui: " + tag + R"(: \{"ok":\[(\d+),(\d+),(\d+),(\d+)\]\})"));
      if (!located) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(located) << host_.log();
    x_ = std::stoi(m[1]) + std::stoi(m[3]) / 2, y_ = std::stoi(m[2]) + std::stoi(m[4]) / 2;
    host_.eval_and_log("listening", "__WEFT__.event.listen('player://state', e =>"
                                    " __WEFT__.core.invoke('ui_log', {line: 'state ' + JSON.stringify(e.payload)}))"
                                    ".then(() => 1)");
    ASSERT_TRUE(host_.wait_for_log("ui: listening: ")) << host_.log();
  }

  // The colour at the window's centre, once `ok` holds for it (a few tries
  // while frames arrive); the last one seen otherwise.
  Rgb centre_where(const std::function<bool(Rgb)>& ok) {
    Rgb last;
    for (int i = 0; i < 40; ++i) {
      if (auto s = take_screenshot(host_.display(), host_.dir()); s && x_ < s->width && y_ < s->height) {
        last = {s->at(x_, y_, 0), s->at(x_, y_, 1), s->at(x_, y_, 2)};
        if (ok(last)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return last;
  }
  static bool red(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
  static bool black(Rgb c) { return c.r + c.g + c.b < 30; }

  // Every record the page got so far, folded as the front end folds them.
  json folded() const {
    json out = json::object();
    for (const auto& line : host_.log_lines_with("ui: state ")) {
      auto record = json::parse(line.substr(line.find("ui: state ") + 10), nullptr, false);
      if (record.is_object()) out.update(record);
    }
    return out;
  }
  bool wait_status(const std::string& status, std::size_t n) {
    return host_.wait_for_lines("\"status\":\"" + status + "\"", n);
  }

  Host host_{testing_support::HostOptions{{"--proto"}, {{"VORLA_VIDEO_SURFACE", GetParam().surface}}}};
  int x_ = 0, y_ = 0;
};

std::string show(Rgb c) {
  std::ostringstream out;
  out << "(" << c.r << " " << c.g << " " << c.b << ")";
  return out.str();
}

TEST_P(FailedLoadWindow, ShowsNothingOfTheEarlierFile) {
  host_.send({"load " + (host_.dir() / "red.mp4").string()});
  ASSERT_TRUE(wait_status("ended", 1)) << host_.log();
  Rgb before = centre_where(red);
  ASSERT_TRUE(red(before)) << show(before);
  ASSERT_GT(folded().value("duration", 0.0), 2.5) << folded().dump();

  host_.send({"load " + (host_.dir() / "failing.mp4").string()});
  ASSERT_TRUE(wait_status("error", 1)) << host_.log();
  json state = folded();
  EXPECT_EQ(state["time"], 0) << state.dump();
  EXPECT_EQ(state["duration"], 0) << state.dump();
  EXPECT_EQ(state["tracks"], json::array()) << state.dump();
  EXPECT_TRUE(state["video"].is_null()) << state.dump();
  EXPECT_EQ(state.value("chapters", json::array()), json::array()) << state.dump();
  Rgb after = centre_where(black);
  EXPECT_TRUE(black(after)) << show(after);

  host_.send({"load " + (host_.dir() / "red.mp4").string()});
  ASSERT_TRUE(wait_status("loading", 3)) << host_.log();
  Rgb again = centre_where(red);
  EXPECT_TRUE(red(again)) << show(again);
}

const Kind kUndecodable{"PicturesThatDoNotDecode", write_undecodable};
const Kind kRandom{"RandomBytes", write_random};

INSTANTIATE_TEST_SUITE_P(Surfaces, FailedLoadWindow,
                         ::testing::Values(Case{"software", kUndecodable}, Case{"software", kRandom},
                                           Case{"gl", kUndecodable}, Case{"gl", kRandom}),
                         [](const auto& info) {
                           return std::string(info.param.surface) + "_" + info.param.kind.name;
                         });

}  // namespace
}  // namespace vorla
