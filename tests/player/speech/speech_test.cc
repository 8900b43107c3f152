/*
 * Checks the text side of the speech detector without decoding any media: the filter graph string,
 * the routing of log lines, the pairing of silences into spans, and the file through which a graph
 * reports its events. The parts meet in one line format, "silencedetect@label: silence_start:
 * ...", which the router sorts by label, DetectorTap rebuilds from ffmpeg's metadata output, and
 * LiveSpeech turns into spans. A silence's end opens a span of speech and the next silence's start
 * closes it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "player/mpv/strf.h"
#include <fstream>

#include <sys/stat.h>

#include "player/speech/detector_tap.h"
#include "player/speech/speech.h"
#include "test_support.h"

namespace vorla::player {
namespace {

using nlohmann::json;

// mpv reads %n% as "the next n bytes are the value", so a wrong count would cut the graph short or
// swallow what follows. "vlscan0" is one character longer than "vllive", hence 287 against 286.
TEST(SpeechGraph, LengthPrefixCoversTheWholeGraph) {
  EXPECT_EQ(speech_filter_graph("vllive", true).substr(0, 24), "@vlvad:lavfi=graph=%286%");
  EXPECT_EQ(speech_filter_graph("vllive", false).substr(0, 24), "@vlvad:lavfi=graph=%190%");
  EXPECT_EQ(speech_filter_graph("vlscan0", true).substr(0, 24), "@vlvad:lavfi=graph=%287%");
  EXPECT_EQ(speech_filter_graph("vlscan0", false).substr(0, 24), "@vlvad:lavfi=graph=%191%");
  std::string tapped = speech_filter_graph("vllive", true, "/tmp/x/vllive-0.txt");
  // The opening percent sign is at index 19, so a search from 20 finds the closing one, and the
  // graph starts right after it.
  std::string graph = tapped.substr(tapped.find('%', 20) + 1);
  EXPECT_EQ(tapped.substr(0, 24), strf("@vlvad:lavfi=graph=%{}%", graph.size()));
  EXPECT_NE(graph.find("silencedetect@vllive=n=-34dB:d=0.25,ametadata=mode=print:direct=1:file=/tmp/x/vllive-0.txt,"),
            std::string::npos);
}

TEST(SpeechGraph, DetectorFilePathsAreEscapedForTheOptionAndThenTheGraph) {
  EXPECT_EQ(filter_graph_path("/tmp/vorla-speech-Ab1_x/vllive-0.txt"), "/tmp/vorla-speech-Ab1_x/vllive-0.txt");
  // Option level: a space becomes "\ ", then graph level doubles the
  // backslash and escapes the space again.
  EXPECT_EQ(filter_graph_path("/a b"), "/a\\\\\\ b");
  // A bare colon would end the option and a bare comma the filter. Both take the same two passes
  // as the space, so one character becomes four.
  EXPECT_EQ(filter_graph_path("/x:y"), "/x\\\\\\:y");
  EXPECT_EQ(filter_graph_path("/,"), "/\\\\\\,");
}

TEST(SpeechRouting, LiveScanAndOrdinaryLines) {
  // The result tells the caller what to do: 2 for a line that is not about silences, 1 for one of
  // the live player, 0 for one that went to a scan or was dropped.
  EXPECT_EQ(route_silence_line("Starting playback"), 2);
  EXPECT_EQ(route_silence_line("silencedetect@vllive: silence_start: 2.0"), 1);
  // The label must come before "silence_".
  EXPECT_EQ(route_silence_line("silencedetect: silence_start: 2.0 vllive"), 0);

  auto one = std::make_shared<LineQueue>();
  auto ten = std::make_shared<LineQueue>();
  {
    // "vlscan1" is a prefix of "vlscan10", so both are registered at once to show that the whole
    // label is matched and neither queue gets the other's line.
    ScanRegistration r1("vlscan1", one);
    ScanRegistration r10("vlscan10", ten);
    EXPECT_EQ(route_silence_line("silencedetect@vlscan10: silence_end: 4 | silence_duration: 1"), 0);
    EXPECT_EQ(route_silence_line("silencedetect@vlscan1: silence_start: 3"), 0);
    EXPECT_EQ(ten->pop(0), "silencedetect@vlscan10: silence_end: 4 | silence_duration: 1");
    EXPECT_EQ(one->pop(0), "silencedetect@vlscan1: silence_start: 3");
    EXPECT_FALSE(one->pop(0));
    EXPECT_FALSE(ten->pop(0));
  }
  // Once the scans ended, their lines are dropped.
  EXPECT_EQ(route_silence_line("silencedetect@vlscan1: silence_start: 3"), 0);
  EXPECT_FALSE(one->pop(0));
}

// In turn: a plain span; one of 0.05 s, too short to keep; a second end, which replaces the open 1
// with 4; a start with nothing open; times rounded to milliseconds, 1.23456 to 1.235; and a start
// that is not a number.
TEST(SpeechSpans, FollowTheSpanRules) {
  struct Case {
    std::vector<std::string> lines;
    json speech;  // null: no key
  } cases[] = {
      {{"silence_end: 10.0 | silence_duration: 1", "silence_start: 12.5"}, json::parse("[[10, 12.5]]")},
      {{"silence_end: 10.0 | silence_duration: 1", "silence_start: 10.05"}, nullptr},
      {{"silence_end: 1 | silence_duration: 1", "silence_end: 4 | silence_duration: 1", "silence_start: 6"},
       json::parse("[[4, 6]]")},
      {{"silence_start: 6"}, nullptr},
      {{"silence_end: 1.23456 | silence_duration: 1", "silence_start: 2.0004"}, json::parse("[[1.235, 2]]")},
      {{"silence_end: 1 | x", "unrelated", "silence_start: nan"}, nullptr},
  };
  for (const auto& c : cases) {
    LiveSpeech live;
    json pending = json::object();
    for (const auto& l : c.lines) live.on_log_line("silencedetect@vllive: " + l, pending);
    if (c.speech.is_null()) {
      EXPECT_FALSE(pending.contains("speech")) << pending.dump();
    } else {
      EXPECT_EQ(pending["speech"], c.speech);
    }
  }
  // A span that is dropped still closes the open start.
  LiveSpeech live;
  json pending = json::object();
  live.on_log_line("silence_end: 10", pending);
  live.on_log_line("silence_start: 10.05", pending);
  // Had 10 stayed open after the short span, this line would report speech from 10 to 20.
  live.on_log_line("silence_start: 20", pending);
  EXPECT_FALSE(pending.contains("speech"));
}

TEST(SpeechSpans, LogsTheFirstAndEveryHundredth) {
  testing::test_home();
  testing::LogCapture log;
  LiveSpeech live;
  json pending = json::object();
  // Span i runs from 2i to 2i+1.5, so the hundredth, i=99, is 198.0-199.5.
  for (int i = 0; i < 200; ++i) {
    live.on_log_line(strf("silence_end: {}", i * 2), pending);
    live.on_log_line(strf("silence_start: {}.5", i * 2 + 1), pending);
  }
  EXPECT_EQ(live.spans, 200u);
  EXPECT_EQ(pending["speech"].size(), 200u);
  std::string text = log.text();
  EXPECT_NE(text.find("speech: 1 spans so far (last 0.0-1.5 s)"), std::string::npos);
  EXPECT_NE(text.find("speech: 100 spans so far (last 198.0-199.5 s)"), std::string::npos);
  EXPECT_NE(text.find("speech: 200 spans so far"), std::string::npos);
  // The word "spans" after the number matters: without it, "speech: 2" would also match the line
  // for 200.
  EXPECT_EQ(text.find("speech: 2 spans"), std::string::npos);
  EXPECT_EQ(text.find("speech: 99 spans"), std::string::npos);
}

TEST(SpeechValues, ParseTheNumberAfterTheKey) {
  EXPECT_EQ(parse_silence_value("silence_end: 3.5 | silence_duration: 1", "silence_end:"), 3.5);
  EXPECT_EQ(parse_silence_value("silence_end:3.5|x", "silence_end:"), 3.5);
  // The first non-empty piece counts, whatever separates it.
  EXPECT_EQ(parse_silence_value("silence_end: | 2", "silence_end:"), 2.0);
  // Text that is no number gives an empty result, not zero, which would pass for a time at the
  // start of the film.
  EXPECT_FALSE(parse_silence_value("silence_end: abc", "silence_end:"));
  EXPECT_FALSE(parse_silence_value("nothing", "silence_end:"));
}

TEST(DetectorTap, ReadsEventsIncrementallyAndStartsOverWhenTruncated) {
  testing::test_home();
  auto tap = DetectorTap::create("vllive");
  ASSERT_TRUE(tap) << tap.error();
  auto& t = **tap;
  {
    // The inner block closes the stream, so everything is on disk before the poll. The text stops
    // inside a key on purpose: the reader must hold back the unfinished line and join it to the
    // rest later.
    std::ofstream out(t.path());
    out << "frame:10   pts:48000   pts_time:1.0354\nlavfi.silence_end=1.0354\nlavfi.silence_duration=1.03\n"
           "frame:30   pts:144000  pts_time:3.2\nlavfi.silence_sta";
  }
  // The end and its duration come on two lines and leave as one event. The times are those of the
  // lavfi keys, not pts_time.
  EXPECT_EQ(t.poll(), (std::vector<std::string>{"silencedetect@vllive: silence_end: 1.0354 | silence_duration: 1.03"}));
  {
    std::ofstream out(t.path(), std::ios::app);
    out << "rt=3.035\n";
  }
  EXPECT_EQ(t.poll(), (std::vector<std::string>{"silencedetect@vllive: silence_start: 3.035"}));
  EXPECT_TRUE(t.poll().empty());
  // A rebuilt graph truncates the file.
  {
    // The new content is 49 bytes, fewer than were already read, so a reader that kept its old
    // position would miss it.
    std::ofstream out(t.path(), std::ios::trunc);
    out << "frame:1 pts:0 pts_time:0\nlavfi.silence_start=0.5\n";
  }
  EXPECT_EQ(t.poll(), (std::vector<std::string>{"silencedetect@vllive: silence_start: 0.5"}));
  // Copied first, because the reset destroys the tap that `t` refers to, and the file must go with
  // it.
  std::string path = t.path();
  tap->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DetectorTap, WhatHasBeenReadTakesNoSpaceAsTheFileGrows) {
  testing::test_home();
  auto tap = DetectorTap::create("vllive");
  ASSERT_TRUE(tap) << tap.error();
  auto& t = **tap;
  std::size_t events = 0;
  // A long film's worth of events, read as they come.
  for (int round = 0; round < 20; ++round) {
    {
      std::ofstream out(t.path(), std::ios::app);
      for (int i = 0; i < 400; ++i) out << "frame:1 pts:0 pts_time:0\nlavfi.silence_start=1.5\n";
    }
    events += t.poll().size();
  }
  // Each event takes 49 bytes, so 8000 of them make 392000, comfortably over the 300 KiB checked
  // below.
  EXPECT_EQ(events, 20u * 400u);
  struct stat st {};
  ASSERT_EQ(::stat(t.path().c_str(), &st), 0);
  EXPECT_GT(st.st_size, 300 * 1024);
  // st_size is the file's apparent length and keeps growing; st_blocks counts the 512-byte units
  // really allocated, which is where freed space shows.
  EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 128 * 1024) << "of " << st.st_size << " bytes";
  // Appended after the holes, still read.
  {
    std::ofstream out(t.path(), std::ios::app);
    out << "lavfi.silence_start=9.5\n";
  }
  EXPECT_EQ(t.poll(), (std::vector<std::string>{"silencedetect@vllive: silence_start: 9.5"}));
}

}  // namespace
}  // namespace vorla::player
