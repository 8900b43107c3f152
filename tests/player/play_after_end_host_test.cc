// The real host, driven through its control file: once a file has ended,
// a file with a seek line and a play line plays from where the seek went,
// every time; a play line alone starts the file over. The page logs the
// positions that "player://state" reports. Sound goes to a null sink that
// plays in real time, so the host keeps time as with a sound card.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host_process.h"
#include "pulse_server.h"
#include "test_support.h"

namespace vorla::player {
namespace {

using testing_support::Host;

// The first "ui: time" line after the `n`th "ui: status playing" line, or
// "" while there is none.
std::string first_time_after_playing(const Host& host, std::size_t n) {
  std::istringstream in(host.log());
  std::string line;
  std::size_t playing = 0;
  while (std::getline(in, line)) {
    if (line.find("ui: status playing") != std::string::npos) ++playing;
    else if (playing >= n && line.find("ui: time ") != std::string::npos) return line;
  }
  return {};
}

TEST(PlayAfterEndHost, ASeekLineThenAPlayLinePlayFromTheSeekEveryTime) {
  testing_support::PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << "pulseaudio did not start";
  Host host(testing_support::HostOptions{.env = {{"PULSE_SERVER", pulse.address()}}});
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  host.eval_and_log("listening",
                    "__WEFT__.event.listen('player://state', e => {"
                    " if (e.payload.status) __WEFT__.core.invoke('ui_log', {line: 'status ' + e.payload.status});"
                    " if ('time' in e.payload) __WEFT__.core.invoke('ui_log', {line: 'time ' + e.payload.time}) })"
                    ".then(() => 1)");
  ASSERT_TRUE(host.wait_for_log("ui: listening: ")) << host.log();
  host.send({"load " + testing::media().long_av.string()});
  ASSERT_TRUE(host.wait_for_lines("ui: status playing", 1)) << host.log();
  ASSERT_TRUE(host.wait_for_log("AO: [pulse]")) << host.log();
  host.send({"seek 28"});

  struct Round {
    std::vector<std::string> lines;
    double from, to;  // the first position reported after them
  };
  std::vector<Round> rounds(5, Round{{"seek 5", "play"}, 4.5, 10});
  rounds.push_back(Round{{"play"}, 0, 2.5});
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    ASSERT_TRUE(host.wait_for_lines("ui: status ended", i + 1)) << "round " << i << "\n" << host.log();
    std::size_t playing = host.log_lines_with("ui: status playing").size();
    host.send(rounds[i].lines);
    // The end's own position may still be on its way (the page logs a
    // report's status and time apart), so the round's first position is the
    // first one after its "playing".
    std::string line;
    ASSERT_TRUE(testing::eventually([&] { return !(line = first_time_after_playing(host, playing + 1)).empty(); }, 30))
        << "round " << i << "\n" << host.log();
    double at = std::stod(line.substr(line.find("ui: time ") + 9));
    EXPECT_GE(at, rounds[i].from) << "round " << i << ": " << line;
    EXPECT_LT(at, rounds[i].to) << "round " << i << ": " << line;
    // Back to the end for the next round.
    host.send({"seek 29"});
  }
}

}  // namespace
}  // namespace vorla::player
