#include "picture_media.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "test_support.h"

namespace vorla::player::testing {
namespace {

void make(const std::filesystem::path& out, const std::string& args) {
  run_command("ffmpeg -v error -y " + args + " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p " + out.string());
}

// A stream copy of `in` whose video carries a rotation tag.
void remux_rotated(const std::filesystem::path& in, const std::filesystem::path& out, int degrees) {
  run_command("ffmpeg -v error -y -i " + in.string() + " -c copy -metadata:s:v rotate=" + std::to_string(degrees) +
              " " + out.string());
}

}  // namespace

PictureMedia picture_media_in(const std::filesystem::path& dir, bool make_files) {
  PictureMedia m;
  m.two_colours = dir / "two-colours.mp4";
  m.anamorphic = dir / "anamorphic.mp4";
  m.rotated = dir / "rotated-90.mp4";
  m.pal_wide = dir / "pal-wide.mp4";
  if (!make_files) return m;
  std::filesystem::create_directories(dir);
  make(m.two_colours,
       "-f lavfi -i color=c=red:size=160x180:rate=25:duration=10 "
       "-f lavfi -i color=c=blue:size=160x180:rate=25:duration=10 -filter_complex hstack");
  make(m.anamorphic, "-f lavfi -i testsrc2=size=640x360:rate=25:duration=3 -vf setsar=4/3");
  auto quadrants = dir / "quadrants.mp4";
  make(quadrants,
       "-f lavfi -i color=c=red:size=320x240:rate=25:duration=10 -f lavfi -i color=c=lime:size=320x240:rate=25:duration=10 "
       "-f lavfi -i color=c=blue:size=320x240:rate=25:duration=10 "
       "-f lavfi -i color=c=yellow:size=320x240:rate=25:duration=10 "
       "-filter_complex '[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack'");
  remux_rotated(quadrants, m.rotated, 90);
  make(m.pal_wide, "-f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -vf setsar=16/15");
  return m;
}

const PictureMedia& picture_media() {
  static const PictureMedia m = [] {
    test_home();
    return picture_media_in(built_media_folder("picture"), false);
  }();
  return m;
}

}  // namespace vorla::player::testing
