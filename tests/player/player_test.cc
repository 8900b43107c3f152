#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "file_server.h"
#include "loopback_http.h"
#include "player/events/state_record.h"
#include "player/instance_rule.h"
#include "player/load.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using testing::media;
using testing::property;
using Fixture = testing::PlayerFixture;

std::vector<std::pair<const char*, std::function<ErrorOr<void>(Player&)>>> operations() {
  return {
      {"play", [](Player& p) { return p.play(); }},
      {"pause", [](Player& p) { return p.pause(); }},
      {"stop", [](Player& p) { return p.stop(); }},
      {"seek", [](Player& p) { return p.seek(10, "relative"); }},
      {"volume", [](Player& p) { return p.set_volume(50); }},
      {"framing", [](Player& p) { return p.set_framing(Framing{.zoom = 1.0}); }},
      {"muted", [](Player& p) { return player_set_muted(p, true); }},
      {"speed", [](Player& p) { return player_set_speed(p, 2); }},
      {"sub_pos", [](Player& p) { return player_set_sub_pos(p, 50); }},
      {"sub_delay", [](Player& p) { return player_set_sub_delay(p, 1); }},
      {"sub_speed", [](Player& p) { return player_set_sub_speed(p, 1); }},
      {"select_track", [](Player& p) { return player_select_track(p, "audio", 1); }},
      {"add_subtitles", [](Player& p) { return player_add_subtitles(p, {}); }},
      {"ambient", [](Player& p) { return player_set_ambient(p, "off", std::nullopt); }},
      {"enhance", [](Player& p) { return player_set_enhance(p, Effects{}); }},
  };
}

TEST_F(Fixture, EveryOperationNeedsAPlayerBeforeLoadAndAfterDestroy) {
  auto check = [&](const char* when) {
    for (const auto& [name, op] : operations()) {
      auto r = op(player);
      ASSERT_FALSE(r) << name << " " << when;
      EXPECT_EQ(r.error(), kNoPlayer) << name << " " << when;
    }
    EXPECT_EQ(player_select_track(player, "Audio", 1).error(), "unknown track type Audio");
    EXPECT_TRUE(player_thumbs_close(player));
    EXPECT_TRUE(player.destroy_with(*host));
  };
  check("before load");
  ASSERT_TRUE(load(media().short_av.string()));
  ASSERT_TRUE(player.destroy_with(*host));
  check("after destroy");
}

TEST_F(Fixture, FirstLoadBuildsOnceAndLaterLoadsReuseIt) {
  testing::LogCapture log;
  ASSERT_TRUE(load(media().short_av.string(), 0.0));
  ASSERT_TRUE(load(media().short_av.string(), 90.0));
  EXPECT_EQ(parent.created.load(), 1);
  std::string text = log.text();
  auto created = text.find("player: mpv created (wid 0x");
  ASSERT_NE(created, std::string::npos) << text;
  EXPECT_EQ(text.find("player: mpv created", created + 1), std::string::npos);
  auto first = text.find("player: load ?/\u2026 start=Some(0.0)");
  auto second = text.find("player: load ?/\u2026 start=Some(90.0)");
  EXPECT_LT(created, first);
  EXPECT_LT(first, second);
  EXPECT_EQ(property(player, "start"), "90");
}

// An mpv.conf or a script placed in the data folder must not change how
// the player behaves: only the host sets libmpv's options.
TEST_F(Fixture, APlantedConfigurationAndScriptHaveNoEffect) {
  namespace fs = std::filesystem;
  fs::path dir = player_data_dir();
  fs::create_directories(dir / "scripts");
  fs::path marker = testing::test_home() / "planted-script-ran";
  fs::remove(marker);
  std::string lua = "local f = io.open('" + marker.string() + "', 'w'); f:write('ran'); f:close()\n";
  std::ofstream(dir / "scripts" / "planted.lua") << lua;
  std::ofstream(dir / "fonts" / "planted.lua") << lua;
  std::ofstream(dir / "mpv.conf") << "volume=7\nspeed=1.5\nscript=" << (dir / "scripts" / "planted.lua").string() << "\n";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(dir / "mpv.conf", ec);
      fs::remove_all(dir / "scripts", ec);
      fs::remove(dir / "fonts" / "planted.lua", ec);
    }
  } cleanup{dir};

  ASSERT_TRUE(load(media().long_av.string()));
  ASSERT_TRUE(status_reached("playing"));
  EXPECT_EQ(number_property("volume"), 100);
  EXPECT_EQ(number_property("speed"), 1);
  EXPECT_EQ(property(player, "config"), "no");
  EXPECT_FALSE(fs::exists(marker));
}

struct HostCase {
  const char* name;
  const char* url;
  const char* host;
};

class LoadLog : public ::testing::TestWithParam<HostCase> {};

// Nothing after the host may reach the log: paths, queries and fragments
// carry access tokens, and the log goes into feedback reports.
TEST_P(LoadLog, ShowsOnlyTheHostOfAUrl) { EXPECT_EQ(url_host_for_log(GetParam().url), GetParam().host); }

INSTANTIATE_TEST_SUITE_P(
    Urls, LoadLog,
    ::testing::Values(HostCase{"PathAndQuery", "http://127.0.0.1:8080/abc/def?token=secret", "127.0.0.1:8080"},
                      HostCase{"UserInfo", "https://user:pass@example.org:8443/x", "example.org:8443"},
                      HostCase{"QueryRightAfterHost", "http://h:1?token=SECRET", "h:1"},
                      HostCase{"FragmentRightAfterHost", "http://h:1#token=SECRET", "h:1"},
                      HostCase{"AtSignInQuery", "http://h:1?user=me@example.org", "h:1"},
                      HostCase{"NestedScheme", "http://h:1://x/y", "h:1"},
                      HostCase{"NoScheme", "/home/me/film.mkv", "?"},
                      // A magnet link's "://" is its tracker's, which names
                      // no server of the file.
                      HostCase{"MagnetWithPlainTracker",
                               "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                               "&tr=udp://t.example:1/a?pk=SECRET",
                               "?"},
                      HostCase{"MagnetWithEncodedTracker",
                               "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                               "&tr=udp%3a%2f%2ft.example%3a1%2fa%3fpk%3dSECRET",
                               "?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fixture, StartPositionText) {
  struct Case {
    std::optional<double> start;
    const char* text;
  } cases[] = {{0.0, "none"}, {-3.0, "none"}, {std::nan(""), "none"}, {std::nullopt, "none"}, {12.5, "12.5"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(load(media().short_av.string(), c.start));
    EXPECT_EQ(property(player, "start"), c.text);
  }
}

TEST_F(Fixture, StatusGoesLoadingPlayingEndedForAShortFile) {
  ASSERT_TRUE(load(media().short_av.string()));
  ASSERT_TRUE(status_reached("ended"));
  auto s = statuses();
  auto loading = std::find(s.begin(), s.end(), "loading");
  auto playing = std::find(loading, s.end(), "playing");
  auto ended = std::find(playing, s.end(), "ended");
  EXPECT_TRUE(loading != s.end() && playing != s.end() && ended != s.end()) << ::testing::PrintToString(s);
  // Playing again after the end rewinds.
  host->clear_events();
  ASSERT_TRUE(player.play());
  EXPECT_TRUE(status_reached("playing"));
}

TEST_F(Fixture, AMissingFileReportsAnErrorThatTheNextFileClears) {
  ASSERT_TRUE(load((testing::test_home() / "no-such-file.mp4").string()));
  ASSERT_TRUE(status_reached("error"));
  auto merged = host->merged();
  ASSERT_TRUE(merged["error"].is_string());
  EXPECT_FALSE(merged["error"].get<std::string>().empty());
  host->clear_events();
  ASSERT_TRUE(load(media().short_av.string()));
  EXPECT_TRUE(host->wait_for([](const json& e) { return e.contains("error") && e["error"].is_null(); }));
  EXPECT_TRUE(status_reached("playing"));
}

// A file whose index sits at its end, served by a server that cannot seek:
// libmpv gives up on it. The next load must play from its start, never
// inherit a pause from the failed stream.
TEST_F(Fixture, AFileAfterAnUnseekableStreamThatFailedPlays) {
  testing::FileServer server(media().long_av, /*gated=*/false, /*ranges=*/false);
  for (int round = 0; round < 8; ++round) {
    host->clear_events();
    ASSERT_TRUE(load(server.url()));
    ASSERT_TRUE(host->wait_for([](const json& e) {
      auto s = e.value("status", "");
      return s == "error" || s == "ended";
    }, 60)) << "round " << round << ": " << host->merged().dump();
    host->clear_events();
    ASSERT_TRUE(load(media().long_av.string()));
    EXPECT_TRUE(testing::eventually([&] { return number_property("time-pos") > 0.5; }, 30))
        << "round " << round << ": " << host->merged().dump();
    EXPECT_EQ(property(player, "pause"), "no") << "round " << round;
  }
}

TEST_F(Fixture, TracksAndVideoOfAGeneratedFile) {
  ASSERT_TRUE(load(media().long_av.string()));
  ASSERT_TRUE(host->wait_for([](const json& e) { return e.contains("video") && e["video"].is_object() && !e["video"]["fps"].is_null(); }));
  ASSERT_TRUE(host->wait_for([](const json& e) { return e.contains("tracks") && e["tracks"].size() == 2; }));
  auto merged = host->merged();
  json audio, video;
  for (const auto& t : merged["tracks"]) (t["type"] == "audio" ? audio : video) = t;
  // libmpv names the layout, which takes the place of the channel count.
  EXPECT_EQ(audio["detail"], "stereo");
  EXPECT_EQ(audio["codec"], "aac");
  EXPECT_EQ(audio["selected"], true);
  EXPECT_EQ(video["detail"], "640x360");
  EXPECT_EQ(video["codec"], "h264");
  EXPECT_EQ(merged["video"], json::parse(R"({"width":640,"height":360,"fps":25.0,"hdr":null,"codec":"h264"})"));
  EXPECT_NEAR(merged["duration"].get<double>(), 30.0, 0.1);
}

TEST_F(Fixture, VolumeIsClampedAndSentAsANumberText) {
  ASSERT_TRUE(load(media().long_av.string()));
  struct Case {
    double in, out;
  } cases[] = {{150, 100}, {-5, 0}, {42.5, 42.5}};
  for (const auto& c : cases) {
    ASSERT_TRUE(player.set_volume(c.in));
    EXPECT_EQ(number_property("volume"), c.out) << c.in;
  }
  auto nan = player.set_volume(std::nan(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().rfind("volume: ", 0), 0u);
}

TEST_F(Fixture, PlainPropertyCommandsClampTheirValues) {
  ASSERT_TRUE(load(media().long_av.string()));
  struct Case {
    std::function<ErrorOr<void>(Player&)> op;
    const char* property;
    double expected;
  } cases[] = {
      {[](Player& p) { return player_set_speed(p, 8); }, "speed", 4},
      {[](Player& p) { return player_set_speed(p, 0.1); }, "speed", 0.25},
      {[](Player& p) { return player_set_speed(p, 1); }, "speed", 1},
      {[](Player& p) { return player_set_sub_pos(p, 75.5); }, "sub-pos", 76},
      {[](Player& p) { return player_set_sub_pos(p, 74.4); }, "sub-pos", 74},
      {[](Player& p) { return player_set_sub_pos(p, -3); }, "sub-pos", 0},
      {[](Player& p) { return player_set_sub_pos(p, 200); }, "sub-pos", 150},
      {[](Player& p) { return player_set_sub_delay(p, -900); }, "sub-delay", -600},
      {[](Player& p) { return player_set_sub_delay(p, 2.5); }, "sub-delay", 2.5},
      {[](Player& p) { return player_set_sub_speed(p, 2); }, "sub-speed", 1.25},
      {[](Player& p) { return player_set_sub_speed(p, 0.5); }, "sub-speed", 0.8},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.op(player)) << c.property;
    EXPECT_DOUBLE_EQ(number_property(c.property), c.expected) << c.property;
  }
  ASSERT_TRUE(player_set_muted(player, true));
  EXPECT_EQ(property(player, "mute"), "yes");
  ASSERT_TRUE(player.set_framing(Framing{.crop = "320x180+10+20", .zoom = 1.0, .panscan = 2.0, .aspect = ""}));
  EXPECT_EQ(property(player, "video-zoom"), "1.000000");
  EXPECT_EQ(property(player, "panscan"), "1.000000");
  EXPECT_EQ(number_property("video-aspect-override"), -1);  // the override off
  EXPECT_NE(property(player, "vf").value_or("").find("vlcrop"), std::string::npos);
  ASSERT_TRUE(player.set_framing(Framing{.crop = ""}));
  EXPECT_EQ(property(player, "vf").value_or("").find("vlcrop"), std::string::npos);
}

TEST_F(Fixture, TrackSelectionWithAndWithoutId) {
  ASSERT_TRUE(load(media().long_av.string()));
  ASSERT_TRUE(status_reached("playing"));
  ASSERT_TRUE(player_select_track(player, "sub", std::nullopt));
  EXPECT_EQ(property(player, "sid"), "no");
  ASSERT_TRUE(player_select_track(player, "audio", std::nullopt));
  EXPECT_EQ(property(player, "aid"), "no");
  ASSERT_TRUE(player_select_track(player, "audio", 1));
  EXPECT_EQ(property(player, "aid"), "1");
  ASSERT_TRUE(player_select_track(player, "video", 1));
  EXPECT_EQ(property(player, "vid"), "1");
  EXPECT_EQ(player_select_track(player, "Audio", 1).error(), "unknown track type Audio");
}

TEST_F(Fixture, OneOfThreeSubtitlesFailingLeavesTheOthers) {
  ASSERT_TRUE(load(media().long_av.string()));
  ASSERT_TRUE(status_reached("playing"));
  testing::LogCapture log;
  std::vector<Subtitle> subs = {{media().subs[0].string(), "en", "One"},
                                {(testing::test_home() / "missing.srt").string(), "de", "Broken"},
                                {media().subs[1].string(), "fr", "Two"}};
  ASSERT_TRUE(player_add_subtitles(player, subs));
  std::string text = log.text();
  EXPECT_NE(text.find("player: sub-add Broken: sub-add: "), std::string::npos) << text;
  EXPECT_EQ(text.find("player: sub-add One"), std::string::npos);
  auto list = json::parse(property(player, "track-list").value_or("[]"));
  std::vector<std::string> titles;
  for (const auto& t : list) {
    if (t["type"] == "sub") titles.push_back(t.value("title", ""));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(Fixture, PendingSubtitlesJoinTheFileOfTheirOwnLoad) {
  ASSERT_TRUE(load(media().long_av.string(), std::nullopt, std::nullopt,
                   std::vector<Subtitle>{{media().subs[0].string(), "en", "ignored"}}));
  ASSERT_TRUE(host->wait_for([](const json& e) {
    if (!e.contains("tracks")) return false;
    for (const auto& t : e["tracks"]) {
      if (t["type"] == "sub" && t["external"] == true && t["lang"] == "en" && t["title"] == "en") return true;
    }
    return false;
  }));
  // A file-loaded of another playlist entry (the file that a newer load
  // replaces) leaves the newer load's subtitles waiting.
  auto pending = player.pending_subtitles;
  std::int64_t entry = 0;
  {
    std::lock_guard lock(pending->mutex);
    ASSERT_TRUE(pending->list.empty());
    pending->list = {{media().subs[1].string(), "fr", "x"}};
    entry = pending->entry.value_or(-1);
  }
  auto r = with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<void> {
    add_pending_subtitles(*pending, *inst.mpv, entry - 1);
    return {};
  });
  ASSERT_TRUE(r);
  std::lock_guard lock(pending->mutex);
  EXPECT_EQ(pending->list.size(), 1u);
}

TEST_F(Fixture, HeadersArriveInKeyOrderAndDoNotCarryOver) {
  testing::LoopbackHttp server;
  ASSERT_TRUE(load(server.url("/first.mp4"), std::nullopt,
                   std::map<std::string, std::string>{{"X-Token", "t1"}, {"User-Agent", "vorla-test"}, {"Referer", "http://r/"}}));
  ASSERT_TRUE(status_reached("error"));
  host->clear_events();
  ASSERT_TRUE(load(server.url("/second.mp4")));
  ASSERT_TRUE(status_reached("error"));
  auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  const std::string& first = requests.front();
  auto referer = first.find("\r\nReferer: http://r/\r\n");
  auto agent = first.find("\r\nUser-Agent: vorla-test\r\n");
  auto token = first.find("\r\nX-Token: t1\r\n");
  ASSERT_NE(referer, std::string::npos) << first;
  ASSERT_NE(agent, std::string::npos) << first;
  ASSERT_NE(token, std::string::npos) << first;
  EXPECT_LT(referer, agent);
  EXPECT_LT(agent, token);
  for (const auto& r : requests) {
    if (r.find("GET /second.mp4") == std::string::npos) continue;
    EXPECT_EQ(r.find("X-Token"), std::string::npos) << r;
    EXPECT_EQ(r.find("Referer"), std::string::npos) << r;
  }
}

TEST_F(Fixture, HeadersWithLineBreaksOrNulAreRefusedBeforeLibmpv) {
  testing::LoopbackHttp server;
  struct Case {
    std::string name, value;
  } cases[] = {{"X-Bad", "a\r\nX-Injected: 1"}, {"X-Bad\nX-Injected", "1"}, {"X-Bad", std::string("a\0b", 3)}};
  for (const auto& c : cases) {
    auto r = load(server.url("/x.mp4"), std::nullopt, std::map<std::string, std::string>{{c.name, c.value}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("http-header-fields: ", 0), 0u) << r.error();
  }
  // Nothing was loaded: the player stays idle and no request went out.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(property(player, "http-header-fields"), "");
}

TEST_F(Fixture, DestroyEmitsTheResetRecordOnceAndTheNextLoadStartsAfresh) {
  testing::LogCapture log;
  ASSERT_TRUE(load(media().long_av.string()));
  ASSERT_TRUE(status_reached("playing"));
  EXPECT_TRUE(player_loaded(player));
  ASSERT_TRUE(player.destroy_with(*host));
  ASSERT_TRUE(player.destroy_with(*host));
  auto events = host->events();
  auto resets = std::count_if(events.begin(), events.end(), [](const json& e) { return e == reset_record(); });
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(host->events().back(), json::parse(R"({"status":"idle","error":null,"time":0,"duration":0,"buffered":0,
      "tracks":[],"chapters":[],"video":null,"droppedFrames":0})"));
  std::string text = log.text();
  EXPECT_NE(text.find("player: destroyed"), std::string::npos);
  EXPECT_EQ(text.find("player: destroyed", text.find("player: destroyed") + 1), std::string::npos);
  EXPECT_EQ(parent.destroyed->load(), 1);
  EXPECT_FALSE(player_loaded(player));
  ASSERT_TRUE(load(media().short_av.string()));
  EXPECT_EQ(parent.created.load(), 2);
}

// A destroy lets its surface go on the main thread after the instance is
// already out of its slot; a load that starts meanwhile must wait for that,
// whichever of the two calls comes first.
TEST_F(Fixture, DestroyAndLoadInFlightTogetherBothSucceed) {
  ASSERT_TRUE(load(media().long_av.string()));
  for (int round = 0; round < 12; ++round) {
    std::promise<void> go;
    auto start = go.get_future().share();
    auto destroyed = std::async(std::launch::async, [&] {
      start.wait();
      return player.destroy_with(*host);
    });
    auto loaded = std::async(std::launch::async, [&] {
      start.wait();
      if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return load(media().long_av.string());
    });
    go.set_value();
    auto d = destroyed.get();
    auto l = loaded.get();
    EXPECT_TRUE(d) << "round " << round << ": " << d.error();
    EXPECT_TRUE(l) << "round " << round << ": " << l.error();
    EXPECT_LE(parent.created.load() - parent.destroyed->load(), 1) << "round " << round;
    if (!player_loaded(player)) {
      ASSERT_TRUE(load(media().long_av.string()));
    }
  }
}

TEST_F(Fixture, DestroyRemovesTheSurfaceEvenWhenTheBarrierFails) {
  ASSERT_TRUE(load(media().long_av.string()));
  host->clear_events();
  host->refuse_posts(1);
  auto r = player.destroy_with(*host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the event loop has ended");
  EXPECT_EQ(parent.destroyed->load(), 1);
  EXPECT_FALSE(player_loaded(player));
  // A failed destroy emits no reset (state changes of the playing file
  // may still have arrived before its event thread ended).
  auto events = host->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), reset_record()), 0);
}

// A closure that the main thread drops unrun (its loop ended) fails the
// load with the closed-channel text instead of leaving it waiting, and
// leaves nothing behind for the next load.
TEST_F(Fixture, AFirstLoadWhoseSurfaceClosureIsDroppedFailsCleanly) {
  host->drop_posts(1);
  auto r = load(media().short_av.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "receiving on a closed channel");
  EXPECT_EQ(parent.created.load(), 0);
  EXPECT_FALSE(player_loaded(player));
  ASSERT_TRUE(load(media().short_av.string()));
  EXPECT_EQ(parent.created.load(), 1);
}

TEST_F(Fixture, PlayerLoadedTellsABusyLockFromAFreeOne) {
  EXPECT_FALSE(player_loaded(player));
  std::promise<void> held, release;
  std::thread holder([&] {
    auto guard = player.instance.lock();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_TRUE(player_loaded(player));
  release.set_value();
  holder.join();
  EXPECT_FALSE(player_loaded(player));
  // A holder that failed while holding it leaves the lock poisoned.
  try {
    auto guard = player.instance.lock();
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(player_loaded(player));
}

TEST_F(Fixture, TheRenderThreadPresentsThePictureAtTheSurfaceSize) {
  ASSERT_TRUE(load(media().solid_red.string()));
  // Black frames come before the first decoded picture: wait for one that
  // is not black.
  auto decoded = [&] {
    if (!parent.last) return std::shared_ptr<const weft::VideoFrame>();
    auto frame = parent.last->last_frame();
    if (!frame || frame->width <= 160 || frame->height <= 90) return std::shared_ptr<const weft::VideoFrame>();
    const std::uint8_t* px = frame->pixels.data() + 90 * frame->stride + 160 * 4;
    return px[0] + px[1] + px[2] > 60 ? frame : nullptr;
  };
  ASSERT_TRUE(testing::eventually([&] { return decoded() != nullptr; }));
  auto frame = decoded();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 180);
  const std::uint8_t* px = frame->pixels.data() + 90 * frame->stride + 160 * 4;
  EXPECT_LT(px[0], 40);   // blue
  EXPECT_LT(px[1], 40);   // green
  EXPECT_GT(px[2], 200);  // red
}

}  // namespace
}  // namespace vorla::player
