// Magnet links as other programs write them today, opened end to end on
// 127.0.0.1: libtorrent's own links of a hybrid v1+v2 and of a v2-only
// torrent (also with numbered keys and another kind of URN beside the
// BitTorrent ones), a btih written in base32, and a hybrid torrent opened
// and released under both its names. Each is seeded by a libtorrent
// session, found through a loopback tracker and streamed byte-exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>

#include "support/loopback_engine_test.h"
#include "support/loopback_options.h"
#include "support/seeder.h"
#include "support/stream_check.h"
#include "support/tracker.h"
#include "temp_dir.h"
#include "torrent/engine_config.h"
#include "torrent/torrent_engine.h"
#include "torrent/torrents.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// RFC 4648 base32 (upper case, no padding) of the bytes that `hex` spells.
std::string base32_of_hex(const std::string& hex) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bits = (bits << 8) | static_cast<unsigned>(std::stoi(hex.substr(i, 2), nullptr, 16));
    count += 8;
    while (count >= 5) {
      out.push_back(kAlphabet[(bits >> (count - 5)) & 31]);
      count -= 5;
    }
  }
  if (count > 0) out.push_back(kAlphabet[(bits << (5 - count)) & 31]);
  return out;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Fixture {
  vorla::testing::TempDir temp;
  fs::path dir, content, film;
  std::unique_ptr<testing::Seeder> seeder;
  std::unique_ptr<testing::Tracker> tracker;
  testing::Seeder::SeededHashes hybrid, v2_only;
  std::string v1_hash;
};

std::unique_ptr<Fixture> fx;

struct LinkCase {
  const char* name;
  std::function<std::string()> link;
  std::function<std::string()> hash;  // the "infoHash" expected in the reply
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class MagnetLinkTest : public testing::LoopbackEngineTest {
 protected:
  static void SetUpTestSuite() {
    fx = std::make_unique<Fixture>();
    fx->dir = fx->temp.path();
    // Two files, the film second: in a hybrid torrent a pad file lies
    // between them, so the film's index and offset differ from a v1 one's.
    fx->content = fx->dir / "seed" / "Film";
    fx->film = fx->content / "film.mkv";
    testing::write_pattern_file(fx->content / "extras.txt", 50 * 1000 + 3, 11);
    testing::write_pattern_file(fx->film, 1200 * 1000 + 17, 12);
    fx->seeder = std::make_unique<testing::Seeder>();
    fx->tracker = std::make_unique<testing::Tracker>(std::vector<std::uint16_t>{fx->seeder->port()});
    // The tracker goes into the torrents, so libtorrent's links name it.
    fx->hybrid = fx->seeder->seed_hybrid(fx->content, 16 * 1024, fx->tracker->announce_url());
    fx->v2_only = fx->seeder->seed_v2_only(fx->content, 16 * 1024, fx->tracker->announce_url());
    fx->v1_hash = fx->seeder->seed(fx->content);
  }
  static void TearDownTestSuite() { fx.reset(); }

  void SetUp() override {
    options_ = testing::loopback_options(fx->dir / ("cache-" + std::to_string(++runs_)));
    options_.open_timeout = 30s;
  }

  static inline int runs_ = 0;
};

class MagnetLinks : public MagnetLinkTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(MagnetLinks, OpensStreamsAndIsKnownByItsInfoHash) {
  const auto& c = GetParam();
  const std::string link = c.link();
  const std::string hash = c.hash();
  SCOPED_TRACE(link);
  auto info = torrent_open(torrents(), link);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->info_hash, hash);
  EXPECT_EQ(info->file_name, "film.mkv");
  EXPECT_EQ(info->file_len, fs::file_size(fx->film));
  EXPECT_TRUE(info->url.ends_with("/" + hash + "/" + std::to_string(info->file_idx) + "/film.mkv")) << info->url;

  auto streamed = testing::check_stream(info->url, 0, fx->film);
  EXPECT_EQ(streamed.status, 200) << testing::describe(streamed);
  EXPECT_EQ(streamed.body_bytes, fs::file_size(fx->film)) << testing::describe(streamed);
  EXPECT_TRUE(streamed.matches) << testing::describe(streamed);

  // Status and release find the torrent under the hash of the reply.
  auto status = torrent_status(torrents(), info->info_hash);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->file_len, info->file_len);
  auto engine = torrents().engine();
  auto in_use = engine->released_at(info->info_hash);
  ASSERT_TRUE(in_use);
  EXPECT_FALSE(in_use->has_value());
  torrent_release(torrents(), info->info_hash);
  auto released = engine->released_at(info->info_hash);
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->has_value());

  // Opening the same link again reuses the torrent: the same URL.
  auto again = torrent_open(torrents(), link);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->url, info->url);
}

// libtorrent's link of a hybrid torrent with its two "xt" values swapped.
std::string btmh_first(const std::string& link) {
  auto btih = link.find("xt=urn:btih:");
  auto btmh = link.find("xt=urn:btmh:");
  if (btih == std::string::npos || btmh == std::string::npos) return link;
  auto value_end = [&](std::size_t at) { return std::min(link.find('&', at), link.size()); };
  std::string a = link.substr(btih, value_end(btih) - btih), b = link.substr(btmh, value_end(btmh) - btmh);
  std::string out = link;
  out.replace(btmh, b.size(), a);
  out.replace(btih, a.size(), b);
  return out;
}

std::string tr() { return "&tr=" + fx->tracker->announce_url(); }

// A link with its "xt" keys numbered: xt.1, xt.2, ...
std::string numbered_xt(const std::string& link) {
  std::string out;
  int n = 0;
  for (std::size_t at = 0; at < link.size();) {
    bool key_start = at == 8 || (at > 8 && link[at - 1] == '&');
    if (key_start && link.compare(at, 3, "xt=") == 0) {
      out += "xt." + std::to_string(++n) + "=";
      at += 3;
    } else {
      out += link[at++];
    }
  }
  return out;
}

// Another kind of URN, as multi-network links carry beside the btih: a
// SHA-1 in base32 (here the v1-only torrent's hash, which must not be read
// as a btih).
std::string sha1_urn() { return "xt=urn:sha1:" + base32_of_hex(fx->v1_hash); }

// libtorrent's link of the hybrid torrent without its btih: only the v2 name.
std::string v2_name_link() {
  std::string link = fx->hybrid.magnet;
  auto btih = link.find("xt=urn:btih:");
  if (btih == std::string::npos) return link;
  link.erase(btih, link.find('&', btih) + 1 - btih);
  return link;
}

INSTANTIATE_TEST_SUITE_P(
    Links, MagnetLinks,
    ::testing::Values(
        LinkCase{"hybrid_link_of_libtorrent", [] { return fx->hybrid.magnet; }, [] { return fx->hybrid.v1; }},
        LinkCase{"hybrid_link_btmh_first", [] { return btmh_first(fx->hybrid.magnet); },
                 [] { return fx->hybrid.v1; }},
        LinkCase{"v2_only_link_of_libtorrent", [] { return fx->v2_only.magnet; },
                 [] { return fx->v2_only.v2_truncated; }},
        LinkCase{"base32_btih", [] { return "magnet:?xt=urn:btih:" + base32_of_hex(fx->v1_hash) + tr(); },
                 [] { return fx->v1_hash; }},
        LinkCase{"base32_btih_lower_case",
                 [] { return "magnet:?xt=urn:btih:" + lower(base32_of_hex(fx->v1_hash)) + tr(); },
                 [] { return fx->v1_hash; }},
        LinkCase{"hybrid_link_and_a_sha1_urn", [] { return fx->hybrid.magnet + "&" + sha1_urn(); },
                 [] { return fx->hybrid.v1; }},
        LinkCase{"v2_only_link_after_a_sha1_urn",
                 [] { return "magnet:?" + sha1_urn() + "&" + fx->v2_only.magnet.substr(8); },
                 [] { return fx->v2_only.v2_truncated; }},
        LinkCase{"hybrid_link_with_numbered_xt", [] { return numbered_xt(fx->hybrid.magnet); },
                 [] { return fx->hybrid.v1; }},
        LinkCase{"v2_only_link_with_numbered_xt", [] { return numbered_xt(fx->v2_only.magnet); },
                 [] { return fx->v2_only.v2_truncated; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A hybrid torrent opened by its v1 hash and then by a link that names only
// its v2 hash: libtorrent answers the torrent it has, which both names then
// stream, and the exit deletes it once.
TEST_F(MagnetLinkTest, AHybridTorrentByItsV1AndItsV2Name) {
  auto by_v1 = torrent_open(torrents(), fx->hybrid.magnet);
  ASSERT_TRUE(by_v1) << by_v1.error();
  ASSERT_EQ(by_v1->info_hash, fx->hybrid.v1);
  auto by_v2 = torrent_open(torrents(), v2_name_link());
  ASSERT_TRUE(by_v2) << by_v2.error();
  EXPECT_EQ(by_v2->info_hash, fx->hybrid.v2_truncated);

  for (const auto* info : {&*by_v1, &*by_v2}) {
    auto streamed = testing::check_stream(info->url, 0, fx->film);
    EXPECT_EQ(streamed.body_bytes, fs::file_size(fx->film)) << info->url << " " << testing::describe(streamed);
    EXPECT_TRUE(streamed.matches) << info->url << " " << testing::describe(streamed);
  }
  EXPECT_NO_THROW(torrents().shutdown());
}

// A hybrid torrent under its two names: released by one name, the torrent
// stays for the other name's player until that name is released too.
class HybridNamesTest : public MagnetLinkTest {
 protected:
  void SetUp() override {
    MagnetLinkTest::SetUp();
    options_.idle_grace = 1s;
    options_.reaper_period = 100ms;
  }

  // Lets a release made now pass its grace period, and makes sure a reaper
  // pass has come after that.
  void let_expire() {
    std::this_thread::sleep_for(options_.idle_grace + 3 * options_.reaper_period);
    torrents().engine()->reap_released();
  }

  // Downloads of the film in this run's cache.
  int downloaded_films() {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(torrents().engine()->config().cache_dir))
      count += entry.path().filename() == "film.mkv";
    return count;
  }

  // Both answers stream the film byte-exact from one torrent.
  void expect_one_film(const StreamInfo& first, const StreamInfo& second) {
    EXPECT_NE(first.info_hash, second.info_hash);
    for (const auto* info : {&first, &second}) {
      auto streamed = testing::check_stream(info->url, 0, fx->film);
      EXPECT_EQ(streamed.status, 200) << info->url << " " << testing::describe(streamed);
      EXPECT_EQ(streamed.body_bytes, fs::file_size(fx->film)) << info->url << " " << testing::describe(streamed);
      EXPECT_TRUE(streamed.matches) << info->url << " " << testing::describe(streamed);
    }
    EXPECT_EQ(downloaded_films(), 1);  // one torrent under both names
  }

  // Released by `first`, the torrent serves `second` on; released by both,
  // it goes with its files.
  void expect_released_by_both(const StreamInfo& first, const StreamInfo& second) {
    torrent_release(torrents(), first.info_hash);
    let_expire();
    auto status = torrent_status(torrents(), second.info_hash);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, "live") << status->error.value_or("");
    EXPECT_TRUE(torrent_status(torrents(), first.info_hash));
    auto streamed = testing::check_stream(second.url, 0, fx->film);
    EXPECT_EQ(streamed.status, 200) << testing::describe(streamed);
    EXPECT_EQ(streamed.body_bytes, fs::file_size(fx->film)) << testing::describe(streamed);
    EXPECT_TRUE(streamed.matches) << testing::describe(streamed);
    EXPECT_EQ(downloaded_films(), 1);

    torrent_release(torrents(), second.info_hash);
    let_expire();
    EXPECT_EQ(torrent_status(torrents(), first.info_hash), std::nullopt);
    EXPECT_EQ(torrent_status(torrents(), second.info_hash), std::nullopt);
    for (const auto* info : {&first, &second}) {
      auto gone = testing::check_stream(info->url, 0, fx->film);
      EXPECT_EQ(gone.status, 404) << info->url << " " << testing::describe(gone);
    }
    EXPECT_EQ(downloaded_films(), 0);
  }
};

struct NamesCase {
  const char* name;
  bool v1_first;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class AHybridTorrentsTwoNames : public HybridNamesTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(AHybridTorrentsTwoNames, GoOnlyWhenBothAreReleased) {
  auto by_v1 = [] { return fx->hybrid.magnet; };
  auto first = torrent_open(torrents(), GetParam().v1_first ? by_v1() : v2_name_link());
  ASSERT_TRUE(first) << first.error();
  auto second = torrent_open(torrents(), GetParam().v1_first ? v2_name_link() : by_v1());
  ASSERT_TRUE(second) << second.error();
  ASSERT_NE(first->info_hash, second->info_hash);
  auto whole = testing::check_stream(first->url, 0, fx->film);
  EXPECT_TRUE(whole.matches && whole.body_bytes == fs::file_size(fx->film)) << testing::describe(whole);
  EXPECT_EQ(downloaded_films(), 1);  // one torrent under both names

  expect_released_by_both(*first, *second);
}

INSTANTIATE_TEST_SUITE_P(Orders, AHybridTorrentsTwoNames,
                         ::testing::Values(NamesCase{"v1_then_v2", true}, NamesCase{"v2_then_v1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both names opened at the same moment, each by a task of its own, while
// `meanwhile` runs on a further thread from that same moment.
std::pair<ErrorOr<StreamInfo>, ErrorOr<StreamInfo>> open_both_at_once(Torrents& torrents,
                                                                       const std::function<void()>& meanwhile) {
  std::latch start(3);
  ErrorOr<StreamInfo> by_v1 = fail("not run"), by_v2 = fail("not run");
  std::thread v1([&] {
    start.arrive_and_wait();
    by_v1 = torrent_open(torrents, fx->hybrid.magnet);
  });
  std::thread v2([&] {
    start.arrive_and_wait();
    by_v2 = torrent_open(torrents, v2_name_link());
  });
  std::thread other([&] {
    start.arrive_and_wait();
    meanwhile();
  });
  v1.join();
  v2.join();
  other.join();
  return {std::move(by_v1), std::move(by_v2)};
}

struct AtOnceCase {
  const char* name;
  // The names' first opens too; otherwise one after the other.
  bool first_at_once;
  // Rounds of: both names released, then opened again while the reaper
  // deletes the torrent.
  int reaped_rounds;
};

void PrintTo(const AtOnceCase& c, std::ostream* os) { *os << c.name; }

// Before either name has its metadata, the engine holds the two names as two
// torrents until the metadata shows them to be one; every open of either
// name still answers, and the names are one torrent as when opened in turn.
class AHybridTorrentByBothNamesAtOnce : public HybridNamesTest, public ::testing::WithParamInterface<AtOnceCase> {
 protected:
  void SetUp() override {
    HybridNamesTest::SetUp();
    // A release is due at once: the reaper, and a pass that each round runs
    // beside its opens, take the torrent as soon as both names are released.
    options_.idle_grace = 0ms;
  }
};

TEST_P(AHybridTorrentByBothNamesAtOnce, BothAnswerAndAreOneTorrent) {
  ASSERT_TRUE(torrent_engine(torrents()));  // both opens start from the metadata step
  // Neither name finds a peer, and so its metadata, before both are added.
  if (GetParam().first_at_once) fx->tracker->hold_answers(2);
  auto [by_v1, by_v2] = GetParam().first_at_once
                            ? open_both_at_once(torrents(), [] {})
                            : std::pair(torrent_open(torrents(), fx->hybrid.magnet),
                                        torrent_open(torrents(), v2_name_link()));
  ASSERT_TRUE(by_v1) << by_v1.error();
  ASSERT_TRUE(by_v2) << by_v2.error();
  EXPECT_EQ(by_v1->info_hash, fx->hybrid.v1);
  EXPECT_EQ(by_v2->info_hash, fx->hybrid.v2_truncated);
  expect_one_film(*by_v1, *by_v2);

  auto engine = torrents().engine();
  for (int round = 0; round < GetParam().reaped_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    torrent_release(torrents(), by_v1->info_hash);
    torrent_release(torrents(), by_v2->info_hash);
    auto [again_v1, again_v2] = open_both_at_once(torrents(), [&] { engine->reap_released(); });
    ASSERT_TRUE(again_v1) << again_v1.error();
    ASSERT_TRUE(again_v2) << again_v2.error();
    expect_one_film(*again_v1, *again_v2);
    by_v1 = std::move(again_v1);
    by_v2 = std::move(again_v2);
  }

  expect_released_by_both(*by_v1, *by_v2);
}

INSTANTIATE_TEST_SUITE_P(Opens, AHybridTorrentByBothNamesAtOnce,
                         ::testing::Values(AtOnceCase{"on_a_fresh_engine", true, 0},
                                           AtOnceCase{"racing_the_reaper", false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base32OfHex, FollowsRfc4648) {
  // "foobar" and its base32 from RFC 4648, section 10, without padding.
  EXPECT_EQ(base32_of_hex("666f6f626172"), "MZXW6YTBOI");
  EXPECT_EQ(base32_of_hex(std::string(40, '0')).size(), 32u);
}

}  // namespace
}  // namespace vorla::torrent
