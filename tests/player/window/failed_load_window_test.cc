// A failed load in the real host's window (private Xvfb), on the software
// and the OpenGL surface: a red video plays to its end, then a file that
// cannot play is loaded through the control file. The window no longer
// shows the red picture, and the "player://state" records the page got
// leave no time, duration, tracks or video of the red file; the next file
// that plays shows its picture again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "proto_window.h"

namespace vorla {
namespace {

using nlohmann::json;
using testing_support::black;
using testing_support::Host;
using testing_support::ProtoWindow;
using testing_support::red;
using testing_support::Rgb;
using testing_support::show;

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

class FailedLoadWindow : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::make_solid_video(host_.dir() / "red.mp4", "red", "320x180", 3)) << "ffmpeg failed";
    ASSERT_TRUE(GetParam().kind.write(host_.dir() / "failing.mp4")) << "cannot write the failing file";
    ASSERT_NO_FATAL_FAILURE(window_.open());
  }

  ProtoWindow window_{GetParam().surface};
  Host& host_ = window_.host();
};

TEST_P(FailedLoadWindow, ShowsNothingOfTheEarlierFile) {
  host_.send({"load " + (host_.dir() / "red.mp4").string()});
  ASSERT_TRUE(window_.wait_status("ended", 1)) << host_.log();
  Rgb before = window_.centre_where(red);
  ASSERT_TRUE(red(before)) << show(before);
  ASSERT_GT(window_.folded().value("duration", 0.0), 2.5) << window_.folded().dump();

  host_.send({"load " + (host_.dir() / "failing.mp4").string()});
  ASSERT_TRUE(window_.wait_status("error", 1)) << host_.log();
  json state = window_.folded();
  EXPECT_EQ(state["time"], 0) << state.dump();
  EXPECT_EQ(state["duration"], 0) << state.dump();
  EXPECT_EQ(state["tracks"], json::array()) << state.dump();
  EXPECT_TRUE(state["video"].is_null()) << state.dump();
  EXPECT_EQ(state.value("chapters", json::array()), json::array()) << state.dump();
  Rgb after = window_.centre_where(black);
  EXPECT_TRUE(black(after)) << show(after);

  host_.send({"load " + (host_.dir() / "red.mp4").string()});
  ASSERT_TRUE(window_.wait_status("loading", 3)) << host_.log();
  Rgb again = window_.centre_where(red);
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
