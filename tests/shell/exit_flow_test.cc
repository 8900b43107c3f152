#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "shell/exit_flow.h"

namespace vorla {
namespace {

// Doubles for the teardown; threads run inline so the order is visible.
struct Doubles {
  bool loaded = false;
  std::optional<std::string> destroy_error;
  std::vector<std::string> log;

  ExitHooks hooks() {
    ExitHooks h;
    h.player_loaded = [this] { return loaded; };
    h.destroy_player = [this]() -> ErrorOr<void> {
      log.push_back("destroy");
      loaded = false;
      if (destroy_error) return fail(*destroy_error);
      return {};
    };
    h.shutdown_torrents = [this] { log.push_back("torrents"); };
    h.request_exit = [this](int code) { log.push_back("exit " + std::to_string(code)); };
    h.start_thread = [this](std::function<void()> body) {
      log.push_back("thread");
      body();
    };
    return h;
  }
};

class ExitFlow : public ::testing::Test {
 protected:
  void SetUp() override { EXITING = false; }
  void TearDown() override { EXITING = false; }
};

weft::RunEvent exit_request(std::optional<int> code) {
  return weft::RunEvent{weft::RunEvent::Kind::ExitRequested, code};
}

TEST_F(ExitFlow, FirstRequestIsHeldBackAndExitsWithItsCodeAfterTheTeardown) {
  for (std::optional<int> code : {std::optional<int>(), std::optional<int>(3)}) {
    EXITING = false;
    Doubles d;
    auto event = exit_request(code);
    on_run_event(event, d.hooks());
    EXPECT_TRUE(event.exit_prevented);
    EXPECT_EQ(d.log, (std::vector<std::string>{"thread", "torrents", "exit " + std::to_string(code.value_or(0))}));
  }
}

TEST_F(ExitFlow, LaterRequestsPass) {
  Doubles d;
  auto first = exit_request(std::nullopt);
  on_run_event(first, d.hooks());
  d.log.clear();
  auto second = exit_request(5);
  on_run_event(second, d.hooks());
  EXPECT_FALSE(second.exit_prevented);
  EXPECT_TRUE(d.log.empty());
}

TEST_F(ExitFlow, RestartIsNeverHeldBackButStillTearsDown) {
  Doubles d;
  d.loaded = true;
  auto event = exit_request(weft::kRestartCode);
  on_run_event(event, d.hooks());
  EXPECT_FALSE(event.exit_prevented);
  EXPECT_TRUE(EXITING);
  EXPECT_EQ(d.log, (std::vector<std::string>{"thread", "destroy", "torrents", "exit 2147483647"}));
}

TEST_F(ExitFlow, OtherRunEventsAreIgnored) {
  Doubles d;
  weft::RunEvent ready{weft::RunEvent::Kind::Ready, std::nullopt};
  on_run_event(ready, d.hooks());
  EXPECT_FALSE(EXITING);
  EXPECT_TRUE(d.log.empty());
}

TEST_F(ExitFlow, FailedDestroyIsLoggedAndTheExitGoesOn) {
  Doubles d;
  d.loaded = true;
  d.destroy_error = "surface gone";
  ::testing::internal::CaptureStderr();
  shutdown_and_exit(7, d.hooks());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] exit: destroy player: surface gone\n"), std::string::npos);
  EXPECT_EQ(d.log, (std::vector<std::string>{"destroy", "torrents", "exit 7"}));
}

TEST_F(ExitFlow, CloseDestroysUnconditionallyAndExitsWithZero) {
  Doubles d;
  d.destroy_error = "boom";
  ::testing::internal::CaptureStderr();
  close_main_window(d.hooks());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] close: destroy player: boom\n"), std::string::npos);
  EXPECT_EQ(d.log, (std::vector<std::string>{"destroy", "exit 0"}));
}

weft::RunEvent termination_request() {
  weft::RunEvent event{weft::RunEvent::Kind::ExitRequested, std::nullopt};
  event.termination = true;
  return event;
}

// A signal is an exit request without a code: the player and the engine go
// first, then the process exits with 0.
TEST_F(ExitFlow, ATerminationRequestTearsDownAndExitsWithZero) {
  Doubles d;
  d.loaded = true;
  auto event = termination_request();
  ::testing::internal::CaptureStderr();
  on_run_event(event, d.hooks());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(event.exit_prevented);
  EXPECT_TRUE(EXITING);
  EXPECT_NE(err.find("] exit: termination requested\n"), std::string::npos) << err;
  EXPECT_EQ(d.log, (std::vector<std::string>{"thread", "destroy", "torrents", "exit 0"}));
}

// A second signal, or one after a close began the exit, waits for the
// teardown under way instead of cutting it short; the teardown's own exit
// request still passes.
TEST_F(ExitFlow, ATerminationRequestDuringTheTeardownWaitsForIt) {
  Doubles d;
  auto first = exit_request(std::nullopt);
  on_run_event(first, d.hooks());
  d.log.clear();
  auto again = termination_request();
  ::testing::internal::CaptureStderr();
  on_run_event(again, d.hooks());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(again.exit_prevented);
  EXPECT_TRUE(d.log.empty());
  auto own = exit_request(0);
  on_run_event(own, d.hooks());
  EXPECT_FALSE(own.exit_prevented);
}

struct PlayerHandlerDouble {
  bool loaded = true;
  int close_threads = 0;
  std::function<void(weft::WindowEvent&)> handler() {
    return [this](weft::WindowEvent& event) {
      if (event.kind != weft::WindowEvent::Kind::CloseRequested || !loaded) return;
      event.prevent_close();
      ++close_threads;
    };
  }
};

weft::WindowEvent close_request() { return weft::WindowEvent{weft::WindowEvent::Kind::CloseRequested}; }

// The close thread takes the player out of its slot before it tears it
// down, so the player's own test says "no player" while the teardown runs:
// a second close must still wait, or the window would go from under the
// surface the teardown is removing.
TEST_F(ExitFlow, ASecondCloseWaitsForTheFirstTeardown) {
  CloseGate gate;
  PlayerHandlerDouble player;
  auto first = close_request();
  gate.on_window_event(first, player.handler());
  EXPECT_TRUE(first.close_prevented);
  EXPECT_EQ(player.close_threads, 1);
  player.loaded = false;  // the close thread has taken the instance
  for (int i = 0; i < 3; ++i) {
    auto again = close_request();
    gate.on_window_event(again, player.handler());
    EXPECT_TRUE(again.close_prevented);
  }
  EXPECT_EQ(player.close_threads, 1);
  // Other events still reach the player's handler.
  int resized = 0;
  weft::WindowEvent resize{weft::WindowEvent::Kind::Resized, 10, 10};
  gate.on_window_event(resize, [&](weft::WindowEvent&) { ++resized; });
  EXPECT_EQ(resized, 1);
}

TEST_F(ExitFlow, ACloseWithoutPlayerPassesUnlessTheExitTeardownRuns) {
  PlayerHandlerDouble player;
  player.loaded = false;
  {
    CloseGate gate;
    auto close = close_request();
    gate.on_window_event(close, player.handler());
    EXPECT_FALSE(close.close_prevented);
  }
  EXITING = true;
  CloseGate gate;
  auto close = close_request();
  gate.on_window_event(close, player.handler());
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(player.close_threads, 0);
}

// A signal during the close teardown: the exit thread waits for the close
// thread's destroy (the player has already left its slot, so its own test
// says "no player"), and the close thread leaves the exit to it, so the
// engine's shutdown is not cut short.
TEST_F(ExitFlow, AnExitDuringTheCloseTeardownWaitsForItAndEndsTheProcessItself) {
  std::promise<void> destroying, finish;
  std::mutex mutex;
  std::vector<std::string> log;
  auto note = [&](std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  };
  ExitHooks close_hooks;
  close_hooks.player_loaded = [] { return false; };
  close_hooks.destroy_player = [&]() -> ErrorOr<void> {
    destroying.set_value();
    finish.get_future().wait();
    note("close destroyed");
    return {};
  };
  close_hooks.shutdown_torrents = [&] { note("close torrents"); };
  close_hooks.request_exit = [&](int code) { note("close exit " + std::to_string(code)); };
  std::thread close_thread([&] { close_main_window(close_hooks); });
  destroying.get_future().wait();

  ExitHooks exit_hooks = close_hooks;
  exit_hooks.destroy_player = [&]() -> ErrorOr<void> {
    note("exit destroyed");
    return {};
  };
  exit_hooks.shutdown_torrents = [&] { note("torrents"); };
  exit_hooks.request_exit = [&](int code) { note("exit " + std::to_string(code)); };
  std::thread exit_thread;
  exit_hooks.start_thread = [&](std::function<void()> body) { exit_thread = std::thread(std::move(body)); };
  auto signal = termination_request();
  ::testing::internal::CaptureStderr();
  on_run_event(signal, exit_hooks);
  EXPECT_TRUE(signal.exit_prevented);
  finish.set_value();
  close_thread.join();
  exit_thread.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, (std::vector<std::string>{"close destroyed", "torrents", "exit 0"}));
}

}  // namespace
}  // namespace vorla
