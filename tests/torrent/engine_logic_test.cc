// The engine's bookkeeping over a scripted BitTorrent session: engine start
// and the cache folders of running instances, reuse, several files of one torrent, eviction order, release and reaper,
// the bounded deletion, the wait until live and the status record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/engine_fixture.h"
#include "base/unique_fd.h"
#include "support/http_client.h"
#include "torrent/torrent_json.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EngineLogic;
using testing::hash_of;
using testing::http_request;

// Runs the real Torrents and engine code on a fake session whose torrents, states and deletions
// each test scripts. know() registers the files a magnet resolves to; torrent_open then starts the
// engine if needed, picks a file, adds the torrent and waits until it is live. A release only
// marks the torrent, and the reaper, an eviction or the shutdown removes it later. The session
// records adds and removals, which the tests compare with what the map and the HTTP server answer.
// Options are set before the first use of torrents(), and hooks on a torrent's summary hold or
// change it at a chosen moment.
TEST_F(EngineLogic, NothingBeforeTheFirstOpen) {
  EXPECT_FALSE(torrents().engine_started());
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  torrent_release(torrents(), hash_of('a'));
  torrents().shutdown();  // returns at once
  EXPECT_EQ(session_starts_, 0);
  EXPECT_FALSE(fs::exists(dir_ / "torrents"));
}

// The link is parsed before the engine is started, so neither of these errors costs a session or a
// folder. The scheme is refused in upper case.
TEST_F(EngineLogic, BadMagnetsNeverStartTheEngine) {
  EXPECT_EQ(torrent_open(torrents(), "MAGNET:?xt=urn:btih:" + hash_of('a')).error(), "not a magnet URI");
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btih:").error(), "magnet without btih");
  EXPECT_FALSE(torrents().engine_started());
}

// The form of the hash is checked only after the start, so a bad one still leaves a running
// engine. Without a btih prefix to strip, the whole lower-cased topic is reported as the hash.
TEST_F(EngineLogic, InvalidHashAfterTheEngineStarted) {
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btmh:1220ABCD").error(), "invalid info hash urn:btmh:1220abcd");
  EXPECT_TRUE(torrents().engine_started());
  // The encoded blank is decoded and trimmed away before the hash is judged, so the message ends
  // in plain "abc".
  EXPECT_EQ(torrent_open(torrents(), "magnet:?xt=urn:btih:abc%20").error(), "invalid info hash abc");
}

TEST_F(EngineLogic, StartWipesTheCacheAndSetsTheSession) {
  fs::create_directories(dir_ / "torrents" / "old");
  std::ofstream(dir_ / "torrents" / "old" / "leftover") << "x";
  options_.upload_limit = 0;
  know('a', {{"movie.mkv", "movie.mkv", 10}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_FALSE(fs::exists(dir_ / "torrents" / "old"));
  // The engine's own configuration names the run's folder, one level below the shared folder set
  // in the options.
  const fs::path own = torrents().engine()->config().cache_dir;
  EXPECT_EQ(own.parent_path(), dir_ / "torrents");  // a folder of the run's own
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_EQ(folder_seen_, own);
  EXPECT_EQ(settings_seen_.upload_limit, 0u);  // raised to 1 by the engine session
  EXPECT_EQ(settings_seen_.listen_interfaces, "0.0.0.0:0,[::]:0");
  EXPECT_FALSE(settings_seen_.enable_upnp);
}

TEST_F(EngineLogic, FailedStartsAreRetried) {
  // A regular file stands where a parent directory is needed, so creating the cache folder fails
  // before any session is started. That is why this attempt is missing from the count of starts
  // below.
  std::ofstream(dir_.string() + "-file") << "x";
  options_.cache_dir = fs::path(dir_.string() + "-file") / "torrents";
  auto first = torrent_open(torrents(), magnet('a'));
  EXPECT_EQ(first.error(), "creating the torrent cache dir: Not a directory (os error 20)");
  EXPECT_FALSE(torrents().engine_started());
  fs::remove(dir_.string() + "-file");

  // Dropped so that the next torrents() call works with the changed cache folder.
  torrents_.reset();
  options_.cache_dir = dir_ / "torrents";
  session_error_ = "listen failed";
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "starting the torrent session: listen failed");
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "starting the torrent session: listen failed");
  // A failed start is not remembered as the answer: the second open tried again and reached the
  // session a second time.
  EXPECT_EQ(session_starts_, 2);
  session_error_.reset();
  know('a', {{"movie.mkv", "movie.mkv", 10}});
  EXPECT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_EQ(session_starts_, 3);
  // The failed starts' folders went with the next start.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "torrents"), fs::directory_iterator()), 1);
}

// Every running instance has its own folder in the shared one, held under a
// lock; a start removes everything else there.
TEST_F(EngineLogic, AStartRemovesOnlyWhatNoRunningInstanceHolds) {
  const fs::path shared = dir_ / "torrents";
  // A running engine with a download in its folder.
  Torrents running(options_);
  ASSERT_TRUE(torrent_engine(running));
  const fs::path running_folder = running.engine()->config().cache_dir;
  std::ofstream(running_folder / "partial.bin") << "x";
  // Another process's folder, held by its lock.
  fs::create_directories(shared / "4242-other");
  std::ofstream(shared / "4242-other" / "movie.mkv") << "x";
  // The lock belongs to this open descriptor and not to the process, so the engine's own attempt
  // to lock the folder fails even though both run in one process. The descriptor has to stay open
  // until the checks are done.
  UniqueFd held(::open((shared / "4242-other").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  // What a crashed run and an older version left: a top entry of the shared
  // folder and a file in it (or the entry itself).
  struct Leftover {
    const char* what;
    // The top entry is what must disappear, and the file is what gets created to fill it. For the
    // loose file both are the same path.
    fs::path top, file;
  };
  const Leftover leftovers[] = {
      {"a run that ended without its teardown", shared / "17-crashed",
       shared / "17-crashed" / hash_of('b') / "movie.mkv"},
      {"downloads straight in the shared folder", shared / hash_of('c'), shared / hash_of('c') / "movie.mkv"},
      {"a loose file", shared / "movie.part", shared / "movie.part"},
  };
  for (const auto& leftover : leftovers) {
    fs::create_directories(leftover.file.parent_path());
    std::ofstream(leftover.file) << "x";
  }
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "keep") << "x";
  // A link to a folder with content tells removing the link apart from deleting through it.
  fs::create_directory_symlink(dir_ / "elsewhere", shared / "link");

  ASSERT_TRUE(torrent_engine(torrents()));
  const fs::path own = torrents().engine()->config().cache_dir;
  EXPECT_NE(own, running_folder);
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_TRUE(fs::exists(running_folder / "partial.bin"));
  EXPECT_TRUE(fs::exists(shared / "4242-other" / "movie.mkv"));
  for (const auto& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover.top)) << leftover.what;
  // Looks at the link itself. A plain exists() would follow it and report on the target, which is
  // meant to stay.
  EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "link")));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep"));  // the link went, not what it pointed at
}

// The lock lasts as long as the engine, and no longer in a program started
// meanwhile; the teardown removes the run's own folder and nothing else.
TEST_F(EngineLogic, ARunsFolderIsHeldUntilItsEngineGoes) {
  auto first = std::make_unique<Torrents>(options_);
  ASSERT_TRUE(torrent_engine(*first));
  const fs::path first_folder = first->engine()->config().cache_dir;
  pid_t child = -1;
  // posix_spawnp takes pointers to non-const characters, so the arguments need writable arrays
  // instead of literals.
  char sleep_arg[] = "sleep", seconds[] = "60";
  char* argv[] = {sleep_arg, seconds, nullptr};
  // Started while the first engine holds its lock. If the child inherited that descriptor, it
  // would share the lock and keep it after the engine has closed its own. Its 60 seconds are meant
  // to outlast the checks, and it is killed at the end.
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

  {
    Torrents second(options_);
    ASSERT_TRUE(torrent_engine(second));
    const fs::path second_folder = second.engine()->config().cache_dir;
    // The second engine's start has already swept the shared folder here, so this shows that the
    // sweep respected the lock. The same check after the shutdown shows that the teardown did too.
    EXPECT_TRUE(fs::is_directory(first_folder));
    second.shutdown();
    EXPECT_FALSE(fs::exists(second_folder));
    EXPECT_TRUE(fs::is_directory(first_folder));
  }

  // The child is still running at this point, so a lock it had inherited would make the next start
  // spare the folder.
  first.reset();
  ASSERT_TRUE(torrent_engine(torrents()));
  EXPECT_FALSE(fs::exists(first_folder)) << "still held after its engine went";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(EngineLogic, ConcurrentFirstOpensStartOneEngine) {
  know('a', {{"movie.mkv", "movie.mkv", 10}});
  // Taken once before the threads begin, so that they race in torrent_open and not in the
  // fixture's accessor.
  Torrents& shared = torrents();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(torrent_open(shared, magnet('a'))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(session_starts_, 1);
}

TEST_F(EngineLogic, OpenAnswersTheStreamInfo) {
  // The text file is the larger one, but the video is chosen, which gives index 1. The paths carry
  // folders, while the answer shows the bare file name.
  know('a', {{"Extras\\sample.txt", "sample.txt", 2000}, {"Film\\Am\xC3\xA9lie (2001).mkv", "Am\xC3\xA9lie (2001).mkv", 700}});
  auto info = torrent_open(torrents(), "magnet:?xt=urn:btih:" + std::string(40, 'A') + "&tr=udp%3A%2F%2Ft%3A1");
  ASSERT_TRUE(info) << info.error();
  auto engine = torrents().engine();
  // The accented letter, the blank and each bracket become one underscore in the URL, while the
  // JSON below keeps the original name.
  EXPECT_EQ(info->url, "http://" + *engine->server().addr() + "/" + engine->server().token() + "/" + hash_of('a') +
                           "/1/Am_lie__2001_.mkv");
  auto json = to_json(*info).dump();
  EXPECT_EQ(json, "{\"url\":\"" + info->url + "\",\"infoHash\":\"" + hash_of('a') +
                      "\",\"fileIdx\":1,\"fileName\":\"Am\xC3\xA9lie (2001).mkv\",\"fileLen\":700,"
                      "\"mime\":\"video/x-matroska\"}");
  ASSERT_EQ(session_->add_options.size(), 1u);
  EXPECT_EQ(session_->add_options[0].file_index, 1u);
  // The hash names the download folder, in lower case even though the link had it in upper case.
  EXPECT_EQ(session_->add_options[0].sub_folder, hash_of('a'));
  EXPECT_EQ(session_->add_options[0].trackers, std::vector<std::string>{"udp://t:1"});
}

TEST_F(EngineLogic, FileChoiceErrorsComeThrough) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  know('b', {});
  EXPECT_EQ(torrent_open(torrents(), magnet('a', "&so=1")).error(), "file index 1 out of range (1 files)");
  EXPECT_EQ(torrent_open(torrents(), magnet('b')).error(), "torrent has no files");
  // The file is chosen from the metadata before anything is added, so a failed choice leaves
  // nothing behind to remove.
  EXPECT_TRUE(session_->added.empty());
}

TEST_F(EngineLogic, ReopenReusesAndClearsTheRelease) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  auto first = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(first);
  torrent_release(torrents(), std::string(40, 'A'));  // upper case releases it too
  auto engine = torrents().engine();
  // The result is nested: the outer optional says whether the engine knows the torrent, the inner
  // one holds the release time or is empty while the torrent is in use. value() opens the outer
  // one, so an unknown hash throws here instead of passing for an unreleased torrent.
  ASSERT_TRUE(engine->released_at(hash_of('a')).value());
  auto second = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->url, first->url);
  // The file list was asked for once, by the first open. The second was answered from the engine's
  // own entry.
  EXPECT_EQ(session_->list_calls, 1);  // no metadata step the second time
  EXPECT_FALSE(engine->released_at(hash_of('a')).value());
  torrent_release(torrents(), " " + hash_of('a'));  // not trimmed: finds nothing
  EXPECT_FALSE(engine->released_at(hash_of('a')).value());
}

TEST_F(EngineLogic, AnotherFileOfAnOpenTorrentIsServedBesideTheFirst) {
  know('a', {{"film.mkv", "film.mkv", 900}, {"film.srt", "film.srt", 30}, {"extra.nfo", "extra.nfo", 5}});
  auto film = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(film);
  EXPECT_EQ(film->file_idx, 0u);
  auto subs = torrent_open(torrents(), magnet('a', "&so=1"));
  ASSERT_TRUE(subs) << subs.error();
  EXPECT_EQ(subs->file_idx, 1u);
  EXPECT_TRUE(subs->url.ends_with("/1/film.srt"));
  // Only the later file shows up as an extra request, since the first one was given as the file
  // index when the torrent was added.
  EXPECT_EQ(session_->torrent(hash_of('a'))->wanted, std::vector<std::uint64_t>{1});  // downloaded too
  EXPECT_EQ(session_->add_options.size(), 1u);                                        // no second add

  // Both URLs answered so far are served; a file never answered is not.
  EXPECT_EQ(http_request(film->url, "HEAD").status, 200);
  EXPECT_EQ(http_request(subs->url, "HEAD").status, 200);
  std::string never = subs->url;
  never.replace(never.find("/1/film.srt"), 11, "/2/extra.nfo");
  // The file belongs to the torrent but no open has answered it, so knowing the token and the hash
  // is not enough to fetch it.
  EXPECT_EQ(http_request(never, "HEAD").status, 404);

  // The entry keeps its main file: status reports it and a reopen without a
  // file index answers it.
  EXPECT_EQ(torrent_status(torrents(), hash_of('a'))->file_len, 900u);
  auto again = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->url, film->url);
  auto subs_again = torrent_open(torrents(), magnet('a', "&so=1"));
  ASSERT_TRUE(subs_again);
  EXPECT_EQ(subs_again->url, subs->url);
  EXPECT_EQ(session_->torrent(hash_of('a'))->wanted, std::vector<std::uint64_t>{1});  // asked for once
}

TEST_F(EngineLogic, ConcurrentFirstOpensOfTwoFilesServeBoth) {
  know('a', {{"film.mkv", "film.mkv", 900}, {"film.srt", "film.srt", 30}});
  Torrents& shared = torrents();
  // Starts as an error, so a thread that never stored its answer fails the checks with a readable
  // text.
  ErrorOr<StreamInfo> film = fail("not run"), subs = fail("not run");
  std::thread t1([&] { film = torrent_open(shared, magnet('a')); });
  std::thread t2([&] { subs = torrent_open(shared, magnet('a', "&so=1")); });
  t1.join();
  t2.join();
  ASSERT_TRUE(film) << film.error();
  ASSERT_TRUE(subs) << subs.error();
  EXPECT_EQ(http_request(film->url, "HEAD").status, 200);
  EXPECT_EQ(http_request(subs->url, "HEAD").status, 200);
  // Whichever open comes first creates the torrent, and the other must join it without losing its
  // own file.
  EXPECT_EQ(session_->created.size(), 1u);
}

TEST_F(EngineLogic, SecondReleaseMovesTheMark) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  auto first = *engine->released_at(hash_of('a')).value();
  // Makes sure the clock has moved on, because the comparison below is strict.
  std::this_thread::sleep_for(2ms);
  torrent_release(torrents(), hash_of('a'));
  EXPECT_GT(*engine->released_at(hash_of('a')).value(), first);
}

// At the pass, a has been released for 600 ms against a grace of 500 ms and goes. The second
// release has restarted b's time, and c was never released, so both stay.
TEST_F(EngineLogic, ReaperTakesOnlyExpiredReleases) {
  options_.idle_grace = 500ms;
  for (char c : {'a', 'b', 'c'}) know(c, {{"a.mkv", "a.mkv", 1}});
  for (char c : {'a', 'b', 'c'}) ASSERT_TRUE(torrent_open(torrents(), magnet(c)));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  torrent_release(torrents(), hash_of('b'));
  std::this_thread::sleep_for(600ms);
  torrent_release(torrents(), hash_of('b'));  // a fresh grace period
  engine->reap_released();
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  EXPECT_TRUE(torrent_status(torrents(), hash_of('b')));
  EXPECT_TRUE(torrent_status(torrents(), hash_of('c')));
}

TEST_F(EngineLogic, ReaperSparesATorrentReopenedAfterTheCollection) {
  options_.idle_grace = 20ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  std::this_thread::sleep_for(30ms);
  auto expired = engine->collect_expired();
  ASSERT_EQ(expired, std::vector<std::string>{hash_of('a')});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));  // reopened between collection and removal
  // Collecting only makes a list. reap() looks at the release mark again before it removes, and
  // the reopen has cleared it.
  EXPECT_FALSE(engine->reap(expired[0]));
  EXPECT_TRUE(session_->removed.empty());
  EXPECT_TRUE(torrent_status(torrents(), hash_of('a')));
}

TEST_F(EngineLogic, ReaperRunsByItself) {
  options_.idle_grace = 10ms;
  options_.reaper_period = 20ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  torrent_release(torrents(), hash_of('a'));
  // The map forgets the torrent before the session does: wait for both.
  auto removed = [&] {
    // The reaper's thread appends to this list while the test polls it.
    std::lock_guard lock(session_->mutex);
    return session_->removed;
  };
  // Waits up to about five seconds, 500 rounds of 10 ms, and leaves as soon as both places agree.
  for (int i = 0; i < 500 && (torrent_status(torrents(), hash_of('a')) || removed().empty()); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  EXPECT_EQ(removed(), std::vector<std::string>{hash_of('a')});
}

TEST_F(EngineLogic, EvictionRemovesEarliestReleasedFirstAndNeverOneInUse) {
  options_.cache_budget = 1000;
  know('a', {{"a.mkv", "a.mkv", 400}});
  know('b', {{"b.mkv", "b.mkv", 400}});
  know('c', {{"c.mkv", "c.mkv", 150}});
  know('d', {{"d.mkv", "d.mkv", 450}});
  know('e', {{"e.mkv", "e.mkv", 5000}});
  // The sizes add up to 400, 800 and 950, within the budget of 1000, so these opens evict nothing
  // and leave b and a for the steps below.
  for (char c : {'b', 'a', 'c'}) {
    session_->initial_stats[hash_of(c)] = TorrentStats{TorrentState::live, std::nullopt,
                                                       c == 'c' ? 150u : 400u, LiveStats{}, {}};
    ASSERT_TRUE(torrent_open(torrents(), magnet(c)));
  }
  torrent_release(torrents(), hash_of('b'));
  std::this_thread::sleep_for(2ms);
  torrent_release(torrents(), hash_of('a'));
  // 950 held + 450 wanted: one release must go, the earlier one (b).
  ASSERT_TRUE(torrent_open(torrents(), magnet('d')));
  // Without b, 550 bytes are held, and the 450 wanted bring the sum to exactly 1000. That counts
  // as fitting, so a is kept.
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('b')});
  // Far over budget: every released torrent goes, c (in use) and d stay.
  ASSERT_TRUE(torrent_open(torrents(), magnet('e')));
  // Even with a gone, 5000 bytes cannot fit in the budget. The open succeeds all the same: the
  // budget decides what is removed, not whether a torrent may be opened.
  EXPECT_EQ(session_->removed, (std::vector<std::string>{hash_of('b'), hash_of('a')}));
  // Measured with the cheap summary only, never the full statistics.
  for (const auto& t : session_->created) EXPECT_EQ(t->full_stats_calls, 0);
  EXPECT_TRUE(torrent_status(torrents(), hash_of('c')));
  EXPECT_TRUE(torrent_status(torrents(), hash_of('d')));
}

TEST_F(EngineLogic, EvictionSparesATorrentReopenedAfterTheMeasurement) {
  know('a', {{"a.mkv", "a.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto engine = torrents().engine();
  torrent_release(torrents(), hash_of('a'));
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  // The eviction checks the mark again when it removes, so a candidate chosen earlier is spared
  // once it is back in use. After the next release the same call succeeds.
  EXPECT_FALSE(engine->evict(hash_of('a')));
  torrent_release(torrents(), hash_of('a'));
  EXPECT_TRUE(engine->evict(hash_of('a')));
}

TEST_F(EngineLogic, StatusAndReleaseAreAnsweredWhileEvictionMeasures) {
  options_.cache_budget = 1000;
  // The 600 bytes held and the 600 wanted exceed 1000, so opening b has to measure a, and that
  // runs the hook below.
  know('a', {{"a.mkv", "a.mkv", 600}});
  know('b', {{"b.mkv", "b.mkv", 600}});
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::live, std::nullopt, 600, LiveStats{}, {}};
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  torrent_release(torrents(), hash_of('a'));
  // While the eviction for b measures a, the main thread asks for a's status
  // and releases it again; neither may wait for the measurement.
  std::thread main_thread;
  bool answered = false;
  auto a = session_->torrent(hash_of('a'));
  {
    std::lock_guard lock(a->mutex);
    a->on_summary = [&](testing::FakeTorrent&) {
      // Shared with the thread, because the hook may give up after ten seconds while the thread is
      // still blocked and will set the value later.
      auto found = std::make_shared<std::promise<bool>>();
      auto result = found->get_future();
      // A separate thread is needed, since the one running this hook is inside the measurement. If
      // the engine kept its map locked meanwhile, these calls would block and the wait below would
      // run out.
      main_thread = std::thread([this, found] {
        bool known = torrent_status(torrents(), hash_of('a')).has_value();
        torrent_release(torrents(), hash_of('a'));
        found->set_value(known);
      });
      answered = result.wait_for(10s) == std::future_status::ready && result.get();
    };
  }
  ASSERT_TRUE(torrent_open(torrents(), magnet('b')));
  main_thread.join();
  EXPECT_TRUE(answered);
  // The release during the measurement moved the mark but did not clear it, so a may still be
  // evicted.
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
}

TEST_F(EngineLogic, TheStateIsCheckedOnceMoreAtTheDeadline) {
  options_.open_timeout = 300ms;
  options_.open_poll_period = 1h;  // no poll would come before the deadline
  know('a', {{"a.mkv", "a.mkv", 1}});
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::initializing, std::nullopt, 0, std::nullopt, {}};
  int looks = 0;
  // The first look finds the torrent initializing. The second can only be the one at the deadline,
  // as the next poll is an hour away, and it makes the torrent live just in time.
  session_->summary_hooks[hash_of('a')] = [&](testing::FakeTorrent& t) {
    if (++looks == 2) t.set(TorrentStats{TorrentState::live, std::nullopt, 0, LiveStats{}, {}});
  };
  auto info = torrent_open(torrents(), magnet('a'));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(looks, 2);
}

TEST_F(EngineLogic, TimeoutWithoutPeers) {
  options_.open_timeout = 100ms;
  // No files were registered for this hash, so the open spends its whole time waiting for
  // metadata.
  EXPECT_EQ(torrent_open(torrents(), magnet('9')).error(), "timed out waiting for peers / metadata");
}

TEST_F(EngineLogic, OpenFailingAfterTheAddIsLeftToTheReaper) {
  options_.open_timeout = 100ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  know('b', {{"b.mkv", "b.mkv", 1}});
  // The two opens fail in different ways: a never leaves initializing and runs out of time, while
  // b reports an error state that ends the wait with its own text.
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::initializing, std::nullopt, 0, std::nullopt, {}};
  session_->initial_stats[hash_of('b')] =
      TorrentStats{TorrentState::error, "disk full", 0, std::nullopt, {}};
  EXPECT_EQ(torrent_open(torrents(), magnet('a')).error(), "timed out waiting for peers / metadata");
  EXPECT_EQ(torrent_open(torrents(), magnet('b')).error(), "torrent error: disk full");
  auto engine = torrents().engine();
  // The torrents were added before the opens failed, so they stay in the map but are marked as
  // released. Without the mark nobody would release them, and they would stay until the shutdown.
  EXPECT_TRUE(engine->released_at(hash_of('a')).value());
  EXPECT_TRUE(engine->released_at(hash_of('b')).value());
  // A later open that succeeds takes it back into use.
  session_->torrent(hash_of('a'))->set(TorrentStats{TorrentState::live, std::nullopt, 0, LiveStats{}, {}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  EXPECT_FALSE(engine->released_at(hash_of('a')).value());
}

TEST_F(EngineLogic, AnOpenThatAnswersKeepsItsTorrentWhenAConcurrentOpenFailed) {
  options_.idle_grace = 0ms;  // any release is due at once
  know('a', {{"a.mkv", "a.mkv", 10}});
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::initializing, std::nullopt, 0, std::nullopt, {}};
  // Open A adds the torrent and gives up; open B reuses it and is still
  // waiting when A gives up. A's look at the torrent is held until B waits.
  std::atomic<std::thread::id> b_thread{};
  Signal b_waits;
  session_->summary_hooks[hash_of('a')] = [&](testing::FakeTorrent&) {
    if (std::this_thread::get_id() == b_thread.load()) {
      b_waits.set();
    } else {
      // Keeps A inside its look until its 300 ms have passed and B is waiting too. The limit of 30
      // seconds keeps the test from hanging if B never gets there.
      b_waits.wait_until(Clock::now() + 30s);
    }
  };
  // The engine is called directly because each open needs a deadline of its own.
  auto engine = torrent_engine(torrents()).value();
  auto request = parse_magnet(magnet('a')).value();
  ErrorOr<StreamInfo> a = fail("not run"), b = fail("not run");
  std::thread open_a([&] { a = engine->open(InfoHash{hash_of('a')}, request, Clock::now() + 300ms); });
  // The outer optional is set as soon as the torrent is in the map, so B starts only after A has
  // added it.
  ASSERT_TRUE(eventually([&] { return engine->released_at(hash_of('a')).has_value(); }));
  std::thread open_b([&] {
    b_thread = std::this_thread::get_id();
    b = engine->open(InfoHash{hash_of('a')}, request, Clock::now() + 60s);
  });
  open_a.join();
  EXPECT_EQ(a.error(), "timed out waiting for peers / metadata");
  // Goes live only after A has failed, so B's success has to undo the release mark that A left.
  session_->torrent(hash_of('a'))->set(TorrentStats{TorrentState::live, std::nullopt, 0, LiveStats{}, {}});
  open_b.join();
  ASSERT_TRUE(b) << b.error();

  // B's player streams it: no reaper pass may delete it until it is released.
  EXPECT_EQ(engine->released_at(hash_of('a')).value(), std::nullopt);
  // With no grace at all, a mark left behind by A would let this pass delete the torrent under B's
  // player.
  engine->reap_released();
  EXPECT_TRUE(session_->removed.empty());
  EXPECT_EQ(http_request(b->url, "HEAD").status, 200);
  torrent_release(torrents(), hash_of('a'));
  engine->reap_released();
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
}

TEST_F(EngineLogic, EvictionEndsWithTheOpensDeadline) {
  options_.cache_budget = 1000;
  options_.delete_timeout = 60s;  // the engine never confirms the deletion
  know('a', {{"a.mkv", "a.mkv", 600}});
  know('b', {{"b.mkv", "b.mkv", 600}});
  session_->initial_stats[hash_of('a')] = TorrentStats{TorrentState::live, std::nullopt, 600, LiveStats{}, {}};
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  torrent_release(torrents(), hash_of('a'));
  // Set after a is open, so that only its eviction meets a deletion that is never confirmed.
  session_->hang_deletes = true;
  auto engine = torrents().engine();
  auto request = parse_magnet(magnet('b')).value();
  auto answer = std::async(std::launch::async,
                           [&] { return engine->open(InfoHash{hash_of('b')}, request, Clock::now() + 300ms); });
  // Far sooner than the deletion's own bound.
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "timed out waiting for peers / metadata");
  // The removal was asked for even though its end was not awaited.
  EXPECT_EQ(session_->removed, std::vector<std::string>{hash_of('a')});
}

TEST_F(EngineLogic, ShutdownIsBoundedWhenTheEngineNeverConfirmsDeletion) {
  options_.delete_timeout = 50ms;
  know('a', {{"a.mkv", "a.mkv", 1}});
  know('b', {{"b.mkv", "b.mkv", 1}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  ASSERT_TRUE(torrent_open(torrents(), magnet('b')));
  session_->hang_deletes = true;
  auto engine = torrents().engine();
  auto port = static_cast<std::uint16_t>(std::stoi(engine->server().addr()->substr(10)));
  torrents().shutdown();
  EXPECT_EQ(session_->removed.size(), 2u);
  // The entries leave the map although neither deletion was confirmed.
  EXPECT_TRUE(engine->collect_torrent_keys().empty());
  EXPECT_EQ(torrent_status(torrents(), hash_of('a')), std::nullopt);
  bool refused = false;
  // Allows up to about two seconds for the port to close.
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !testing::can_connect(port);
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
}

// A short and a long key take both ways through the hash, with and without the fixed buffer. The
// equal cases use a second hasher and a copied string, so the result has to come from the seed and
// the characters and not from an address.
TEST(KeyedHash, EqualKeysAgreeAndTheSeedMatters) {
  const std::string info_hash = hash_of('a');
  const std::string long_key(200, 'k');  // longer than the stack buffer
  KeyedHash one{1}, other{2};
  EXPECT_EQ(one(info_hash), KeyedHash{1}(std::string(info_hash)));
  EXPECT_EQ(one(long_key), KeyedHash{1}(std::string(long_key)));
  EXPECT_NE(one(info_hash), other(info_hash));
  EXPECT_NE(one(long_key), other(long_key));
  EXPECT_NE(one(info_hash), one(hash_of('b')));
}

// The text is compared whole, so the order of the keys and the way numbers are written count as
// well.
struct StatusCase {
  const char* name;
  TorrentStats stats;
  std::string json;
};

TEST_F(EngineLogic, StatusRecord) {
  // The video is the second file, so progress is read at position 1. In the first row that gives
  // 123, not the 10 of the other file or the total of 7. The last row has a single progress entry,
  // so position 1 is missing and counts as 0. Rows without live statistics report zero peers and
  // speeds.
  know('a', {{"x.bin", "x.bin", 10}, {"a.mkv", "a.mkv", 300}});
  ASSERT_TRUE(torrent_open(torrents(), magnet('a')));
  auto torrent = session_->torrent(hash_of('a'));
  const StatusCase cases[] = {
      {"live", {TorrentState::live, std::nullopt, 7, LiveStats{3, 9, 1.5e6, 2048}, {10, 123}},
       R"({"state":"live","error":null,"peersLive":3,"peersSeen":9,"downloadBps":1500000.0,"uploadBps":2048.0,"fileDone":123,"fileLen":300})"},
      {"initializing", {TorrentState::initializing, std::nullopt, 0, std::nullopt, {}},
       R"({"state":"initializing","error":null,"peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":0,"fileLen":300})"},
      {"paused", {TorrentState::paused, std::nullopt, 0, std::nullopt, {0, 42}},
       R"({"state":"paused","error":null,"peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":42,"fileLen":300})"},
      {"error", {TorrentState::error, "disk full", 0, std::nullopt, {}},
       R"({"state":"error","error":"disk full","peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":0,"fileLen":300})"},
      {"short_progress", {TorrentState::live, std::nullopt, 0, LiveStats{}, {5}},
       R"({"state":"live","error":null,"peersLive":0,"peersSeen":0,"downloadBps":0.0,"uploadBps":0.0,"fileDone":0,"fileLen":300})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    torrent->set(c.stats);
    EXPECT_EQ(to_json(torrent_status(torrents(), hash_of('a'))).dump(), c.json);
    // The lookup ignores the case of the hash, so the record has to be the same.
    EXPECT_EQ(to_json(torrent_status(torrents(), std::string(40, 'A'))).dump(), c.json);
  }
  {
    std::lock_guard lock(torrent->mutex);
    // Plays a torrent whose metadata is not there yet: the status is still answered, with a file
    // length of 0.
    torrent->resolved = false;
  }
  EXPECT_EQ(torrent_status(torrents(), hash_of('a'))->file_len, 0u);
  // An unknown torrent gives an empty optional, which becomes JSON null rather than a record full
  // of zeros.
  EXPECT_EQ(to_json(torrent_status(torrents(), hash_of('f'))).dump(), "null");
}

}  // namespace
}  // namespace vorla::torrent
