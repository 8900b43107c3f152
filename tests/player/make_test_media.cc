// Makes the media that the player's tests play, with ffmpeg, once when the
// tests are built: the tests only read them, so no test writes a file that
// another may be reading, and a changed recipe makes them anew.
//   make_test_media <folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "generated_media.h"
#include "picture_media.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace vorla::player::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path next = folder.string() + ".new";
  try {
    fs::remove_all(next);
    media_in(next / "player", true);
    thumb_media_in(next / "thumbs", true);
    scan_media_in(next / "thumbs", true);
    picture_media_in(next / "picture", true);
    // The mark that the set is whole (built_media_folder()).
    std::ofstream(next / "made") << "made by make_test_media\n";
    fs::remove_all(folder);
    fs::rename(next, folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_media: %s\n", e.what());
    return 1;
  }
  return 0;
}
