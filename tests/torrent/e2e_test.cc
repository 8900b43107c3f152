// End to end on 127.0.0.1: a libtorrent seeder and a tiny tracker made by the
// test, the real engine and streaming server, HTTP range requests and libmpv.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "refused_port.h"
#include "support/http_client.h"
#include "support/loopback_engine_test.h"
#include "support/loopback_options.h"
#include "support/mpv_probe.h"
#include "support/seeder.h"
#include "support/tcp_only_relay.h"
#include "support/tracker.h"
#include "support/turning_away_peer.h"
#include "temp_dir.h"
#include "time_factor.h"
#include "torrent/engine_config.h"
#include "torrent/torrent_engine.h"
#include "torrent/torrent_json.h"
#include "torrent/torrents.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_request;
using testing::HttpResponse;
using testing::read_file;

struct Fixture {
  vorla::testing::TempDir temp;
  fs::path dir;
  fs::path show_dir, video, notes, data, slow;
  std::string show_hash, data_hash, slow_hash;
  std::unique_ptr<testing::Seeder> seeder, slow_seeder;
  std::unique_ptr<testing::Tracker> tracker, slow_tracker;
};

std::unique_ptr<Fixture> fx;

class TorrentEndToEnd : public testing::LoopbackEngineTest {
 protected:
  static void SetUpTestSuite() {
    fx = std::make_unique<Fixture>();
    fx->dir = fx->temp.path();
    fx->show_dir = fx->dir / "seed" / "Show";
    fs::create_directories(fx->show_dir);
    fx->video = fx->show_dir / "clip.mp4";
    fx->notes = fx->show_dir / "notes.txt";
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                      "-c:v libx264 -g 50 -pix_fmt yuv420p '" + fx->video.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    testing::write_pattern_file(fx->notes, fs::file_size(fx->video) + 100000, 7);  // larger than the video
    fx->data = fx->dir / "seed" / "data.bin";
    testing::write_pattern_file(fx->data, 3 * 1000 * 1000 + 123, 3);
    fx->slow = fx->dir / "slow" / "slow.bin";
    testing::write_pattern_file(fx->slow, 2 * 1024 * 1024 + 77, 5);

    fx->seeder = std::make_unique<testing::Seeder>();
    fx->show_hash = fx->seeder->seed(fx->show_dir);
    fx->data_hash = fx->seeder->seed(fx->data, 64 * 1024);
    fx->tracker = std::make_unique<testing::Tracker>(std::vector<std::uint16_t>{fx->seeder->port()});
    // Slow enough that a stream really waits for pieces.
    fx->slow_seeder = std::make_unique<testing::Seeder>(400 * 1024);
    fx->slow_hash = fx->slow_seeder->seed(fx->slow, 32 * 1024);
    fx->slow_tracker = std::make_unique<testing::Tracker>(std::vector<std::uint16_t>{fx->slow_seeder->port()});
  }
  static void TearDownTestSuite() { fx.reset(); }

  void SetUp() override {
    options_ = testing::loopback_options(
        fx->dir / ("cache-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())));
    options_.open_timeout = 30s;
  }

  static std::string magnet(const std::string& hash, const testing::Tracker& tracker, const std::string& extra = "") {
    return "magnet:?xt=urn:btih:" + hash + "&tr=" + tracker.announce_url() + extra;
  }

  // Polls a condition without asserting on time; false when it never held.
  template <typename F>
  static bool eventually(F condition, std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

  // The started engine's own download folder.
  fs::path downloads() { return torrents().engine()->config().cache_dir; }
};

TEST_F(TorrentEndToEnd, MagnetToUrlToBytesToPlayback) {
  auto info = torrent_open(torrents(), magnet(fx->show_hash, *fx->tracker, "&dn=Show"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->info_hash, fx->show_hash);
  EXPECT_EQ(info->file_name, "clip.mp4");  // the video, not the larger text file
  EXPECT_EQ(info->file_len, fs::file_size(fx->video));
  EXPECT_EQ(info->mime, "video/mp4");
  EXPECT_TRUE(info->url.ends_with("/" + fx->show_hash + "/" + std::to_string(info->file_idx) + "/clip.mp4"));

  const std::string source = read_file(fx->video);
  HttpResponse whole = http_request(info->url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_TRUE(whole.body == source) << "full body differs from the source";

  std::uint64_t a = source.size() / 3, b = source.size() / 2;
  HttpResponse middle = http_request(info->url, "GET", {{"Range", "bytes=" + std::to_string(a) + "-" + std::to_string(b)}});
  EXPECT_EQ(middle.status, 206);
  EXPECT_EQ(middle.header("Content-Range"),
            "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(source.size()));
  EXPECT_TRUE(middle.body == source.substr(a, b - a + 1));

  auto duration = testing::mpv_duration(info->url);
  ASSERT_TRUE(duration) << duration.error();
  EXPECT_NEAR(*duration, 4.0, 0.1);

  ASSERT_TRUE(eventually([&] {
    auto s = torrent_status(torrents(), fx->show_hash);
    return s && s->file_done == info->file_len;
  }));
  auto status = torrent_status(torrents(), fx->show_hash);
  EXPECT_EQ(status->state, "live");
  EXPECT_EQ(status->error, std::nullopt);
  EXPECT_EQ(status->file_len, info->file_len);
  std::string upper_hash = info->info_hash;
  for (auto& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper_hash, info->info_hash);
  auto upper = torrent_status(torrents(), upper_hash);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->state, "live");
  EXPECT_EQ(upper->file_len, info->file_len);
  EXPECT_EQ(upper->file_done, info->file_len);
}

TEST_F(TorrentEndToEnd, UpperCaseMagnetAndExplicitFile) {
  std::string upper = fx->show_hash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Files in torrent order: clip.mp4, notes.txt; so=1 asks for the notes.
  auto info = torrent_open(torrents(), magnet(upper, *fx->tracker, "&so=1"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->info_hash, fx->show_hash);
  EXPECT_EQ(info->file_name, "notes.txt");
  EXPECT_EQ(info->mime, "text/plain");
  HttpResponse r = http_request(info->url, "GET", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, read_file(fx->notes).substr(10, 10));
  std::string other_file = info->url;
  other_file.replace(other_file.find("/1/notes.txt"), 12, "/0/clip.mp4");
  EXPECT_EQ(http_request(other_file).status, 404);
}

TEST_F(TorrentEndToEnd, SecondFileOfAnOpenTorrent) {
  auto video = torrent_open(torrents(), magnet(fx->show_hash, *fx->tracker));
  ASSERT_TRUE(video) << video.error();
  ASSERT_EQ(video->file_name, "clip.mp4");
  auto notes = torrent_open(torrents(), magnet(fx->show_hash, *fx->tracker, "&so=1"));
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->file_name, "notes.txt");
  HttpResponse r = http_request(notes->url);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == read_file(fx->notes));
  // The first file's URL still serves its player.
  HttpResponse v = http_request(video->url);
  EXPECT_EQ(v.status, 200);
  EXPECT_TRUE(v.body == read_file(fx->video));
  // A reopen without a file index answers the first file; status reports it.
  auto again = torrent_open(torrents(), magnet(fx->show_hash, *fx->tracker));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->url, video->url);
  EXPECT_EQ(torrent_status(torrents(), fx->show_hash)->file_len, video->file_len);
}

// The engine goes to peers over TCP first; a peer that takes no TCP is tried
// over uTP as soon as its TCP connection ends, not after the reconnect time,
// which is raised here far past the open's bound.
TEST_F(TorrentEndToEnd, ASeederThatTakesNoTcpIsReachedOverUtp) {
  options_.session.reconnect_time = 60s;
  options_.open_timeout = 10s;
  testing::Seeder seeder(std::nullopt, testing::Seeder::Incoming::utp_only);
  std::string hash = seeder.seed(fx->data, 64 * 1024);
  testing::Tracker tracker({seeder.port()});
  auto info = torrent_open(torrents(), magnet(hash, tracker));
  ASSERT_TRUE(info) << info.error();
  HttpResponse r = http_request(info->url);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == read_file(fx->data));
}

// A peer that takes neither TCP nor uTP gets one uTP attempt at once after
// its TCP refusal, and no more: when that fails too, libtorrent goes on over
// TCP, and the reconnect time (raised here past the open's bound) paces what
// follows, rather than the two transports being tried by turns.
TEST_F(TorrentEndToEnd, APeerThatTakesNeitherTransportGetsOneUtpAttempt) {
  options_.session.reconnect_time = 60s;
  options_.open_timeout = 8s;
  testing::TurningAwayPeer peer;
  testing::Tracker tracker({peer.port()});
  auto info = torrent_open(torrents(), magnet(std::string(40, 'e'), tracker));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "timed out waiting for peers / metadata");
  EXPECT_EQ(peer.utp_attempts(), 1);
  // libtorrent's first try and the few quick retries it makes by itself.
  EXPECT_GE(peer.tcp_connections(), 1);
  EXPECT_LE(peer.tcp_connections(), 4);
}

// A uTP attempt owed to one peer leaves every other peer on TCP first: a
// seeder that takes only TCP (behind a relay that drops UDP) hears a TCP
// connection before any uTP packet, while a peer that resets TCP and a port
// that refuses it, each owed a uTP attempt, sit in its swarm and in the swarm
// of another torrent that is being opened at the same time.
TEST_F(TorrentEndToEnd, APeerOwedUtpLeavesOtherPeersOnTcp) {
  options_.open_timeout = 10s;
  testing::Seeder seeder(std::nullopt, testing::Seeder::Incoming::tcp_only);
  std::string hash = seeder.seed(fx->data, 64 * 1024);
  testing::TcpOnlyRelay relay(seeder.port());
  testing::TurningAwayPeer resetting;
  const vorla::testing::RefusedPort refusing;
  const auto refused = static_cast<std::uint16_t>(refusing.port());

  // The other torrent: only the hostile peers, and nobody seeds it. Its open
  // runs until its time-out; the seeder's torrent is opened once the
  // resetting peer has had its uTP attempt and turned TCP away again.
  testing::Tracker hostile_tracker({resetting.port(), refused});
  Torrents& engine = torrents();
  std::thread other([&] { (void)torrent_open(engine, magnet(std::string(40, 'd'), hostile_tracker)); });
  bool hostile_tried = eventually(
      [&] { return resetting.utp_attempts() >= 1 && resetting.tcp_connections() >= 2; },
      vorla::testing::scaled(30s));

  testing::Tracker tracker({relay.port(), resetting.port(), refused});
  auto info = torrent_open(engine, magnet(hash, tracker));
  other.join();
  ASSERT_TRUE(hostile_tried) << "the resetting peer saw " << resetting.tcp_connections() << " TCP connections and "
                             << resetting.utp_attempts() << " uTP attempts";
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(relay.first_contact(), testing::TcpOnlyRelay::Contact::tcp);
  EXPECT_EQ(relay.datagrams_before_tcp(), 0);
  HttpResponse r = http_request(info->url);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == read_file(fx->data));
}

TEST_F(TorrentEndToEnd, StreamsWhileDownloading) {
  auto info = torrent_open(torrents(), magnet(fx->slow_hash, *fx->slow_tracker));
  ASSERT_TRUE(info) << info.error();
  auto during = torrent_status(torrents(), fx->slow_hash);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->state, "live");
  EXPECT_EQ(during->file_len, info->file_len);
  EXPECT_LT(during->file_done, during->file_len);

  const std::string source = read_file(fx->slow);
  // A range near the end: its pieces are fetched first, ahead of the rest.
  std::uint64_t start = source.size() - 100000;
  HttpResponse tail = http_request(info->url, "GET", {{"Range", "bytes=" + std::to_string(start) + "-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == source.substr(start));

  HttpResponse whole = http_request(info->url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == source);

  ASSERT_TRUE(eventually([&] { return torrent_status(torrents(), fx->slow_hash)->file_done == info->file_len; }));
  auto after = torrent_status(torrents(), fx->slow_hash);
  EXPECT_EQ(after->state, "live");
  EXPECT_EQ(to_json(*after)["fileDone"], info->file_len);
}

TEST_F(TorrentEndToEnd, ClientsThatHangUpStopWaitingForPieces) {
  // A seeder that leaves once the torrent is open: the tail never arrives.
  const fs::path file = fx->dir / "leaving" / "film.mkv";
  testing::write_pattern_file(file, 4'000'000, 21);
  auto seeder = std::make_unique<testing::Seeder>(64 * 1024);
  std::string hash = seeder->seed(file, 64 * 1024);
  testing::Tracker tracker({seeder->port()});
  auto info = torrent_open(torrents(), magnet(hash, tracker));
  ASSERT_TRUE(info) << info.error();
  seeder.reset();

  StreamServer& server = torrents().engine()->server();
  const std::string request = "GET " + testing::url_path(info->url) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=3900000-\r\n\r\n";
  std::vector<int> clients;
  for (int i = 0; i < 10; ++i) {
    int fd = testing::connect_loopback(testing::url_port(info->url));
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    clients.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return server.connection_count() == 10; }));
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(eventually([&] { return server.connection_count() == 0; }));
}

TEST_F(TorrentEndToEnd, ReleasedTorrentIsDeletedAfterTheGrace) {
  options_.idle_grace = 500ms;
  options_.reaper_period = 100ms;
  auto info = torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker));
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(http_request(info->url).body.size(), info->file_len);
  ASSERT_TRUE(fs::exists(downloads() / fx->data_hash / "data.bin"));

  torrent_release(torrents(), fx->data_hash);
  EXPECT_EQ(http_request(info->url, "HEAD").status, 200);  // served until removed
  ASSERT_TRUE(eventually([&] { return !torrent_status(torrents(), fx->data_hash); }));
  ASSERT_TRUE(eventually([&] { return !fs::exists(downloads() / fx->data_hash); }));
  EXPECT_EQ(http_request(info->url).status, 404);

  // Opening the same magnet again starts from nothing and works.
  auto again = torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(http_request(again->url, "GET", {{"Range", "bytes=0-99"}}).body, read_file(fx->data).substr(0, 100));
}

TEST_F(TorrentEndToEnd, ReopenRightAfterARemovalGetsFreshFiles) {
  options_.delete_timeout = 0ms;  // the removal does not wait for the deletion
  auto engine_open = [&] { return torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker)); };
  auto info = engine_open();
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(http_request(info->url).body.size(), info->file_len);
  const std::string source = read_file(fx->data);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(torrents().engine()->remove(fx->data_hash));
    // Added again at once into the same folder; the earlier deletion must
    // not take these files.
    auto again = engine_open();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(http_request(again->url).body == source);
    EXPECT_TRUE(fs::exists(downloads() / fx->data_hash / "data.bin"));
  }
}

TEST_F(TorrentEndToEnd, ReopenWithinTheGraceKeepsTheTorrent) {
  options_.idle_grace = 800ms;
  options_.reaper_period = 100ms;
  auto info = torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker));
  ASSERT_TRUE(info) << info.error();
  torrent_release(torrents(), fx->data_hash);
  auto again = torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->url, info->url);
  std::this_thread::sleep_for(1500ms);  // well past the grace and several reaper passes
  EXPECT_TRUE(torrent_status(torrents(), fx->data_hash));
  EXPECT_TRUE(http_request(info->url).body == read_file(fx->data));
}

TEST_F(TorrentEndToEnd, ShutdownDeletesEveryTorrentThenStopsTheServer) {
  auto a = torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker));
  auto b = torrent_open(torrents(), magnet(fx->show_hash, *fx->tracker));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(http_request(a->url).body.size(), a->file_len);
  ASSERT_EQ(http_request(b->url).body.size(), b->file_len);
  torrent_release(torrents(), fx->data_hash);  // released and unreleased alike
  auto port = testing::url_port(a->url);

  torrents().shutdown();
  EXPECT_FALSE(torrent_status(torrents(), fx->data_hash));
  EXPECT_FALSE(torrent_status(torrents(), fx->show_hash));
  EXPECT_FALSE(fs::exists(downloads() / fx->data_hash));
  EXPECT_FALSE(fs::exists(downloads() / fx->show_hash));
  EXPECT_FALSE(fs::exists(downloads()));  // the run's folder goes with them
  EXPECT_TRUE(eventually([&] { return !testing::can_connect(port); }));
  EXPECT_TRUE(torrents().engine_started());
}

// A hybrid v1+v2 torrent opened by a link whose btih is its truncated v2
// hash: libtorrent confirms the deletion under both hashes, and the removal
// must take that confirmation instead of waiting out its time-out.
TEST_F(TorrentEndToEnd, AHybridTorrentOpenedByItsV2HashIsConfirmedDeleted) {
  const fs::path file = fx->dir / "hybrid" / "hybrid.bin";
  testing::write_pattern_file(file, 700 * 1000 + 11, 9);
  auto hashes = fx->seeder->seed_hybrid(file);
  // Longer than the wait below: a removal that waits it out fails the test.
  options_.delete_timeout = 100s;
  auto info = torrent_open(torrents(), magnet(hashes.v2_truncated, *fx->tracker));
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->info_hash, hashes.v2_truncated);
  ASSERT_EQ(http_request(info->url).body, read_file(file));

  std::atomic<bool> done{false};
  std::thread exit([&] {
    torrents().shutdown();
    done.store(true);
  });
  EXPECT_TRUE(eventually([&] { return done.load(); }, 60s)) << "the removal waited for its time-out";
  exit.join();
  EXPECT_FALSE(fs::exists(downloads() / hashes.v2_truncated));
}

TEST_F(TorrentEndToEnd, UnreachablePeerTimesOut) {
  options_.open_timeout = 1500ms;
  const vorla::testing::RefusedPort refused;
  testing::Tracker dead_end({static_cast<std::uint16_t>(refused.port())});
  std::string hash(40, '7');
  EXPECT_EQ(torrent_open(torrents(), magnet(hash, dead_end)).error(), "timed out waiting for peers / metadata");
  EXPECT_GE(dead_end.announces(), 1);
  EXPECT_FALSE(torrent_status(torrents(), hash));  // nothing kept in the map
  // The engine is still usable afterwards.
  auto info = torrent_open(torrents(), magnet(fx->data_hash, *fx->tracker));
  ASSERT_TRUE(info) << info.error();
}

TEST_F(TorrentEndToEnd, NoTrackerNoPeersTimesOut) {
  options_.open_timeout = 1s;
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btih:" + std::string(40, '8')).error(),
            "timed out waiting for peers / metadata");
}

}  // namespace
}  // namespace vorla::torrent
