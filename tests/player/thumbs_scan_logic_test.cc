// What of thumbnails and scans needs no libmpv: picture sizes,
// the reply bytes, the request queue, the scan window, span pairs and the
// bound on concurrent scans.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

#include "player/speech/scan.h"
#include "player/speech/scan_slots.h"
#include "player/thumbs/channel.h"
#include "player/thumbs/image.h"
#include "player/thumbs/worker.h"

namespace vorla::player {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ThumbSize, WidthRoundedUpToSixteenAndHeightEvenFromTheAspect) {
  struct Case {
    std::uint32_t width;
    double aspect;
    ThumbSize want;
  };
  const Case cases[] = {
      {64, 16.0 / 9, {64, 36}},
      {100, 16.0 / 9, {112, 62}},  // 63 rounded, then made even
      {160, 16.0 / 9, {160, 90}},
      {10, 16.0 / 9, {64, 36}},
      {1000, 16.0 / 9, {640, 360}},
      {4'000'000'000u, 16.0 / 9, {640, 360}},
      {160, 9.0 / 16, {160, 284}},
      {640, 9.0 / 16, {640, 1138}},
      {112, 112 / 63.5, {112, 64}},  // 63.5 rounds away from zero
      {160, 1e6, {160, 2}},          // never below 2 rows
      {160, -1, {160, 2}},
      {160, kInf, {160, 2}},
      {160, kNaN, {160, 2}},
      // Extreme display sizes: at most four times as tall as wide.
      {160, 1.0 / 65535, {160, 640}},
      {640, 0.0, {640, 2560}},
      {640, 1e-300, {640, 2560}},
      {640, 0.2, {640, 2560}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumb_size(c.width, c.aspect), c.want) << c.width << " at aspect " << c.aspect;
  }
}

TEST(ThumbReply, LittleEndianSizesThenThePixels) {
  ThumbImage image;
  image.width = 0x0102;
  image.height = 0x00030004;
  image.rgba = {9, 8, 7, 255};
  EXPECT_EQ(thumb_reply_bytes(image), (std::vector<std::uint8_t>{2, 1, 0, 0, 4, 0, 3, 0, 9, 8, 7, 255}));
  EXPECT_TRUE(thumb_reply_bytes(std::nullopt).empty());
}

ThumbRequest request(double time) {
  ThumbRequest r;
  r.time = time;
  r.width = 160;
  return r;
}

TEST(ThumbChannel, QueuedRequestsOutliveTheSenderButNotTheReceiver) {
  ThumbChannel channel;
  ASSERT_TRUE(channel.send(request(1)));
  ASSERT_TRUE(channel.send(request(2)));
  channel.close_sending();
  // What was sent before the last handle went is still served, in order.
  EXPECT_EQ(channel.receive()->time, 1);
  EXPECT_EQ(channel.try_receive()->time, 2);
  EXPECT_FALSE(channel.receive().has_value());

  ThumbChannel dropped;
  auto r = request(3);
  auto answer = r.reply.get_future();
  ASSERT_TRUE(dropped.send(std::move(r)));
  dropped.close_receiving();
  // The asker hears that no answer will come; later sends fail.
  EXPECT_THROW(answer.get(), std::future_error);
  EXPECT_FALSE(dropped.send(request(4)));
}

TEST(ScanWindow, FromAtLeastZeroLengthBetweenTenAndSixHundred) {
  struct Case {
    double from, len, start, end;
  };
  const Case cases[] = {
      {-5, 3, 0, 10}, {0, 3600, 0, 600}, {4, 8, 4, 14}, {30, 60, 30, 90}, {kNaN, 20, 0, 20}, {7, kNaN, 7, 17},
  };
  for (const auto& c : cases) {
    auto w = scan_window(c.from, c.len);
    EXPECT_EQ(w.start, c.start) << c.from << " " << c.len;
    EXPECT_EQ(w.end, c.end) << c.from << " " << c.len;
  }
}

// A detached worker may still be opening its instance while a test binary's
// exit() runs the static destructors: its option table has none to run and
// is complete before any code runs.
TEST(ThumbOptions, ConstantAndWithoutADestructor) {
  static_assert(std::is_trivially_destructible_v<decltype(kThumbOptions)>);
  constexpr auto first = kThumbOptions.front();
  static_assert(first.first == "vo" && first.second == "libmpv");
}

TEST(SlowThumbnail, LoggedAboveEightHundredMillisecondsCountingTheFraction) {
  using std::chrono::microseconds;
  struct Case {
    microseconds took;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {microseconds(300'000), std::nullopt},
      {microseconds(800'000), std::nullopt},
      {microseconds(800'001), "thumbs: 12.5s took 800 ms"},
      {microseconds(800'990), "thumbs: 12.5s took 800 ms"},
      {microseconds(1'200'000), "thumbs: 12.5s took 1200 ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(slow_request_line(12.5, c.took), c.line) << c.took.count() << " us";
}

TEST(ReadSpanPair, TwoLeadingNumbers) {
  using nlohmann::json;
  EXPECT_EQ(read_span_pair(json::array({1, 2})), (SpanPair{1, 2}));
  EXPECT_EQ(read_span_pair(json::array({1.5, 2.25, "x"})), (SpanPair{1.5, 2.25}));
  for (const auto& bad :
       {json::array({1}), json::array({nullptr, 2}), json::array({"1", 2}), json::object(), json(3)}) {
    EXPECT_FALSE(read_span_pair(bad).has_value()) << bad.dump();
  }
}

TEST(ScanSlots, AScanBeyondTheBoundWaitsThenFailsWithAClearText) {
  ScanSlots slots(2);
  auto a = slots.acquire(std::chrono::milliseconds(0));
  auto b = slots.acquire(std::chrono::milliseconds(0));
  ASSERT_TRUE(a && b);
  auto c = slots.acquire(std::chrono::milliseconds(50));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "scan: too many scans running (2 at once)");
  { auto released = std::move(*a); }
  auto d = slots.acquire(std::chrono::milliseconds(0));
  EXPECT_TRUE(d);
  EXPECT_EQ(slots.in_use(), 2u);
}

}  // namespace
}  // namespace vorla::player
