// Streaming end to end against a seeder that is not libtorrent and does not
// play by libtorrent's manners: it drops cancelled requests without a reject
// (with and without the fast extension) and may choke and unchoke often. It
// is the only peer of the swarm, so whatever the engine leaves outstanding
// with it is never answered. Every stream must still run to its last byte,
// a seek must be served, and every byte must be the source's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <iostream>
#include <thread>

#include "support/foreign_seeder.h"
#include "support/loopback_options.h"
#include "support/seeder.h"
#include "support/stream_check.h"
#include "support/tracker.h"
#include "temp_dir.h"
#include "torrent/engine_config.h"
#include "torrent/torrents.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::check_stream;
using testing::describe;

// A film-sized file; VORLA_FOREIGN_PEER_MB makes it smaller or larger.
std::uint64_t file_size() {
  const char* mb = std::getenv("VORLA_FOREIGN_PEER_MB");
  std::uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 200;
  return (n ? n : 200) * 1000 * 1000 + 4321;  // the last piece is a short one
}

struct Case {
  const char* name;
  testing::ForeignSeederOptions seeder;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ForeignPeer : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<vorla::testing::TempDir>();
    dir_ = temp_->path();
    source_ = dir_ / "seed" / "film.mkv";
    testing::write_pattern_file(source_, file_size(), 21);
  }
  static void TearDownTestSuite() { temp_.reset(); }

  void SetUp() override {
    options_ = testing::loopback_options(dir_ / ("cache-" + std::string(GetParam().name)));
    options_.open_timeout = 60s;
  }
  void TearDown() override {
    if (torrents_) torrents_->shutdown();
  }

  static std::unique_ptr<vorla::testing::TempDir> temp_;
  static fs::path dir_;
  static fs::path source_;
  EngineOptions options_;
  std::unique_ptr<Torrents> torrents_;
};

std::unique_ptr<vorla::testing::TempDir> ForeignPeer::temp_;
fs::path ForeignPeer::dir_;
fs::path ForeignPeer::source_;

TEST_P(ForeignPeer, StreamsToTheEndAndSeeks) {
  testing::ForeignSeeder seeder(source_, GetParam().seeder);
  testing::Tracker tracker({seeder.port()});
  torrents_ = std::make_unique<Torrents>(options_);
  auto info = torrent_open(*torrents_, "magnet:?xt=urn:btih:" + seeder.info_hash() + "&tr=" + tracker.announce_url());
  ASSERT_TRUE(info) << info.error();
  const std::uint64_t size = fs::file_size(source_);
  ASSERT_EQ(info->file_len, size);

  // A player reads the start, then seeks far ahead and hangs up on the first
  // request: the engine moves its deadlines and cancels what it had asked.
  auto start = check_stream(info->url, 0, source_, 60s, 8'000'000);
  EXPECT_EQ(start.status, 200) << describe(start);
  EXPECT_GE(start.body_bytes, 8'000'000u) << describe(start);
  EXPECT_TRUE(start.matches) << describe(start);

  const std::uint64_t far = size / 10 * 8 + 12345;
  auto seek = check_stream(info->url, far, source_);
  EXPECT_EQ(seek.status, 206) << describe(seek);
  EXPECT_EQ(seek.body_bytes, size - far) << describe(seek);
  EXPECT_TRUE(seek.matches) << describe(seek);

  // Back to the middle, then the whole file from the first byte to the last.
  auto middle = check_stream(info->url, size / 2, source_, 60s, 4'000'000);
  EXPECT_EQ(middle.status, 206) << describe(middle);
  EXPECT_TRUE(middle.matches) << describe(middle);

  auto whole = check_stream(info->url, 0, source_);
  EXPECT_EQ(whole.status, 200) << describe(whole);
  EXPECT_EQ(whole.body_bytes, size) << describe(whole);
  EXPECT_TRUE(whole.matches) << describe(whole);

  auto c = seeder.counters();
  std::cout << "seeder: requests " << c["requests"] << " served " << c["served"] << " cancels " << c["cancels"]
            << " dropped " << c["dropped"] << " chokes " << c["chokes"] << " connections " << c["connections"]
            << "\n";
}

// Seeders that make a careless engine wait, as rtorrent and transmission do:
// they unchoke only on interest, and at choke rounds for a peer that turned
// interested late or was choked; or they send what a request far from the
// last one asked for only at pulses. The stream's first byte, and a seek's,
// must come at once: not at the seeder's next round, and at the first pulse
// after the seek, not at a later one. The seeder speaks only TCP, as many
// do: the engine must not make it wait for a uTP attempt first.
struct StartCase {
  const char* name;
  testing::ForeignSeederOptions seeder;
  // Far under the seeder's wait for a careless engine (its next round, or
  // its second pulse), far over what serving at once takes even on a
  // loaded machine.
  double at_once_s;
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class ForeignPeerStart : public ::testing::TestWithParam<StartCase> {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<vorla::testing::TempDir>();
    dir_ = temp_->path();
    source_ = dir_ / "seed" / "film.mkv";
    testing::write_pattern_file(source_, 40 * 1000 * 1000 + 321, 22);
  }
  static void TearDownTestSuite() { temp_.reset(); }
  void TearDown() override {
    if (torrents_) torrents_->shutdown();
  }

  static std::unique_ptr<vorla::testing::TempDir> temp_;
  static fs::path dir_;
  static fs::path source_;
  std::unique_ptr<Torrents> torrents_;
};

std::unique_ptr<vorla::testing::TempDir> ForeignPeerStart::temp_;
fs::path ForeignPeerStart::dir_;
fs::path ForeignPeerStart::source_;

TEST_P(ForeignPeerStart, FirstByteAndSeekComeAtOnce) {
  testing::ForeignSeeder seeder(source_, GetParam().seeder);
  testing::Tracker tracker({seeder.port()});
  torrents_ = std::make_unique<Torrents>(testing::loopback_options(dir_ / ("cache-" + std::string(GetParam().name))));
  auto info = torrent_open(*torrents_, "magnet:?xt=urn:btih:" + seeder.info_hash() + "&tr=" + tracker.announce_url());
  ASSERT_TRUE(info) << info.error();

  auto first = check_stream(info->url, 0, source_, 60s, 1);
  EXPECT_EQ(first.status, 200) << describe(first);
  EXPECT_TRUE(first.matches) << describe(first);
  EXPECT_LT(first.first_byte_s, GetParam().at_once_s) << describe(first);

  const std::uint64_t size = fs::file_size(source_);
  for (std::uint64_t at : {size / 10 * 8 + 4321, size / 10 * 3 + 17}) {
    SCOPED_TRACE("seek to " + std::to_string(at));
    auto seek = check_stream(info->url, at, source_, 60s, 1);
    EXPECT_EQ(seek.status, 206) << describe(seek);
    EXPECT_TRUE(seek.matches) << describe(seek);
    EXPECT_LT(seek.first_byte_s, GetParam().at_once_s) << describe(seek);
    std::cout << "seek to " << at << ": first byte " << seek.first_byte_s << " s\n";
  }
  // The seeder's own account: it never held the engine back for a round,
  // and the engine came over TCP first.
  std::this_thread::sleep_for(600ms);  // its counters are written every half second
  auto c = seeder.counters();
  EXPECT_EQ(c["round_unchokes"], 0);
  EXPECT_EQ(c["datagrams_first"], 0) << "uTP attempts before the first TCP connection";
  std::cout << "first byte " << first.first_byte_s << " s; seeder: requests " << c["requests"] << " chokes "
            << c["chokes"] << " rounds " << c["round_unchokes"] << " far jumps " << c["far_jumps"] << " datagrams "
            << c["datagrams"] << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Manners, ForeignPeerStart,
    ::testing::Values(
        StartCase{"UnchokesOnlyAtChokeRounds", {.fast_extension = false, .choke_round_ms = 10000}, 5.0},
        StartCase{"UnchokesOnlyAtChokeRoundsWithFastExtension", {.fast_extension = true, .choke_round_ms = 10000}, 5.0},
        // A pulse that a request queue of libtorrent's default three
        // seconds keeps full, under the request recovery's five seconds of
        // silence.
        StartCase{"ServesFarRequestsAtPulses", {.fast_extension = true, .far_pulse_ms = 3000, .far_spell_ms = 9000},
                  4.5}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Behaviours, ForeignPeer,
    ::testing::Values(Case{"DropsCancelsWithFastExtension", {.fast_extension = true}},
                      Case{"DropsCancelsWithoutFastExtension", {.fast_extension = false}},
                      Case{"ChokesAndUnchokesOften",
                           {.fast_extension = true, .choke_every_ms = 700, .choke_for_ms = 200}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::torrent
