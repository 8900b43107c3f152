// Media for the picture tests, which the build makes with ffmpeg
// (make_test_media.cc); the tests only read them.
#pragma once

#include <filesystem>

namespace vorla::player::testing {

struct PictureMedia {
  std::filesystem::path two_colours;  // 320x180, left half red, right half blue, 10 s
  std::filesystem::path anamorphic;   // 640x360 stored, pixel aspect 4:3, 3 s
  // 640x480 stored in quadrants (top red | green, bottom blue | yellow),
  // 10 s, tagged "rotate=90" by a stream-copy remux. libmpv reads it as a
  // display rotation of 270 degrees clockwise: shown upright it is 480x640
  // with green | yellow on top and red | blue below.
  std::filesystem::path rotated;
  std::filesystem::path pal_wide;     // 720x576 stored, pixel aspect 16:15 (768x576 shown), 3 s
};
const PictureMedia& picture_media();
// The files of `picture_media()` in `dir`, made there when `make_files` is set.
PictureMedia picture_media_in(const std::filesystem::path& dir, bool make_files);

}  // namespace vorla::player::testing
