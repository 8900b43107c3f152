// A Player on a headless host, torn down after each test.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include "player/commands.h"
#include "player/player.h"
#include "test_support.h"

namespace vorla::player::testing {

struct PlayerFixture : ::testing::Test {
  std::shared_ptr<HeadlessHost> host = std::make_shared<HeadlessHost>();
  HeadlessParent parent;
  Player player;

  void SetUp() override {
    // The player runs in a process that ignores SIGPIPE, as the host sets
    // itself up at start: a write to a connection its server has closed
    // then fails with EPIPE instead of ending the test process.
    ::signal(SIGPIPE, SIG_IGN);
    media();
  }
  void TearDown() override { (void)player.destroy_with(*host); }

  ErrorOr<void> load(const std::string& url, std::optional<double> start = std::nullopt,
                     std::optional<std::map<std::string, std::string>> headers = std::nullopt,
                     std::optional<std::vector<Subtitle>> subtitles = std::nullopt) {
    return player.load_with(host, parent, url, start, std::move(headers), std::move(subtitles));
  }
  bool status_reached(const std::string& status, double seconds = 20) {
    return host->wait_for([&](const nlohmann::json& e) { return e.value("status", "") == status; }, seconds);
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : host->events()) {
      if (e.contains("status")) out.push_back(e["status"]);
    }
    return out;
  }
  // Waits for a presented frame that satisfies `ok`; returns the last one
  // seen.
  std::shared_ptr<const weft::VideoFrame> frame_where(const std::function<bool(const weft::VideoFrame&)>& ok) {
    std::shared_ptr<const weft::VideoFrame> last;
    testing::eventually([&] {
      last = parent.last ? parent.last->last_frame() : nullptr;
      return last && ok(*last);
    });
    return last;
  }
  double number_property(const std::string& name) {
    auto v = property(player, name);
    return v ? std::stod(*v) : -1e9;
  }
};

}  // namespace vorla::player::testing
