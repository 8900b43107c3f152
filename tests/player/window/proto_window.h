// The real host with its prototype page, on a private Xvfb display, driven
// through its control file: where its window lies on the screen, the
// colours it shows there, and the "player://state" records its page got.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "host_process.h"

namespace vorla::testing_support {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline std::string show(Rgb c) {
  std::ostringstream out;
  out << "(" << c.r << " " << c.g << " " << c.b << ")";
  return out.str();
}

inline bool red(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
inline bool blue(Rgb c) { return c.b > 200 && c.r < 60 && c.g < 60; }
inline bool black(Rgb c) { return c.r + c.g + c.b < 30; }

class ProtoWindow {
 public:
  // `surface` is the VORLA_VIDEO_SURFACE the host runs with.
  explicit ProtoWindow(const std::string& surface)
      : host_(HostOptions{{"--proto"}, {{"VORLA_VIDEO_SURFACE", surface}}}) {}

  // Sizes the window, finds it on the screen and has the page log every
  // state record it gets. Call with ASSERT_NO_FATAL_FAILURE.
  void open() {
    ASSERT_TRUE(host_.wait_for_log("ctl: polling")) << host_.log();
    host_.send({"size 800 450", "sleep 300"});
    // A script sent while the prototype page still loads is lost with the
    // page before it: ask again until the page itself answers.
    std::string log;
    std::smatch m;  // into `log`
    bool located = false;
    for (int i = 0; i < 20 && !located; ++i) {
      const std::string tag = "where" + std::to_string(i);
      host_.eval_and_log(tag, "location.pathname == '/proto.html' ? [screenX, screenY, innerWidth, innerHeight] : null");
      if (!host_.wait_for_log("ui: " + tag + ": ", std::chrono::seconds(5))) continue;
      log = host_.log();
      located = std::regex_search(
          log, m, std::regex("ui: " + tag + R"(: \{"ok":\[(\d+),(\d+),(\d+),(\d+)\]\})"));
      if (!located) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(located) << host_.log();
    left_ = std::stoi(m[1]), top_ = std::stoi(m[2]), width_ = std::stoi(m[3]), height_ = std::stoi(m[4]);
    host_.eval_and_log("listening", "__WEFT__.event.listen('player://state', e =>"
                                    " __WEFT__.core.invoke('ui_log', {line: 'state ' + JSON.stringify(e.payload)}))"
                                    ".then(() => 1)");
    ASSERT_TRUE(host_.wait_for_log("ui: listening: ")) << host_.log();
  }

  Host& host() { return host_; }

  // The window's centre on the screen.
  std::pair<int, int> centre_on_screen() const { return {left_ + width_ / 2, top_ + height_ / 2}; }

  // The colour at the window's centre now; none when the screen cannot be
  // read.
  std::optional<Rgb> centre() const {
    auto s = take_screenshot(host_.display(), host_.dir());
    auto [x, y] = centre_on_screen();
    if (!s || x >= s->width || y >= s->height) return std::nullopt;
    return Rgb{s->at(x, y, 0), s->at(x, y, 1), s->at(x, y, 2)};
  }

  // The colour at the window's centre once `ok` holds for it (a few tries
  // while frames arrive); the last one seen otherwise.
  Rgb centre_where(const std::function<bool(Rgb)>& ok) const {
    Rgb last;
    for (int i = 0; i < 40; ++i) {
      if (auto c = centre()) {
        last = *c;
        if (ok(last)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return last;
  }

  // The window's pixels that satisfy `which`, counted on one look at the
  // screen; -1 when the screen cannot be read.
  long count_in_window(const std::function<bool(Rgb)>& which) const {
    auto s = take_screenshot(host_.display(), host_.dir());
    if (!s) return -1;
    long n = 0;
    for (int y = top_; y < std::min(top_ + height_, s->height); ++y) {
      for (int x = left_; x < std::min(left_ + width_, s->width); ++x) {
        n += which(Rgb{s->at(x, y, 0), s->at(x, y, 1), s->at(x, y, 2)});
      }
    }
    return n;
  }

  // Every record the page got so far, folded as the front end folds them.
  nlohmann::json folded() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& line : host_.log_lines_with("ui: state ")) {
      auto record = nlohmann::json::parse(line.substr(line.find("ui: state ") + 10), nullptr, false);
      if (record.is_object()) out.update(record);
    }
    return out;
  }
  // Waits until `n` records have carried `status`.
  bool wait_status(const std::string& status, std::size_t n) {
    return host_.wait_for_lines("\"status\":\"" + status + "\"", n);
  }

 private:
  Host host_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

}  // namespace vorla::testing_support
