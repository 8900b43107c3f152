// The stereo detector against its reference: a speech scan on libmpv must
// find the spans that the dialogue-centre chain finds when ffmpeg's
// command line runs it over the same clip, on clean words and on words
// under ambience and music that differ between the channels. And the
// graph that carries the detector into playback must pass the audio on
// unchanged, whatever its layout.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generated_media.h"
#include "player/mpv/mpv.h"
#include "player/speech/scan.h"
#include "player/speech/speech.h"
#include "speech/speech_clips.h"
#include "test_support.h"

namespace vorla::player {
namespace {

namespace fs = std::filesystem;
using testing::Backdrop;
using Spans = std::vector<SpanPair>;

struct ChainCase {
  const char* name;
  fs::path (*file)();
};

const ChainCase kChainCases[] = {
    {"Sentences", [] { return testing::spoken_wav(testing::sentences(Backdrop::None)); }},
    {"SentencesUnderPinkNoise", [] { return testing::spoken_wav(testing::sentences(Backdrop::PinkNoise)); }},
    {"SentencesUnderMusic", [] { return testing::spoken_wav(testing::sentences(Backdrop::Music)); }},
    {"FastHighVoiceUnderPinkNoise",
     [] {
       return testing::spoken_wav(
           {"fast",
            "en+f3 -s 220",
            {{1, "Where did you put the keys?"}, {5, "On the table, next to the door."}, {9, "Thanks."}},
            15,
            Backdrop::PinkNoise});
     }},
    {"Tones", [] { return testing::scan_media().stereo; }},
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

struct StereoChain : ::testing::TestWithParam<ChainCase> {};

TEST_P(StereoChain, ScanFindsTheSpansOfTheDialogueCentreChain) {
  auto file = GetParam().file();
  Spans reference = testing::reference_spans(file);
  ASSERT_FALSE(reference.empty()) << file;
  ScanJob job;
  job.url = file.string();
  job.len = 600;
  auto scanned = scan_speech_task(job);
  ASSERT_TRUE(scanned) << scanned.error();
  std::string what = "reference " + testing::spans_text(reference) + "\nscan " + testing::spans_text(*scanned);
  ASSERT_EQ(scanned->size(), reference.size()) << what;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    EXPECT_NEAR((*scanned)[i].first, reference[i].first, 0.1) << what << "\nspan " << i;
    EXPECT_NEAR((*scanned)[i].second, reference[i].second, 0.1) << what << "\nspan " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, StereoChain, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Playback through the detector's graph, written by libmpv's PCM output.
struct Layout {
  const char* name;
  const char* pan;    // ffmpeg's pan of the tone clip's left channel
  const char* codec;  // ffmpeg's audio encoder
  const char* extension;
  bool few;  // fewer than five channels
};

const Layout kLayouts[] = {
    {"MonoPcm", "mono|c0=c0", "pcm_s16le", "wav", true},
    {"StereoPcm", "stereo|c0=c0|c1=0.8*c0", "pcm_s16le", "wav", true},
    {"QuadPcm", "quad|c0=c0|c1=0.8*c0|c2=0.3*c0|c3=0.2*c0", "pcm_s16le", "wav", true},
    {"StereoAac", "stereo|c0=c0|c1=0.8*c0", "aac", "m4a", true},
    {"StereoFlac24", "stereo|c0=c0|c1=0.8*c0", "flac -sample_fmt s32", "flac", true},
    {"FiveOnePcm", "5.1|c0=0.5*c0|c1=0.5*c0|c2=c0|c3=0.1*c0|c4=0.2*c0|c5=0.2*c0", "pcm_s16le", "wav", false},
    {"FiveOneAac", "5.1|c0=0.5*c0|c1=0.5*c0|c2=c0|c3=0.1*c0|c4=0.2*c0|c5=0.2*c0", "aac", "m4a", false},
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plays `file` to its end through `af` into a PCM file, as fast as it
// decodes; returns what was written.
std::string played(const fs::path& file, const std::string& af, const fs::path& out) {
  {
    auto mpv = MpvHandle::create({{"vo", "null"}, {"vid", "no"}, {"ao", "pcm"}, {"ao-pcm-file", out.string()},
                                  {"af", af}, {"config", "no"}, {"terminal", "no"}, {"idle", "yes"}});
    EXPECT_TRUE(mpv) << mpv.error();
    if (!mpv) return {};
    auto loaded = mpv->command({"loadfile", file.string(), "replace"});
    EXPECT_TRUE(loaded) << loaded.error();
    for (int waited = 0; loaded && waited < 600; ++waited) {
      const mpv_event* e = mpv->api().wait_event(mpv->raw(), 0.1);
      if (e->event_id == MPV_EVENT_END_FILE) break;
    }
  }  // the output writes its last data and header as it closes
  return file_bytes(out);
}

struct SpeechGraphPlayback : ::testing::TestWithParam<Layout> {};

TEST_P(SpeechGraphPlayback, AudioPassesUnchanged) {
  const Layout& l = GetParam();
  auto dir = testing::test_home() / "graph-playback";
  fs::create_directories(dir);
  auto file = dir / (std::string(l.name) + "." + l.extension);
  testing::run_command("ffmpeg -y -i " + testing::scan_media().stereo.string() + " -af 'pan=" + l.pan + "' -c:a " +
                       l.codec + " " + file.string());
  auto tap = dir / (std::string(l.name) + "-tap.txt");
  std::string plain = played(file, "", dir / (std::string(l.name) + "-plain.wav"));
  std::string through = played(file, speech_filter_graph("vltest", l.few, tap.string()),
                               dir / (std::string(l.name) + "-detected.wav"));
  ASSERT_GT(plain.size(), 100000u);
  EXPECT_EQ(through.size(), plain.size());
  EXPECT_TRUE(through == plain) << "the played audio differs";
  // And the detector heard the tones.
  EXPECT_NE(file_bytes(tap).find("lavfi.silence_end"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpeechGraphPlayback, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::player
