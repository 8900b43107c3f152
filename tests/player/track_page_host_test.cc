// The real host and its prototype page choosing the second sound track of
// a file with two, once with a sound device (a null ALSA device) and once
// on a machine without one, where libmpv switches to the track and then
// gives it up because no output opens. The state record follows libmpv,
// and the page's track list follows the record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host_process.h"
#include "test_support.h"

namespace vorla::player {
namespace {

using testing_support::Host;
using testing_support::HostOptions;

struct SoundCase {
  const char* name;
  bool device;
  const char* record;  // the record's last sound selection
  const char* shown;   // how the page's audio list begins: its value and text
};

class TrackPage : public ::testing::TestWithParam<SoundCase> {};

bool wait_for_page(Host& host) {
  for (int i = 0; i < 40; ++i) {
    std::string tag = "page" + std::to_string(i);
    host.eval_and_log(tag, "location.pathname + ' ' + document.readyState");
    if (!host.wait_for_log("ui: " + tag + ": ", std::chrono::seconds(5))) continue;
    if (host.log().find("ui: " + tag + ": {\"ok\":\"/proto.html complete\"}") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST_P(TrackPage, TheListShowsTheSoundTrackLibmpvPlays) {
  const SoundCase& c = GetParam();
  const std::string file = testing::media().multi_track.string();
  HostOptions options{{"--proto"}};
  if (!c.device) {
    // No sound server, and ALSA's default names a card that is not there.
    auto home = testing::test_home() / "no-sound";
    std::filesystem::create_directories(home / "run");
    std::ofstream(home / ".asoundrc") << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    options.env = {{"HOME", home.string()}, {"PULSE_SERVER", "127.0.0.1:1"},
                   {"XDG_RUNTIME_DIR", (home / "run").string()}};
  }
  Host host(options);
  ASSERT_TRUE(wait_for_page(host)) << host.log();
  host.eval_and_log("listening", "__WEFT__.event.listen('player://state', e => {"
                                 " const audio = (e.payload.tracks || []).filter(t => t.type === 'audio');"
                                 " if (e.payload.tracks) __WEFT__.core.invoke('ui_log', {line: 'record audio ' +"
                                 " audio.length + ' [' + audio.filter(t => t.selected).map(t => t.id).join(' ') + ']'})"
                                 "}).then(() => 1)");
  ASSERT_TRUE(host.wait_for_log("ui: listening: {\"ok\":1}")) << host.log();
  // The last record of the file's two sound tracks selects `record`, and
  // libmpv said `failures` times that no sound output opens.
  auto settled = [&](const std::string& record, std::size_t failures) {
    auto records = host.log_lines_with("ui: record audio 2 [");
    return !records.empty() && records.back().find(record) != std::string::npos &&
           host.log_lines_with("mpv[info] cplayer: Audio: no audio").size() == failures;
  };
  auto wait_settled = [&](const std::string& record, std::size_t failures) {
    for (int i = 0; i < 400 && !settled(record, failures); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return settled(record, failures);
  };
  host.send({"load " + file});
  // Playing the first track, or none when no output opened.
  ASSERT_TRUE(wait_settled(c.device ? "[1]" : "[]", c.device ? 0 : 1)) << host.log();
  // As a user would: the list's own change event makes the page's call.
  host.send({"js document.getElementById('audio').value = '2';"
             " document.getElementById('audio').dispatchEvent(new Event('change'))"});
  ASSERT_TRUE(host.wait_for_log("cplayer:  (+) Audio --aid=2 ")) << host.log();
  // Without a device libmpv then says once more that no output opens, and
  // gives the track up.
  ASSERT_TRUE(wait_settled(c.record, c.device ? 0 : 2)) << host.log();
  host.eval_and_log("shown", "(s => s.value + ' ' + s.selectedOptions[0].text)(document.getElementById('audio'))");
  ASSERT_TRUE(host.wait_for_log("ui: shown: ")) << host.log();
  EXPECT_NE(host.log().find(std::string("ui: shown: {\"ok\":\"") + c.shown), std::string::npos) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackPage,
                         ::testing::Values(SoundCase{"NullDevice", true, "[2]", "2 ger"},
                                           SoundCase{"NoSoundDevice", false, "[]", " Off\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::player
