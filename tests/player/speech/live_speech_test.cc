#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "case_name.h"
#include "player/instance.h"
#include "player/instance_rule.h"
#include "player/mpv/strf.h"
#include "player_fixture.h"
#include "pulse_server.h"
#include "speech/speech_clips.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using testing::media;
using testing::property;
using Fixture = testing::PlayerFixture;

#ifdef __SANITIZE_ADDRESS__
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The memory the process holds, in KiB. AddressSanitizer keeps freed
// blocks in quarantine, so resident memory grows there without a leak:
// under it, the bytes allocated and not yet freed.
long memory_kib() {
#ifdef __SANITIZE_ADDRESS__
  return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return testing::rss_kib();
#endif
}

std::vector<std::pair<double, double>> spans(const std::vector<json>& events) {
  std::vector<std::pair<double, double>> out;
  for (const auto& e : events) {
    if (!e.contains("speech")) continue;
    for (const auto& s : e["speech"]) out.emplace_back(s[0].get<double>(), s[1].get<double>());
  }
  return out;
}

TEST_F(Fixture, LiveSpeechSpansFromRealAudio) {
  ::unsetenv("VORLA_SPEECH");
  testing::LogCapture log;
  ASSERT_TRUE(load(media().speech_wav.string()));
  ASSERT_TRUE(testing::eventually([&] { return spans(host->events()).size() >= 2; }, 30));
  auto s = spans(host->events());
  // Tones at 1-3 s and 5-7 s.
  EXPECT_NEAR(s[0].first, 1.0, 0.1);
  EXPECT_NEAR(s[0].second, 3.0, 0.1);
  EXPECT_NEAR(s[1].first, 5.0, 0.1);
  EXPECT_NEAR(s[1].second, 7.0, 0.1);
  // The detector's graph is built at every load and seek: it must not
  // leave a warning in the log each time.
  EXPECT_EQ(log.text().find("mpv[warn] ffmpeg"), std::string::npos) << log.text();
}

// Stereo AAC (1024-sample frames, as most films have), a 1 kHz tone in the
// first 2 s of every 5: tones at [5k, 5k + 2].
std::filesystem::path paced_tones() {
  static const std::filesystem::path file = [] {
    auto out = testing::test_home() / "paced-tones.m4a";
    std::string ch = "if(lt(mod(t\\,5)\\,2)\\,0.5*sin(2*PI*1000*t)\\,0)";
    std::string cmd = "ffmpeg -y -f lavfi -i \"aevalsrc=" + ch + "|" + ch + ":s=48000:d=90\" -c:a aac -b:a 128k " +
                      out.string() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
    return out;
  }();
  return file;
}

// The sound device of the tests (ALSA's null device) takes audio as fast
// as it comes; a PulseAudio null sink plays it in real time, as a sound
// card does, through the output a user's desktop gives libmpv.
void pace_audio(Player& player, const vorla::testing_support::PulseServer& pulse) {
  ASSERT_TRUE(pulse.ready()) << "pulseaudio did not start";
  for (auto [name, value] : {std::pair<const char*, std::string>{"pulse-host", pulse.address()}, {"ao", "pulse"}}) {
    auto r = with_instance(player, [&](PlayerInstance& inst) { return inst.mpv->set_property(name, value); });
    ASSERT_TRUE(r) << name << ": " << r.error();
  }
}

struct PacedClip {
  const char* name;
  std::filesystem::path (*file)();
};

const PacedClip kPacedClips[] = {
    {"Tones", paced_tones},
    // Clean, under pink noise, under music: 18 s each.
    {"SentencesOverEachBackdrop", [] { return testing::backdrops_aac(90); }},
};

void PrintTo(const PacedClip& c, std::ostream* os) { *os << c.name; }

struct PacedLiveSpeech : Fixture, ::testing::WithParamInterface<PacedClip> {
  // Outlives every player of the suite, which stays connected to it until
  // its fixture is torn down.
  static void SetUpTestSuite() { pulse.emplace(); }
  static void TearDownTestSuite() { pulse.reset(); }
  static inline std::optional<vorla::testing_support::PulseServer> pulse;
};

// The live spans of a playback paced in real time are those of the
// reference chain run by ffmpeg over the file, each as soon as it is due,
// and memory stays flat. A detector that falls behind shows as spans
// missing at a playback position, and as the audio it has not yet
// analysed piling up in memory.
TEST_P(PacedLiveSpeech, KeepsUpWithTheReferenceInBoundedMemory) {
  ::unsetenv("VORLA_SPEECH");
  auto file = GetParam().file();
  auto reference = testing::reference_spans(file);
  ASSERT_GE(reference.size(), 8u) << testing::spans_text(reference);
  ASSERT_TRUE(load(media().short_av.string()));
  pace_audio(player, *pulse);
  ASSERT_TRUE(load(file.string()));
  ASSERT_TRUE(testing::eventually([&] { return property(player, "current-ao") == "pulse"; }, 20));
  auto time_pos = [&] { return number_property("time-pos"); };
  ASSERT_TRUE(testing::eventually([&] { return time_pos() >= 15; }, 60));
  const long memory_early = memory_kib();
  ASSERT_TRUE(testing::eventually([&] { return time_pos() >= 55; }, 90));
  // Read the position first: every span that ended 3 s before it has been
  // reported by now (a silence needs 0.25 s to count, the detector file is
  // read four times a second, the state leaves within 0.2 s).
  const double at = time_pos();
  auto live = spans(host->events());
  const long memory_late = memory_kib();
  // A detector that falls behind queues the audio it has not analysed:
  // about 190 KB for every second of playback at half speed.
  EXPECT_LT(memory_late - memory_early, 4 * 1024) << "KiB grown over " << at - 15 << " s of playback";
  std::size_t due = 0;
  while (due < reference.size() && reference[due].second <= at - 3) ++due;
  std::string what = "at " + std::to_string(at) + " s of playback\nreference " + testing::spans_text(reference) +
                     "\nlive " + testing::spans_text(live);
  ASSERT_GE(live.size(), due) << what;
  for (std::size_t i = 0; i < due; ++i) {
    EXPECT_NEAR(live[i].first, reference[i].first, 0.1) << what << "\nspan " << i;
    EXPECT_NEAR(live[i].second, reference[i].second, 0.1) << what << "\nspan " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PacedLiveSpeech, ::testing::ValuesIn(kPacedClips),
                         [](const auto& info) { return std::string(info.param.name); });

// The detector's file lives in a folder under the temporary folder, whose
// path goes into the filter graph: characters that mean something there
// must not switch live detection off. The folder goes with the player.
struct TempFolderTest : Fixture, ::testing::WithParamInterface<const char*> {
  std::optional<std::string> saved;
  void SetUp() override {
    Fixture::SetUp();
    if (const char* t = std::getenv("TMPDIR")) saved = t;
  }
  void TearDown() override {
    Fixture::TearDown();
    if (saved) {
      ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
};

std::vector<std::string> speech_folders(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("vorla-speech-", 0) == 0) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST_P(TempFolderTest, LiveSpeechWorksAndLeavesNoFolderBehind) {
  ::unsetenv("VORLA_SPEECH");
  auto dir = testing::test_home() / "tmp" / GetParam();
  std::filesystem::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  ASSERT_TRUE(load(media().speech_wav.string()));
  EXPECT_EQ(speech_folders(dir).size(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return spans(host->events()).size() >= 2; }, 30)) << dir;
  auto s = spans(host->events());
  EXPECT_NEAR(s[0].first, 1.0, 0.1);
  EXPECT_NEAR(s[1].second, 7.0, 0.1);
  ASSERT_TRUE(player.destroy_with(*host));
  EXPECT_TRUE(speech_folders(dir).empty()) << speech_folders(dir)[0];
}

INSTANTIATE_TEST_SUITE_P(Paths, TempFolderTest,
                         ::testing::Values("plain", "with space", "all of ,';:[]\\=@%#\"$ here"),
                         [](const auto& info) { return vorla::testing::case_name(info.index, info.param); });

TEST_F(Fixture, SpeechDetectionCanBeSwitchedOff) {
  ::setenv("VORLA_SPEECH", "0", 1);
  ASSERT_TRUE(load(media().short_av.string()));
  ::unsetenv("VORLA_SPEECH");
  EXPECT_EQ(property(player, "af"), "");
}

TEST_F(Fixture, SpeechDetectionIsOnUnlessExactlyZero) {
  ::setenv("VORLA_SPEECH", "00", 1);
  ASSERT_TRUE(load(media().short_av.string()));
  ::unsetenv("VORLA_SPEECH");
  EXPECT_NE(property(player, "af").value_or("").find("vlvad"), std::string::npos);
}

}  // namespace
}  // namespace vorla::player
