/*
 * Makes spoken test clips by running espeak-ng and ffmpeg through the shell, and reads speech
 * spans back out of ffmpeg's log. Clips are cached as files in test_home(): a maker returns at
 * once when its file exists, and otherwise builds under a temporary name and renames at the end.
 * The AAC makers start from the WAVs of spoken_wav() and loop them to length. For the reference,
 * the silence lines that ffmpeg prints go through the player's own LiveSpeech, so both sides of a
 * comparison follow one set of span rules.
 */
#include "speech/speech_clips.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "generated_media.h"
#include "player/mpv/strf.h"
#include "player/speech/speech.h"
#include "test_support.h"

namespace vorla::player::testing {
namespace {

namespace fs = std::filesystem;

const char* backdrop_name(Backdrop b) {
  switch (b) {
    case Backdrop::None: return "clean";
    case Backdrop::PinkNoise: return "pink";
    case Backdrop::Music: return "music";
  }
  return "";
}

// An aevalsrc channel: three sines of 0.015 each, one chord for the first
// 1.5 s of every 3 and another for the rest.
std::string chords(const std::array<int, 3>& first, const std::array<int, 3>& second) {
  auto chord = [](const std::array<int, 3>& n) {
    return strf("sin(2*PI*{}*t)+sin(2*PI*{}*t)+sin(2*PI*{}*t)", n[0], n[1], n[2]);
  };
  // The commas are escaped because a bare one would end the filter in ffmpeg's graph syntax. At
  // t=4, mod(t,3) is 1, so the first chord sounds; at t=5 it is 2, so the second does. Three sines
  // of 0.015 peak at 0.045 at most.
  return strf("0.015*if(lt(mod(t\\,3)\\,1.5)\\,{}\\,{})", chord(first), chord(second));
}

// An ffmpeg input of `seconds` of the backdrop, stereo at 48 kHz.
std::string backdrop_input(Backdrop b, int seconds) {
  switch (b) {
    case Backdrop::None: return "";
    case Backdrop::PinkNoise:
      // The seeds must differ: equal ones would give the same noise left and right, which sits in
      // the centre with the voice.
      return strf(" -f lavfi -i anoisesrc=a=0.1:c=pink:r=48000:seed=1:d={}"
                  " -f lavfi -i anoisesrc=a=0.1:c=pink:r=48000:seed=2:d={}",
                  seconds, seconds);
    case Backdrop::Music:
      return strf(" -f lavfi -i \"aevalsrc={}|{}:s=48000:d={}\"", chords({262, 330, 392}, {349, 440, 523}),
                  chords({587, 740, 880}, {196, 1175, 1480}), seconds);
  }
  return "";
}

// The stem is the cache key. Two clips with the same name and backdrop share a file, even if their
// phrases, voice or length differ, so a new clip needs a new name.
std::string clip_stem(const SpokenClip& clip) { return strf("spoken-{}-{}", clip.name, backdrop_name(clip.backdrop)); }

}  // namespace

const char* const kDialogueCentreChain =
    "aformat=channel_layouts=stereo,dialoguenhance=original=0:enhance=1,pan=mono|c0=FC,highpass=f=250,"
    "lowpass=f=3200,silencedetect=n=-34dB:d=0.25";

SpokenClip sentences(Backdrop backdrop) {
  return {"sentences",
          "en",
          {{1, "Hello there, how are you today?"},
           {6, "The quick brown fox jumps over the lazy dog."},
           {12, "Yes, I think so."}},
          18,
          backdrop};
}

fs::path spoken_wav(const SpokenClip& clip) {
  auto out = test_home() / strf("{}.wav", clip_stem(clip));
  if (fs::exists(out)) return out;
  std::string inputs, graph, mix;
  for (std::size_t i = 0; i < clip.phrases.size(); ++i) {
    auto wav = test_home() / strf("{}-{}.wav", clip_stem(clip), i);
    // The shell sees the voice unquoted, which lets it carry further options, and the text in
    // single quotes, so a phrase must not contain an apostrophe.
    run_command(strf("espeak-ng -v {} -w {} '{}'", clip.voice, wav.string(), clip.phrases[i].text));
    inputs += strf(" -i {}", wav.string());
    // adelay counts milliseconds: a phrase at second 6 gets adelay=6000.
    graph += strf("[{}]aresample=48000,adelay={}:all=1[p{}];", i, clip.phrases[i].at * 1000, i);
    mix += strf("[p{}]", i);
  }
  // normalize=0 keeps each phrase at its own level however many are mixed. Copying the mono mix to
  // both channels is what puts the voice in the centre.
  graph += strf("{}amix=inputs={}:normalize=0,apad=whole_dur={},pan=stereo|c0=c0|c1=c0", mix, clip.phrases.size(),
                clip.seconds);
  // The backdrop's inputs follow the phrases'.
  std::size_t next = clip.phrases.size();
  switch (clip.backdrop) {
    case Backdrop::None: break;
    case Backdrop::PinkNoise:
      // Input numbers count from 0, so with three phrases the noises are [3] and [4]. amerge makes
      // them the left and right of one stream, and duration=first ends the mix with the padded
      // words.
      graph += strf("[words];[{}][{}]amerge=inputs=2[under];[words][under]amix=inputs=2:normalize=0:duration=first",
                    next, next + 1);
      break;
    case Backdrop::Music:
      graph += strf("[words];[words][{}]amix=inputs=2:normalize=0:duration=first", next);
      break;
  }
  // If ffmpeg fails, run_command throws before the rename, so a half-written file is never taken
  // for a finished clip by the check above.
  auto tmp = out.parent_path() / (out.stem().string() + ".tmp.wav");
  run_command(strf("ffmpeg -y{}{} -filter_complex '{}' -ar 48000 -c:a pcm_s16le {}", inputs,
                   backdrop_input(clip.backdrop, clip.seconds), graph, tmp.string()));
  fs::rename(tmp, out);
  return out;
}

namespace {

// `inputs` one after another, repeated to at least `seconds` (each input
// `each` seconds long), encoded as stereo AAC into `out`.
fs::path looped_aac(const fs::path& out, const std::vector<fs::path>& inputs, int each, int seconds) {
  if (fs::exists(out)) return out;
  std::string args, graph;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    args += strf(" -i {}", inputs[i].string());
    graph += strf("[{}]", i);
  }
  int whole = each * int(inputs.size());
  // -stream_loop counts the repeats after the first pass, hence the round-up and then minus one.
  // For 100 s of a 54 s whole: (100+53)/54 = 2, so 1 repeat and 108 s. `seconds` must be positive,
  // since 0 would give -1, which means endless.
  int loops = (seconds + whole - 1) / whole - 1;
  auto joined = out.parent_path() / (out.stem().string() + ".joined.wav");
  // Joined as PCM first, so the AAC encoder runs once over the whole length and adds no padding at
  // the seams.
  run_command(strf("ffmpeg -y{} -filter_complex '{}concat=n={}:v=0:a=1' -c:a pcm_s16le {}", args, graph,
                   inputs.size(), joined.string()));
  auto tmp = out.parent_path() / (out.stem().string() + ".tmp.m4a");
  run_command(strf("ffmpeg -y -stream_loop {} -i {} -c:a aac -b:a 160k {}", loops, joined.string(), tmp.string()));
  fs::remove(joined);
  fs::rename(tmp, out);
  return out;
}

}  // namespace

fs::path spoken_aac(const SpokenClip& clip, int seconds) {
  return looped_aac(test_home() / strf("{}-{}s.m4a", clip_stem(clip), seconds), {spoken_wav(clip)},
                    clip.seconds, seconds);
}

// looped_aac takes one length for all its inputs, which holds here because each backdrop's clip
// lasts 18 s.
fs::path backdrops_aac(int seconds) {
  std::vector<fs::path> parts;
  for (Backdrop b : {Backdrop::None, Backdrop::PinkNoise, Backdrop::Music}) parts.push_back(spoken_wav(sentences(b)));
  return looped_aac(test_home() / strf("spoken-backdrops-{}s.m4a", seconds), parts,
                    sentences(Backdrop::None).seconds, seconds);
}

std::vector<SpanPair> ffmpeg_spans(const fs::path& file, const std::string& chain) {
  // ffmpeg logs to stderr, hence 2>&1. Its exit status is not looked at: a run that fails yields
  // just the spans it logged, perhaps none, so callers should check for an empty result.
  std::string cmd = "ffmpeg -nostdin -nostats -hide_banner -i " + file.string() + " -af '" + chain + "' -f null - 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + cmd);
  LiveSpeech speech;
  // One object for the whole run: on_log_line appends each closed span to its "speech" array, and
  // leaves the key out while there is none.
  nlohmann::json pending = nlohmann::json::object();
  std::array<char, 4096> buf;
  while (std::fgets(buf.data(), buf.size(), pipe.get())) {
    std::string line(buf.data());
    if (line.find("silence_") != std::string::npos) speech.on_log_line(line, pending);
  }
  std::vector<SpanPair> out;
  for (const auto& s : pending.value("speech", nlohmann::json::array())) {
    if (auto p = read_span_pair(s)) out.push_back(*p);
  }
  return out;
}

std::vector<SpanPair> reference_spans(const fs::path& file) { return ffmpeg_spans(file, kDialogueCentreChain); }

std::string spans_text(const std::vector<SpanPair>& spans) {
  std::string out;
  char buf[64];
  for (const auto& [a, b] : spans) {
    std::snprintf(buf, sizeof buf, "[%.3f, %.3f] ", a, b);
    out += buf;
  }
  return out;
}

}  // namespace vorla::player::testing
