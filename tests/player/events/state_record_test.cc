/*
 * Drives an EventMachine with hand-made events and checks the records it reports, without a
 * running player. Events go in through handle() and detector lines through on_detector_line();
 * report_due() tells whether a record may leave now, and take_report() hands over what has
 * gathered. Taking a record affects what the next one contains, so the order of feeding and taking
 * matters. Both timing calls receive the time as an argument, so the delay rules are tested
 * without sleeping.
 */
#include <gtest/gtest.h>

#include <mpv/client.h>

#include "player/events/event_machine.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using Clock = EventMachine::Clock;
using namespace std::chrono_literals;

// The index picks a row of kObservedProperties, and the tests write it as a bare number, so
// reordering that table changes what they feed. Here 0 is time, 1 duration, 2 pause, 3 the end, 4
// volume, 5 mute, 6 speed, 7 tracks, 8 chapters, 9 buffered, 10 video parameters, 11 frame rate,
// 12 dropped frames and 13 sound.
EventData property(std::uint64_t index, PropertyValue value) {
  EventData e;
  e.id = MPV_EVENT_PROPERTY_CHANGE;
  e.index = index;
  e.name = kObservedProperties[index].name;
  e.value = std::move(value);
  return e;
}
EventData plain(int id) {
  EventData e;
  e.id = id;
  return e;
}
EventData log_message(const char* level, const char* prefix, const char* text) {
  EventData e = plain(MPV_EVENT_LOG_MESSAGE);
  e.level = level;
  e.prefix = prefix;
  e.text = text;
  return e;
}
// Video parameters once a picture was decoded.
const char* kDecodedPicture = R"({"pixelformat":"yuv420p","w":320,"h":180})";

// The channel text goes before the channel count, so 5.1(side) wins over 6ch, and a count of -1
// gives no detail. A video size needs both width and height, and a subtitle gets no detail even
// when sizes are given. An id that is a text or a fraction, or a missing type, yields no record at
// all.
TEST(TrackRecord, DetailsAndSkippedElements) {
  struct Case {
    const char* element;
    json detail;  // "skip": no record
  } cases[] = {
      {R"({"id": 1, "type": "audio", "demux-channel-count": 6})", "6ch"},
      {R"j({"id": 1, "type": "audio", "demux-channels": "5.1(side)", "demux-channel-count": 6})j", "5.1(side)"},
      {R"({"id": 1, "type": "audio", "demux-channel-count": -1})", nullptr},
      {R"({"id": 1, "type": "video", "demux-w": 640, "demux-h": 360})", "640x360"},
      {R"({"id": 1, "type": "video", "demux-w": 640})", nullptr},
      {R"({"id": 1, "type": "sub", "demux-w": 640, "demux-h": 360})", nullptr},
      {R"({"id": "1", "type": "sub"})", "skip"},
      {R"({"id": 1.5, "type": "sub"})", "skip"},
      {R"({"id": 1})", "skip"},
  };
  for (const auto& c : cases) {
    auto r = track_record(json::parse(c.element));
    if (c.detail == "skip") {
      EXPECT_FALSE(r) << c.element;
      continue;
    }
    ASSERT_TRUE(r) << c.element;
    EXPECT_EQ((*r)["detail"], c.detail) << c.element;
    EXPECT_EQ((*r)["selected"], false);
    EXPECT_TRUE((*r)["title"].is_null());
  }
}

// Texts as libmpv 0.35 logs them.
TEST(OptionHint, AdviceOnAnOptionIsNoCause) {
  // A hint opens like advice (Use, Try, You can, E.g.) and also names an option with two dashes;
  // leading spaces and a small first letter do not matter. One half is not enough: "Use of the old
  // decoder failed." names no option, and a line that opens with the error and only ends in "(try
  // --mf-type=ext)" is still a cause. The dashes inside a--b do not count as an option either.
  struct Case {
    const char* text;
    bool hint;
  } cases[] = {
      {"You can force it with '--force-seekable=yes'.\n", true},
      {"Use the --load-unsafe-playlists option to load it anyway.", true},
      {"Use --no-correct-pts to force FPS based timing.", true},
      {"use --vf-add=fps=VALUE", true},
      {"  Try --hwdec=no", true},
      {"E.g.: --video-sync=display-resample", true},
      {"Cannot seek in this stream.\n", false},
      {"mov,mp4,m4a,3gp,3g2,mj2: stream 1, offset 0x4b5a: partial file", false},
      {"Error opening/initializing the selected video_out (--vo) device.", false},
      {"Not opening 'x.m3u' due to --access-references=no.", false},
      {"file type was not set! (try --mf-type=ext)", false},
      {"Use of the old decoder failed.", false},
      {"You can not open http://a--b/ here.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_option_hint(c.text), c.hint) << c.text;
}

// callbacks stands before machine because members are built in this order and the machine's
// constructor receives it.
struct MachineTest : ::testing::Test {
  PlayerCallbacks callbacks;
  EventMachine machine{nullptr, callbacks};
  json take() { return machine.take_report(Clock::now()); }
};

TEST_F(MachineTest, StatusFollowsTheFileFromLoadingToEnded) {
  machine.handle(plain(MPV_EVENT_START_FILE));
  EXPECT_EQ(take()["status"], "loading");
  machine.handle(plain(MPV_EVENT_FILE_LOADED));
  EXPECT_EQ(take()["status"], "playing");
  // Without a sign of a decoded picture or sound, the end below would not settle at once and would
  // finally count as a failure, as in UnplayedEnd.
  machine.handle(property(10, std::string(kDecodedPicture)));
  machine.handle(property(2, true));
  EXPECT_EQ(take()["status"], "paused");
  machine.handle(property(2, false));
  machine.handle(property(3, true));
  auto ended = take();
  EXPECT_EQ(ended["status"], "ended");
  EXPECT_FALSE(ended.contains("error"));
  // The same value again changes nothing, so no record is due even with the time-out flag set.
  machine.handle(property(3, true));
  EXPECT_FALSE(machine.report_due(true, Clock::now()));  // nothing new
}

// What a failed file leaves in the record: nothing of a file.
void expect_no_file(const json& r) {
  // A const json must not be asked for a key it lacks, so each of these has to be in the record. A
  // receiver that folds records together would otherwise keep the values of the earlier file.
  EXPECT_EQ(r["time"], 0) << r.dump();
  EXPECT_EQ(r["duration"], 0) << r.dump();
  EXPECT_EQ(r["buffered"], 0) << r.dump();
  EXPECT_EQ(r["droppedFrames"], 0) << r.dump();
  EXPECT_EQ(r["tracks"], json::array()) << r.dump();
  EXPECT_EQ(r["chapters"], json::array()) << r.dump();
}

TEST_F(MachineTest, ErrorUntilTheNextFileStarts) {
  machine.handle(plain(MPV_EVENT_START_FILE));
  take();
  EventData end = plain(MPV_EVENT_END_FILE);
  end.reason = MPV_END_FILE_REASON_ERROR;
  end.error_text = "loading failed";
  machine.handle(end);
  auto r = take();
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["error"], "loading failed");
  expect_no_file(r);
  EXPECT_FALSE(r.contains("video"));  // none was sent
  machine.handle(plain(MPV_EVENT_START_FILE));
  r = take();
  // The key has to be there with null, since that clears the message for the receiver; an absent
  // key would leave it standing.
  EXPECT_TRUE(r.contains("error") && r["error"].is_null());
  EXPECT_EQ(r["status"], "loading");
  EventData stop = plain(MPV_EVENT_END_FILE);
  stop.reason = MPV_END_FILE_REASON_STOP;
  machine.handle(stop);
  EXPECT_EQ(take()["status"], "idle");
}

// A file that reaches its end (keep-open holds it there) without having
// decoded one picture or sound has failed; what libmpv said against it
// names the cause. libmpv hands out its log lines after every property
// change, so the cause often comes after the end: the end is settled when
// a wait times out with nothing left to hand out.
struct UnplayedCase {
  const char* name;
  std::vector<EventData> before;  // between file-loaded and the end
  std::vector<EventData> after;   // between the end and the time-out
  const char* status;
  const char* error;  // "" for none
};

// GoogleTest finds this function through the parameter's namespace and prints the name instead of
// the bytes of the struct.
void PrintTo(const UnplayedCase& c, std::ostream* os) { *os << c.name; }

class UnplayedEnd : public ::testing::TestWithParam<UnplayedCase> {};

TEST_F(MachineTest, AFailedFileLeavesNothingOfTheFileBeforeIt) {
  machine.handle(plain(MPV_EVENT_START_FILE));
  machine.handle(plain(MPV_EVENT_FILE_LOADED));
  machine.handle(property(0, 60.0));
  machine.handle(property(1, 60.0));
  machine.handle(property(7, std::string(R"([{"id": 1, "type": "video", "selected": true}])")));
  machine.handle(property(8, std::string(R"([{"title": "one", "time": 0}])")));
  machine.handle(property(10, std::string(kDecodedPicture)));
  machine.handle(property(3, true));
  EXPECT_EQ(take()["status"], "ended");
  machine.handle(plain(MPV_EVENT_START_FILE));
  take();
  EventData end = plain(MPV_EVENT_END_FILE);
  end.reason = MPV_END_FILE_REASON_ERROR;
  end.error_text = "loading failed";
  machine.handle(end);
  auto r = take();
  EXPECT_EQ(r["status"], "error");
  expect_no_file(r);
  // A video record went out for the first file, so a null must follow to take it back. In
  // ErrorUntilTheNextFileStarts none had been sent, and the key stays away.
  EXPECT_TRUE(r.contains("video") && r["video"].is_null()) << r.dump();
}

// Plays one case in order: loaded, container size, the events before the end, the end, the events
// after it, and the time-out. The outcome rests on whether a decoded format was seen by then and,
// if not, on the error lines gathered on the way.
TEST_P(UnplayedEnd, IsAnErrorNamingItsCause) {
  PlayerCallbacks callbacks;
  EventMachine machine{nullptr, callbacks};
  machine.handle(plain(MPV_EVENT_START_FILE));
  machine.handle(plain(MPV_EVENT_FILE_LOADED));
  // The container's size is known before anything is decoded.
  machine.handle(property(10, std::string(R"({"w":320,"h":180})")));
  for (const auto& e : GetParam().before) machine.handle(e);
  machine.handle(property(3, true));
  for (const auto& e : GetParam().after) {
    // Looked at before the event is handled, because that event may change the outcome, as
    // withdrawing the end does in LeftBeforeItSettled.
    EXPECT_EQ(machine.state().last_status, "playing") << "settled before the time-out";
    machine.handle(e);
  }
  // mpv_wait_event returns MPV_EVENT_NONE when its wait times out, which is the moment a pending
  // end is settled.
  machine.handle(plain(MPV_EVENT_NONE));
  auto r = machine.take_report(Clock::now());
  // Holds for the case that is still playing too, so this is not the status "idle".
  EXPECT_TRUE(machine.idle());
  EXPECT_EQ(r["status"], GetParam().status);
  if (*GetParam().error) {
    EXPECT_EQ(r["error"], GetParam().error);
    // libmpv's own values for the file it holds (its duration, the end)
    // are not the record's once it failed.
    expect_no_file(r);
  } else {
    EXPECT_FALSE(r.contains("error"));
  }
  // The next file starts afresh: it plays, and ends as an end at once.
  machine.handle(plain(MPV_EVENT_START_FILE));
  machine.handle(plain(MPV_EVENT_FILE_LOADED));
  // Sound reported before the end lets it settle without MPV_EVENT_NONE.
  machine.handle(property(13, std::int64_t{2}));
  machine.handle(property(3, true));
  r = machine.take_report(Clock::now());
  EXPECT_TRUE(machine.idle());
  EXPECT_EQ(r["status"], "ended");
  EXPECT_TRUE(r["error"].is_null());
}

// Only lines of level error can name a cause. The last of them that is no advice is quoted after
// its prefix, so in LastErrorNamesTheCause the stream line wins over the earlier ffmpeg one. A
// refused seek gets a fixed text instead, and a different one if a partial file was logged before
// it. Of an address only scheme, host and port are kept, followed by a slash and an ellipsis; user
// name, password, path and query stay out of the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnplayedEnd,
    ::testing::Values(
        UnplayedCase{"IndexBehindAStreamThatCannotSeek",
                     {},
                     {log_message("error", "ffmpeg", "Cannot seek backward in linear streams!\n"),
                      log_message("error", "lavf", "...treating it as fatal error.\n"),
                      log_message("error", "cplayer", "Cannot seek in this stream.\n")},
                     "error",
                     "no audio or video data played: the stream cannot seek: the server sends no byte ranges"},
        // A hardware decoder that could not be loaded is no cause.
        UnplayedCase{"LastErrorNamesTheCause",
                     {log_message("error", "ffmpeg", "AVHWDeviceContext: Cannot load libcuda.so.1\n"),
                      log_message("warn", "lavf", "a warning\n")},
                     {log_message("error", "stream", "Failed to read http://user:pw@h:1/x?token=SECRET.\n"),
                      log_message("info", "cplayer", "later\n")},
                     "error",
                     "no audio or video data played: stream: Failed to read http://h:1/\u2026"},
        // The head of a file cut short, from a server without byte
        // ranges: libmpv reads to the early end, cannot seek back, and
        // follows that with advice on an option, which is no cause.
        UnplayedCase{"EndedEarlyAndCannotSeek",
                     {log_message("error", "ffmpeg/demuxer", "mov,mp4,m4a,3gp,3g2,mj2: stream 1, offset 0x4b5a: "
                                                             "partial file\n"),
                      log_message("error", "ffmpeg/video", "h264: Error splitting the input into NAL units.\n")},
                     {log_message("error", "cplayer", "Cannot seek in this stream.\n"),
                      log_message("error", "cplayer", "You can force it with '--force-seekable=yes'.\n"),
                      log_message("error", "cplayer", "Cannot seek in this stream.\n"),
                      log_message("error", "cplayer", "You can force it with '--force-seekable=yes'.\n")},
                     "error",
                     "no audio or video data played: the stream ended early and cannot seek"},
        // Advice that follows another cause is skipped too.
        UnplayedCase{"HintAfterTheCauseIsSkipped",
                     {},
                     {log_message("error", "stream", "Failed to open http://h:1/x.\n"),
                      log_message("error", "cplayer", "You can force it with '--force-seekable=yes'.\n")},
                     "error",
                     "no audio or video data played: stream: Failed to open http://h:1/\u2026"},
        UnplayedCase{"HintsOfEveryFormAreSkipped",
                     {log_message("error", "vd", "h264: Error splitting the input into NAL units.\n")},
                     {log_message("error", "cplayer", "Use the --load-unsafe-playlists option to load it anyway.\n"),
                      log_message("error", "cplayer", "use --vf-add=fps=VALUE\n"),
                      log_message("error", "cplayer", "  Try --hwdec=no.\n"),
                      log_message("error", "cplayer", "Consider --cache=yes.\n"),
                      log_message("error", "cplayer", "E.g.: --video-sync=display-resample\n")},
                     "error",
                     "no audio or video data played: vd: h264: Error splitting the input into NAL units."},
        // A cause that names an option is still a cause.
        UnplayedCase{"CauseNamingAnOptionIsQuoted",
                     {},
                     {log_message("error", "vo", "Error opening/initializing the selected video_out (--vo) device.\n"),
                      log_message("error", "cplayer", "You can force it with '--force-seekable=yes'.\n")},
                     "error",
                     "no audio or video data played: vo: Error opening/initializing the selected video_out (--vo) "
                     "device."},
        // Advice alone names no cause: libmpv's own text stands alone.
        UnplayedCase{"OnlyHints",
                     {},
                     {log_message("error", "cplayer", "You can force it with '--force-seekable=yes'.\n")},
                     "error",
                     "no audio or video data played"},
        UnplayedCase{"NothingSaid", {}, {}, "error", "no audio or video data played"},
        UnplayedCase{"OnePictureShown", {property(10, std::string(kDecodedPicture))}, {}, "ended", ""},
        UnplayedCase{"SoundPlayed", {property(13, std::int64_t{1})}, {}, "ended", ""},
        // The formats can come after the end.
        UnplayedCase{"PictureReportedAfterTheEnd", {}, {property(10, std::string(kDecodedPicture))}, "ended", ""},
        // A seek back leaves the end before it was settled.
        UnplayedCase{"LeftBeforeItSettled", {}, {property(3, false)}, "playing", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, TimeOnlyChangesWaitUpTo200Milliseconds) {
  auto t0 = Clock::now();
  // Takes what is pending from the start and sets the time from which the 200 ms are counted.
  machine.take_report(t0);
  machine.handle(property(0, 1.0));
  EXPECT_FALSE(machine.report_due(false, t0 + 20ms));
  machine.handle(property(9, 3.0));
  machine.handle(property(12, std::int64_t{2}));
  EXPECT_FALSE(machine.report_due(false, t0 + 199ms));
  EXPECT_TRUE(machine.report_due(false, t0 + 200ms));
  // A time-out (no event for 50 ms) lets it go at once.
  EXPECT_TRUE(machine.report_due(true, t0 + 60ms));
  // Any other key leaves at once, together with the latest time.
  machine.handle(property(0, 2.5));
  machine.handle(property(2, true));
  EXPECT_TRUE(machine.report_due(false, t0 + 1ms));
  auto r = machine.take_report(t0 + 1ms);
  EXPECT_EQ(r["time"], 2.5);
  EXPECT_EQ(r["buffered"], 3.0);
  EXPECT_EQ(r["droppedFrames"], 2);
  // No file was started, so pausing alone does not make the status "paused".
  EXPECT_EQ(r["status"], "idle");
}

TEST_F(MachineTest, NumberRulesForMissingAndOddValues) {
  // monostate is a property without a value: time then reads 0, speed 1 and muted false.
  machine.handle(property(0, std::monostate{}));
  machine.handle(property(6, std::monostate{}));
  machine.handle(property(4, std::int64_t{70}));
  // JSON cannot express infinity, so such a duration is reported as 0.
  machine.handle(property(1, std::numeric_limits<double>::infinity()));
  // 1e300 does not fit in 64 bits, and converting it directly would be undefined, so the count
  // stops at the largest value.
  machine.handle(property(12, 1e300));
  machine.handle(property(5, std::monostate{}));
  auto r = take();
  EXPECT_EQ(r["time"], 0.0);
  EXPECT_EQ(r["speed"], 1.0);
  EXPECT_EQ(r["volume"], 70.0);
  EXPECT_EQ(r["duration"], 0.0);
  EXPECT_EQ(r["droppedFrames"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r["muted"], false);
}

TEST_F(MachineTest, VideoRecordIsSentOnlyWhenItChanges) {
  // The Dolby Vision profile of the selected track outranks the pq curve, so hdr is DV here. The
  // codec comes from the same track.
  machine.handle(property(7, std::string(R"([{"id":1,"type":"video","selected":true,"codec":"h264",
      "dolby-vision-profile":5}])")));
  machine.handle(property(11, 25.0));
  machine.handle(property(10, std::string(R"({"w":1920,"h":1080,"gamma":"pq"})")));
  auto r = take();
  EXPECT_EQ(r["video"], json::parse(R"({"width":1920,"height":1080,"fps":25.0,"hdr":"DV","codec":"h264"})"));
  machine.handle(property(10, std::string(R"({"w":1920,"h":1080,"gamma":"pq"})")));
  EXPECT_FALSE(take().contains("video"));
  // With no track left, pq alone reads as HDR10 and the codec becomes null.
  machine.handle(property(7, std::string("[]")));
  r = take();
  EXPECT_EQ(r["tracks"], json::array());
  EXPECT_EQ(r["video"]["hdr"], "HDR10");
  EXPECT_TRUE(r["video"]["codec"].is_null());
  machine.handle(property(11, 0.0));
  EXPECT_TRUE(take()["video"]["fps"].is_null());
  // Losing the parameters sends null once; the second time there is nothing new to say.
  machine.handle(property(10, std::monostate{}));
  EXPECT_TRUE(take()["video"].is_null());
  machine.handle(property(10, std::monostate{}));
  EXPECT_FALSE(take().contains("video"));
  // Text that does not parse counts as an empty list and must not throw.
  machine.handle(property(7, std::string("not json")));
  EXPECT_EQ(take()["tracks"], json::array());
}

TEST_F(MachineTest, LiveDetectorLinesBecomeSpansAndARestartDropsTheOpenStart) {
  // The end of a silence opens a span of speech and the start of the next silence closes it, which
  // gives 1.035 to 3.035.
  machine.on_detector_line("silencedetect@vllive: silence_end: 1.035 | silence_duration: 1.0");
  machine.on_detector_line("silencedetect@vllive: silence_start: 3.035");
  EXPECT_EQ(take()["speech"], json::parse("[[1.035, 3.035]]"));
  machine.on_detector_line("silencedetect@vllive: silence_end: 5 | silence_duration: 1.0");
  // libmpv sends this after a seek too, when positions no longer follow on. If the start at 5 were
  // kept, the line below would report a span from 5 to 7 across the jump.
  machine.handle(plain(MPV_EVENT_PLAYBACK_RESTART));
  machine.on_detector_line("silencedetect@vllive: silence_start: 7");
  EXPECT_FALSE(take().contains("speech"));
}

}  // namespace
}  // namespace vorla::player
