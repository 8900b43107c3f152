// Media for the picture tests, made with ffmpeg once per run and shared by
// the test processes.
#pragma once

#include <filesystem>

namespace vorla::player::testing {

struct PictureMedia {
  std::filesystem::path two_colours;  // 320x180, left half red, right half blue, 10 s
  std::filesystem::path anamorphic;   // 640x360 stored, pixel aspect 4:3, 3 s
};
const PictureMedia& picture_media();

}  // namespace vorla::player::testing
