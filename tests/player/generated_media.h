// Media for the thumbnail and speech-scan tests, which the build makes with
// ffmpeg (make_test_media.cc); the tests only read them.
#pragma once

#include <filesystem>

namespace vorla::player::testing {

struct ThumbMedia {
  // 12 s of 640x360: red 0-4 s, green 4-8 s, blue 8-12 s; a key frame
  // every 2 s exactly.
  std::filesystem::path segments;
  std::filesystem::path blue;        // 2 s of solid blue, 640x360
  std::filesystem::path anamorphic;  // 480x360 stored, 16:9 shown (SAR 4:3)
  std::filesystem::path portrait;    // 360x640
  // 640x480 stored in quadrants (top red | green, bottom blue | yellow),
  // tagged "rotate=90" by a stream-copy remux: shown upright (libmpv turns
  // it 270 degrees clockwise) it is 480x640, green | yellow above red | blue.
  std::filesystem::path rotated;
  std::filesystem::path absurd;      // 64x64 stored with SAR 1:65535 (Matroska)
  std::filesystem::path audio_only;  // 4 s of tone, no video
  std::filesystem::path noisy;       // 30 s of 640x360 noise, about 1 MB a second
};
const ThumbMedia& thumb_media();
// The files of `thumb_media()` in `dir`, made there when `make_files` is set.
ThumbMedia thumb_media_in(const std::filesystem::path& dir, bool make_files);

struct ScanMedia {
  // Stereo, 20 s: 1 kHz tone at 1-3, 5-7 and 12-14 s, silence elsewhere.
  std::filesystem::path stereo;
  // Stereo, 12 s: one tone at 2-6 s.
  std::filesystem::path single;
  // 5.1, 12 s: front centre has a tone at 1-3 s, front left and right one
  // at 5-7 s; the other channels are silent.
  std::filesystem::path surround;
  // Stereo AC3 in Matroska, 200 s, the only stream: a tone at the first
  // 2 s of every 10 (0-2, 10-12, ..., 190-192 s).
  std::filesystem::path ac3_mkv;
};
const ScanMedia& scan_media();
// The files of `scan_media()` in `dir`, made there when `make_files` is set.
ScanMedia scan_media_in(const std::filesystem::path& dir, bool make_files);

}  // namespace vorla::player::testing
