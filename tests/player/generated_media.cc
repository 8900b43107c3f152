/*
 * Builds the paths of two sets of test media and, for each file, the ffmpeg command that produces
 * it. The pictures and sounds are synthetic, so colours, shapes and tone times are known exactly.
 * Each set is filled by one function that pairs a path with a recipe taking the output path, and
 * the maker from media_maker receives both. The accessors at the end pass false, so they create no
 * folder, and keep one copy of each set for the whole process.
 */
#include "generated_media.h"

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "test_support.h"

namespace vorla::player::testing {
namespace {

namespace fs = std::filesystem;

// A keyframe falls every 50 frames and scene cuts add none: at 25 fps that is one every 2 s. The
// colour changes in segments.mp4, at 4 s and 8 s, therefore land on keyframes.
constexpr const char* kH264 =
    "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -movflags +faststart";

std::string colour(const std::string& source, const std::string& filter, const std::string& out) {
  return "ffmpeg -y -f lavfi -i " + source + (filter.empty() ? "" : " -vf " + filter) + " " + kH264 + " " + out;
}

// A tone (1 kHz, half scale) while `on` holds, silence elsewhere; `on` is
// an aevalsrc expression of t with escaped commas.
std::string tone_while(const std::string& on) { return "if(" + on + "\\,0.5*sin(2*PI*1000*t)\\,0)"; }

}  // namespace

ThumbMedia thumb_media_in(const fs::path& dir, bool make_files) {
  const MakeMedia make = media_maker(make_files);
  if (make_files) fs::create_directories(dir);
  ThumbMedia m;
  m.segments = dir / "segments.mp4";
  m.blue = dir / "blue.mp4";
  m.anamorphic = dir / "anamorphic.mp4";
  m.portrait = dir / "portrait.mp4";
  m.rotated = dir / "rotated-90.mp4";
  m.absurd = dir / "absurd.mkv";
  m.audio_only = dir / "tone.m4a";
  m.noisy = dir / "noisy.mp4";
  make(m.segments, [](const std::string& out) {
    std::string inputs;
    for (const char* c : {"red", "lime", "blue"}) {
      inputs += std::string(" -f lavfi -i color=c=") + c + ":s=640x360:r=25:d=4";
    }
    return "ffmpeg -y" + inputs + " -filter_complex concat=n=3:v=1:a=0 " + kH264 + " " + out;
  });
  make(m.blue, [](const std::string& out) { return colour("color=c=blue:s=640x360:r=25:d=2", "", out); });
  // Pixels 4/3 as wide as they are high make the stored 480x360 display as 640x360.
  make(m.anamorphic,
       [](const std::string& out) { return colour("color=c=red:s=480x360:r=25:d=4", "setsar=4/3", out); });
  make(m.portrait, [](const std::string& out) { return colour("color=c=red:s=360x640:r=25:d=4", "", out); });
  // An intermediate that ThumbMedia does not list. The rotated recipe reads it, so it must be made
  // first. Its 640x480 picture has red and lime above blue and yellow, so a turn shows in where
  // each colour lands.
  auto quadrants = dir / "quadrants.mp4";
  make(quadrants, [](const std::string& out) {
    std::string inputs;
    for (const char* c : {"red", "lime", "blue", "yellow"}) {
      inputs += std::string(" -f lavfi -i color=c=") + c + ":s=320x240:r=25:d=4";
    }
    return "ffmpeg -y" + inputs + " -filter_complex '[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack' " + kH264 +
           " " + out;
  });
  make(m.rotated, [&](const std::string& out) {
    return "ffmpeg -y -i " + quadrants.string() + " -c copy -metadata:s:v rotate=90 " + out;
  });
  // Matroska keeps a pixel aspect this extreme; MP4 drops it.
  make(m.absurd, [](const std::string& out) {
    return "ffmpeg -y -f lavfi -i color=c=red:s=64x64:r=25:d=4 -vf setsar=1/65535 -c:v libx264 -preset ultrafast "
           "-pix_fmt yuv420p " + out;
  });
  make(m.noisy, [](const std::string& out) {
    return colour("testsrc2=s=640x360:r=25:d=30", "noise=alls=30:allf=t", out);
  });
  make(m.audio_only, [](const std::string& out) {
    return "ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -c:a aac " + out;
  });
  return m;
}

ScanMedia scan_media_in(const fs::path& dir, bool make_files) {
  const MakeMedia make = media_maker(make_files);
  if (make_files) fs::create_directories(dir);
  ScanMedia m;
  m.stereo = dir / "speech-stereo.wav";
  m.single = dir / "speech-single.wav";
  m.surround = dir / "speech-surround.wav";
  m.ac3_mkv = dir / "speech-ac3.mkv";
  // The inner lambda copies both values, since `on` refers to a temporary string that is gone once
  // the statement using it ends.
  auto stereo = [](const std::string& on, int seconds) {
    return [=](const std::string& out) {
      std::string ch = tone_while(on);
      return "ffmpeg -y -f lavfi -i \"aevalsrc=" + ch + "|" + ch + ":s=48000:d=" + std::to_string(seconds) +
             "\" -c:a pcm_s16le " + out;
    };
  };
  // Tones at 1-3, 5-7 and 12-14 s leave gaps of 2 s and 5 s, then 6 s of silence.
  make(m.stereo, stereo("between(t\\,1\\,3)+between(t\\,5\\,7)+between(t\\,12\\,14)", 20));
  make(m.single, stereo("between(t\\,2\\,6)", 12));
  // The centre sounds at 1-3 s and the front pair at 5-7 s, so the time of a tone tells which
  // channels it came from.
  make(m.surround, [](const std::string& out) {
    std::string sides = tone_while("between(t\\,5\\,7)");
    std::string centre = tone_while("between(t\\,1\\,3)");
    // FL|FR|FC|LFE|BL|BR
    return "ffmpeg -y -f lavfi -i \"aevalsrc=" + sides + "|" + sides + "|" + centre +
           "|0|0|0:c=5.1:s=48000:d=12\" -c:a pcm_s16le " + out;
  });
  make(m.ac3_mkv, [](const std::string& out) {
    // The first 2 s of every 10 carry the tone, which makes 20 tones in 200 s.
    std::string ch = tone_while("lt(mod(t\\,10)\\,2)");
    return "ffmpeg -y -f lavfi -i \"aevalsrc=" + ch + "|" + ch + ":s=48000:d=200\" -c:a ac3 " + out;
  });
  return m;
}

const ThumbMedia& thumb_media() {
  static const ThumbMedia m = [] {
    test_home();
    return thumb_media_in(built_media_folder("thumbs"), false);
  }();
  return m;
}

// This set shares the "thumbs" folder with thumb_media(), so file names must stay distinct across
// both.
const ScanMedia& scan_media() {
  static const ScanMedia m = [] {
    test_home();
    return scan_media_in(built_media_folder("thumbs"), false);
  }();
  return m;
}

}  // namespace vorla::player::testing
