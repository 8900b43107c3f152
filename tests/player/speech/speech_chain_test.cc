// The stereo detector chain against the dialogue-enhancing chain it
// replaces (FFmpeg's dialoguenhance, which cannot keep up with real-time
// audio in a side branch on FFmpeg 5.1): on spoken words and on tones, its
// spans must lie as close to the truth as those of the old chain. Both run
// in ffmpeg's command line over the same clip, where the old chain runs at
// full speed; the truth is where the clean clip is not silent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "generated_media.h"
#include "player/speech/scan.h"
#include "player/speech/speech.h"
#include "test_support.h"

namespace vorla::player {
namespace {

namespace fs = std::filesystem;
using Spans = std::vector<SpanPair>;

const std::string kDialogueEnhanced =
    "aformat=channel_layouts=stereo,dialoguenhance=original=0:enhance=1,pan=mono|c0=FC,highpass=f=250,"
    "lowpass=f=3200,silencedetect=n=-34dB:d=0.25";
// Every sound of the clean clip, unfiltered, down to -50 dB.
const std::string kTruth = "pan=mono|c0=FL,silencedetect=n=-50dB:d=0.25";

// The spans of `chain` over `file`, by the detector's own span rules.
Spans spans_of(const fs::path& file, const std::string& chain) {
  std::string cmd = "ffmpeg -nostdin -nostats -hide_banner -i " + file.string() + " -af '" + chain + "' -f null - 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  EXPECT_TRUE(pipe) << cmd;
  LiveSpeech speech;
  nlohmann::json pending = nlohmann::json::object();
  std::array<char, 4096> buf;
  while (pipe && std::fgets(buf.data(), buf.size(), pipe.get())) {
    std::string line(buf.data());
    if (line.find("silence_") != std::string::npos) speech.on_log_line(line, pending);
  }
  Spans out;
  for (const auto& s : pending.value("speech", nlohmann::json::array())) {
    if (auto p = read_span_pair(s)) out.push_back(*p);
  }
  return out;
}

struct Errors {
  double mean = INFINITY;   // of the distances of the bounds from the truth's
  double worst = INFINITY;  // infinite both when the spans do not pair up
};

Errors errors(const Spans& got, const Spans& truth) {
  if (got.size() != truth.size() || got.empty()) return {};
  Errors e{0, 0};
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (double d : {std::abs(got[i].first - truth[i].first), std::abs(got[i].second - truth[i].second)}) {
      e.mean += d;
      e.worst = std::max(e.worst, d);
    }
  }
  e.mean /= 2.0 * double(got.size());
  return e;
}

std::string spans_text(const Spans& spans) {
  std::string out;
  for (const auto& [a, b] : spans) out += '[' + std::to_string(a) + ", " + std::to_string(b) + "] ";
  return out;
}

// Phrases spoken by espeak-ng, each placed at its second in a stereo clip
// with the voice in the centre, as dialogue is mixed; silence after the
// last for the old chain, which loses the end of a stream.
fs::path spoken(const std::string& name, const std::string& voice,
                const std::vector<std::pair<int, std::string>>& phrases, int seconds) {
  auto out = testing::test_home() / (name + ".wav");
  if (fs::exists(out)) return out;
  std::string inputs, graph, mix;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    auto wav = testing::test_home() / (name + "-" + std::to_string(i) + ".wav");
    testing::run_command("espeak-ng -v " + voice + " -w " + wav.string() + " '" + phrases[i].second + "'");
    inputs += " -i " + wav.string();
    graph += '[' + std::to_string(i) + "]aresample=48000,adelay=" + std::to_string(phrases[i].first * 1000) +
             ":all=1[p" + std::to_string(i) + "];";
    mix += "[p" + std::to_string(i) + "]";
  }
  graph += mix + "amix=inputs=" + std::to_string(phrases.size()) + ":normalize=0,apad=whole_dur=" +
           std::to_string(seconds) + ",pan=stereo|c0=c0|c1=c0";
  testing::run_command("ffmpeg -y" + inputs + " -filter_complex '" + graph + "' -ar 48000 -c:a pcm_s16le " +
                       out.string());
  return out;
}

struct Clip {
  const char* name;
  fs::path (*make)();
};

const Clip kClips[] = {
    {"Words",
     [] {
       return spoken("chain-words", "en",
                     {{1, "Hello there, how are you today?"},
                      {6, "The quick brown fox jumps over the lazy dog."},
                      {12, "Yes."}},
                     18);
     }},
    {"FastHighVoice",
     [] {
       return spoken("chain-fast", "en+f3 -s 220",
                     {{1, "Where did you put the keys?"}, {5, "On the table, next to the door."}, {9, "Thanks."}},
                     15);
     }},
    {"Tones", [] { return testing::scan_media().stereo; }},
};

void PrintTo(const Clip& clip, std::ostream* os) { *os << clip.name; }

struct StereoChain : ::testing::TestWithParam<Clip> {};

TEST_P(StereoChain, SpansAsCloseToTheTruthAsTheDialogueEnhancedChain) {
  auto file = GetParam().make();
  Spans truth = spans_of(file, kTruth);
  Spans ours = spans_of(file, speech_chain("vltest", true));
  Spans old = spans_of(file, kDialogueEnhanced);
  ASSERT_FALSE(truth.empty());
  Errors our_errors = errors(ours, truth);
  Errors old_errors = errors(old, truth);
  std::string what = "truth " + spans_text(truth) + "\nours " + spans_text(ours) + "\ndialoguenhance " +
                     spans_text(old) + "\nmean error ours " + std::to_string(our_errors.mean) + " s, dialoguenhance " +
                     std::to_string(old_errors.mean) + " s";
  std::printf("%s\n", what.c_str());
  EXPECT_EQ(ours.size(), truth.size()) << what;
  EXPECT_LE(our_errors.mean, old_errors.mean + 0.01) << what;
  EXPECT_LT(our_errors.worst, 0.15) << what;
}

INSTANTIATE_TEST_SUITE_P(Clips, StereoChain, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::player
