// Speech scans on real headless libmpv over generated audio, next to a
// playing instance whose live detector runs at the same time.
#include <gtest/gtest.h>

#include <cstdlib>
// GCC 12 warns falsely (-Wfree-nonheap-object) where std::async's task
// destroys the ErrorOr<Spans> a scan returned: it takes the error string's
// inline buffer for the vector's memory. The warning is raised inside the
// inlined code of <future>, so it is silenced there, for this file alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#include <future>
#pragma GCC diagnostic pop

#include "file_server.h"
#include "generated_media.h"
#include "player/commands.h"
#include "player/speech/scan.h"
#include "player/speech/scan_slots.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using testing::FileServer;
using testing::LogCapture;
using testing::scan_media;
using Spans = std::vector<SpanPair>;

// Each span within 0.1 s of the expected one, none missing, none extra.
void expect_spans(const Spans& got, const Spans& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 0.1) << what << " span " << i;
    EXPECT_NEAR(got[i].second, want[i].second, 0.1) << what << " span " << i;
  }
}

Spans pairs(const std::vector<SpeechSpan>& spans) {
  Spans out;
  for (const auto& s : spans) out.emplace_back(s[0].value_or(-1), s[1].value_or(-1));
  return out;
}

Spans live_spans(const testing::HeadlessHost& host) {
  Spans out;
  for (const auto& e : host.events()) {
    if (!e.contains("speech")) continue;
    for (const auto& s : e["speech"]) out.emplace_back(s[0].get<double>(), s[1].get<double>());
  }
  return out;
}

const Spans kStereoSpans = {{1, 3}, {5, 7}, {12, 14}};

struct ScanTest : testing::PlayerFixture {
  void SetUp() override {
    PlayerFixture::SetUp();
    scan_media();
    ::unsetenv("VORLA_SPEECH");
  }
  Spans scan(double from, double len) {
    auto r = player_scan_speech(player, from, len);
    EXPECT_TRUE(r) << r.error();
    return r ? pairs(*r) : Spans{};
  }
};

TEST_F(ScanTest, NeedsALoadAndALivePlayer) {
  EXPECT_EQ(player_scan_speech(player, 0, 10).error(), "nothing loaded");
  ASSERT_TRUE(load(scan_media().stereo.string()));
  ASSERT_TRUE(player.destroy_with(*host));
  EXPECT_EQ(player_scan_speech(player, 0, 10).error(), kNoPlayer);
}

TEST_F(ScanTest, TheWindowIsAtLeastTenAndAtMostSixHundredSeconds) {
  ASSERT_TRUE(load(scan_media().stereo.string()));
  struct Case {
    double from, len;
    std::string summary;
    Spans spans;
  };
  const Case cases[] = {
      {-5, 3, "scan: 0-10 s: 2 speech spans", {{1, 3}, {5, 7}}},
      {0, 3600, "scan: 0-600 s: 3 speech spans", kStereoSpans},
      // The tone at 12-14 s runs into the window's end: no closing silence.
      {4, 8, "scan: 4-14 s: 1 speech spans", {{5, 7}}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::string what = c.summary;
    expect_spans(scan(c.from, c.len), c.spans, what);
    EXPECT_NE(log.text().find(c.summary), std::string::npos) << log.text();
  }
}

TEST_F(ScanTest, FiveOneAudioIsScannedOnItsCentreChannel) {
  // Centre: tone at 1-3 s; front left and right: tone at 5-7 s.
  ASSERT_TRUE(load(scan_media().surround.string()));
  ASSERT_TRUE(testing::eventually([&] { return testing::property(player, "audio-params/channel-count") == "6"; }, 20));
  expect_spans(scan(0, 12), {{1, 3}}, "5.1 chain");
  // The stereo chain on the same file hears the sides too.
  ScanJob job;
  job.url = scan_media().surround.string();
  job.len = 12;
  auto stereo = scan_speech_task(job);
  ASSERT_TRUE(stereo) << stereo.error();
  expect_spans(*stereo, {{1, 3}, {5, 7}}, "stereo chain");
}

TEST_F(ScanTest, ConcurrentScansGetOnlyTheirOwnSpansWhileTheLiveDetectorRuns) {
  ASSERT_TRUE(load(scan_media().stereo.string()));
  auto run = [](const std::filesystem::path& file) {
    ScanJob job;
    job.url = file.string();
    job.len = 30;
    return std::async(std::launch::async, [job] { return scan_speech_task(job); });
  };
  for (int round = 0; round < 2; ++round) {
    auto single = run(scan_media().single);
    auto stereo = run(scan_media().stereo);
    auto single_spans = single.get();
    auto stereo_spans = stereo.get();
    ASSERT_TRUE(single_spans) << single_spans.error();
    ASSERT_TRUE(stereo_spans) << stereo_spans.error();
    expect_spans(*single_spans, {{2, 6}}, "single");
    expect_spans(*stereo_spans, kStereoSpans, "stereo");
  }
  // Meanwhile the playing instance found its own first two spans, and
  // nothing of the scans.
  ASSERT_TRUE(testing::eventually([&] { return live_spans(*host).size() >= 2; }, 30));
  auto live = live_spans(*host);
  live.resize(2);
  expect_spans(live, {{1, 3}, {5, 7}}, "live");
}

// A source that libmpv cannot seek (a server without byte ranges) is
// decoded from its beginning: what the detector reports before the window
// must not become spans of the window.
struct ScanSeekTest : ScanTest, ::testing::WithParamInterface<bool> {};

TEST_P(ScanSeekTest, OnlyTheWindowsSpansFromAnAc3OnlyMatroskaFile) {
  FileServer server(scan_media().ac3_mkv, /*gated=*/false, /*ranges=*/GetParam());
  ScanJob job;
  job.url = server.url();
  job.from = 105;
  job.len = 60;
  auto r = scan_speech_task(job);
  ASSERT_TRUE(r) << r.error();
  expect_spans(*r, {{110, 112}, {120, 122}, {130, 132}, {140, 142}, {150, 152}, {160, 162}}, "105-165 s");
}

INSTANTIATE_TEST_SUITE_P(Sources, ScanSeekTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Seekable" : "Unseekable"; });

TEST_F(ScanTest, TheScanSendsTheHeadersOfTheLoad) {
  FileServer server(scan_media().stereo);
  ASSERT_TRUE(load(server.url(), std::nullopt, TextMap{{"X-Token", "abc123"}}));
  ASSERT_TRUE(testing::eventually([&] { return !server.requests().empty(); }, 20));
  auto before = server.requests().size();
  expect_spans(scan(0, 30), kStereoSpans, "over HTTP");
  auto requests = server.requests();
  EXPECT_GT(requests.size(), before);
  for (const auto& head : requests) EXPECT_NE(head.find("\r\nX-Token: abc123\r\n"), std::string::npos) << head;
}

TEST_F(ScanTest, HeadersWithLineBreaksOrNulAreRefused) {
  FileServer server(scan_media().stereo);
  struct Case {
    TextMap headers;
    std::string error;
  };
  const Case cases[] = {
      {{{"X-Token", "a\r\nX-Evil: 1"}}, "http-header-fields: value of header \"X-Token\" holds CR, LF or NUL"},
      {{{"X-Token", std::string("a\0b", 3)}}, "http-header-fields: value of header \"X-Token\" holds CR, LF or NUL"},
      {{{"X-Evil\r", "1"}}, "http-header-fields: header name \"X-Evil\\r\" holds CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    ScanJob job;
    job.url = server.url();
    job.headers = c.headers;
    auto r = scan_speech_task(job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ScanTest, AnUnreadableSourceEndsTheScanWithNoSpans) {
  LogCapture log;
  ScanJob job;
  job.url = (testing::test_home() / "missing.wav").string();
  auto r = scan_speech_task(job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_NE(log.text().find("scan: end of file (error "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("scan: 0-10 s: 0 speech spans (0 detector lines)"), std::string::npos) << log.text();
}

// A scan of the first 30 s of `url`, on a thread of its own.
std::future<ErrorOr<Spans>> start_scan(const std::string& url, std::chrono::seconds deadline = ScanJob{}.deadline) {
  ScanJob job;
  job.url = url;
  job.len = 30;
  job.deadline = deadline;
  return std::async(std::launch::async, [job] { return scan_speech_task(job); });
}

TEST_F(ScanTest, ScansBeyondTheBoundWaitForAFreeSlot) {
  // The gate holds every scan's instance while it opens the source.
  FileServer server(scan_media().stereo, /*gated=*/true);
  auto& slots = ScanSlots::process();
  std::vector<std::future<ErrorOr<Spans>>> scans;
  for (std::size_t i = 0; i < ScanSlots::kMaxScans; ++i) scans.push_back(start_scan(server.url()));
  ASSERT_TRUE(testing::eventually([&] { return server.connections() == ScanSlots::kMaxScans; }, 20));
  EXPECT_EQ(slots.in_use(), ScanSlots::kMaxScans);
  scans.push_back(start_scan(server.url()));
  ASSERT_TRUE(testing::eventually([&] { return slots.waiting() == 1; }, 20));
  // The waiting scan has no instance yet: nothing more reached the source.
  EXPECT_EQ(server.connections(), ScanSlots::kMaxScans);
  server.open_gate();
  for (auto& s : scans) {
    auto r = s.get();
    ASSERT_TRUE(r) << r.error();
    expect_spans(*r, kStereoSpans, "bounded");
  }
  EXPECT_EQ(slots.in_use(), 0u);
}

TEST_F(ScanTest, TheWaitForASlotComesOutOfTheScansDeadline) {
  FileServer server(scan_media().stereo, /*gated=*/true);
  std::vector<std::future<ErrorOr<Spans>>> held;
  for (std::size_t i = 0; i < ScanSlots::kMaxScans; ++i) held.push_back(start_scan(server.url()));
  ASSERT_TRUE(testing::eventually([&] { return server.connections() == ScanSlots::kMaxScans; }, 20));
  // No slot frees while the gate is shut: the fifth scan answers once its
  // own deadline has passed, not a slot wait plus a deadline later.
  auto r = start_scan(server.url(), std::chrono::seconds(2)).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "scan: too many scans running (4 at once)");
  EXPECT_EQ(server.connections(), ScanSlots::kMaxScans);
  server.open_gate();
  for (auto& s : held) {
    auto spans = s.get();
    ASSERT_TRUE(spans) << spans.error();
    expect_spans(*spans, kStereoSpans, "held");
  }
}

}  // namespace
}  // namespace vorla::player
