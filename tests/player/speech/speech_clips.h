// Spoken clips for the speech detector's tests and benchmarks, and the
// reference it is held to: the dialogue-centre chain run by ffmpeg's
// command line over the same file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "player/speech/scan.h"

namespace vorla::player::testing {

// What plays under the words, as films have it: nothing, ambience that
// differs between the two channels (pink noise, independent in left and
// right, about 13 dB under the words), or music panned wide (a chord in
// each channel, other notes on each side, changing every 1.5 s).
enum class Backdrop { None, PinkNoise, Music };

struct Phrase {
  int at;  // second at which it starts
  std::string text;
};

struct SpokenClip {
  std::string name;   // for file names and test case names
  std::string voice;  // espeak-ng's -v argument, may carry more options
  std::vector<Phrase> phrases;
  int seconds;  // length; the words end at least 3 s before it
  Backdrop backdrop = Backdrop::None;
};

// Three sentences in English, in a plain voice, over `backdrop`.
SpokenClip sentences(Backdrop backdrop);

// The clip as a stereo 48 kHz WAV with the voice in the centre, as
// dialogue is mixed; made once per run.
std::filesystem::path spoken_wav(const SpokenClip& clip);
// The clip repeated to at least `seconds`, as stereo AAC (1024-sample
// frames, as most films have).
std::filesystem::path spoken_aac(const SpokenClip& clip, int seconds);

// The three sentences over each backdrop in turn (none, pink noise,
// music), 54 s, repeated to at least `seconds`, as stereo AAC.
std::filesystem::path backdrops_aac(int seconds);

// The spans that `chain` finds in `file` when ffmpeg runs it, by the
// detector's own span rules.
std::vector<SpanPair> ffmpeg_spans(const std::filesystem::path& file, const std::string& chain);
// The reference chain: the dialogue centre of a stereo downmix, 250-3200 Hz,
// silences of at least 0.25 s below -34 dB.
extern const char* const kDialogueCentreChain;
std::vector<SpanPair> reference_spans(const std::filesystem::path& file);

std::string spans_text(const std::vector<SpanPair>& spans);

}  // namespace vorla::player::testing
