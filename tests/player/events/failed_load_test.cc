// A file that fails after one that played to its end, on real libmpv:
// nothing of the earlier file stays, neither in "player://state" (its time,
// duration, tracks and picture) nor on the surface (its last picture); the
// next file that plays shows its own picture again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "loopback_http.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using testing::media;

// 20 s of 320x180 blue whose pictures are all zero bytes: libmpv opens it,
// knows its tracks and its duration, and decodes nothing.
std::filesystem::path pictures_zeroed() {
  auto path = testing::test_home() / "zeroed.mp4";
  if (std::filesystem::exists(path)) return path;
  auto plain = testing::test_home() / "zeroed-plain.mp4";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=blue:size=320x180:rate=25:duration=20 -c:v libx264 "
                    "-preset ultrafast -pix_fmt yuv420p -movflags +faststart " + plain.string();
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(plain, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto mdat = bytes.find("mdat");
  if (mdat == std::string::npos) return {};
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 4), bytes.end(), '\0');
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::filesystem::path random_bytes() {
  auto path = testing::test_home() / "random.mp4";
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(rng()));
  return path;
}

struct FailedCase {
  const char* name;
  std::function<std::string(const testing::LoopbackHttp&)> url;
};

class FailedLoad : public testing::PlayerFixture, public ::testing::WithParamInterface<FailedCase> {
 protected:
  // The colour at the centre of a presented frame (blue, green, red).
  static std::array<int, 3> centre(const weft::VideoFrame& f) {
    const std::uint8_t* px = f.pixels.data() + f.height / 2 * f.stride + f.width / 2 * 4;
    return {px[0], px[1], px[2]};
  }
  static bool red(const weft::VideoFrame& f) {
    auto c = centre(f);
    return c[2] > 200 && c[1] < 60 && c[0] < 60;
  }
  static bool black(const weft::VideoFrame& f) {
    auto c = centre(f);
    return c[0] + c[1] + c[2] < 30;
  }
};

TEST_P(FailedLoad, LeavesNothingOfTheEarlierFile) {
  testing::LoopbackHttp missing;  // answers 404
  const std::string url = GetParam().url(missing);
  ASSERT_FALSE(url.empty()) << "ffmpeg failed";
  ASSERT_TRUE(load(media().solid_red.string(), 3.5));
  ASSERT_TRUE(status_reached("ended"));
  auto shown = frame_where(red);
  ASSERT_TRUE(shown && red(*shown));
  auto ended = host->merged();
  ASSERT_GT(ended.value("duration", 0.0), 4.0) << ended.dump();

  ASSERT_TRUE(load(url));
  ASSERT_TRUE(status_reached("error", 30)) << host->merged().dump();
  // What the front end holds once it has folded every record so far.
  auto state = host->merged();
  EXPECT_EQ(state["time"], 0) << state.dump();
  EXPECT_EQ(state["duration"], 0) << state.dump();
  EXPECT_EQ(state["tracks"], json::array()) << state.dump();
  EXPECT_TRUE(state["video"].is_null()) << state.dump();
  EXPECT_EQ(state.value("chapters", json::array()), json::array()) << state.dump();
  auto after = frame_where(black);
  ASSERT_TRUE(after);
  EXPECT_TRUE(black(*after)) << "centre " << ::testing::PrintToString(centre(*after));

  // The next file shows its own picture.
  ASSERT_TRUE(load(media().solid_red.string()));
  auto again = frame_where(red);
  ASSERT_TRUE(again);
  EXPECT_TRUE(red(*again)) << "centre " << ::testing::PrintToString(centre(*again));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedLoad,
    ::testing::Values(FailedCase{"PicturesThatDoNotDecode", [](const auto&) { return pictures_zeroed().string(); }},
                      FailedCase{"RandomBytes", [](const auto&) { return random_bytes().string(); }},
                      FailedCase{"NotFound", [](const auto& http) { return http.url("/film.mp4"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::player
