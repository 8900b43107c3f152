// A load in the real host's window (private Xvfb), on the software and the
// OpenGL surface, from a server that takes the request and never answers:
// from the moment the load starts, the window shows nothing of the red
// video that played before it (libmpv holds on to its last picture until
// it gives up on the server, a minute later), a play or a resize
// meanwhile included; a file loaded next shows its own picture.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http_server.h"
#include "proto_window.h"
#include "time_factor.h"

namespace vorla {
namespace {

using testing_support::black;
using testing_support::blue;
using testing_support::Host;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::HttpServer;
using testing_support::ProtoWindow;
using testing_support::red;
using testing_support::Rgb;
using testing_support::show;

// Reads each request and answers none until released.
class SilentAnswers {
 public:
  ~SilentAnswers() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->cv.notify_all();
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  bool asked() const { return !server_.targets().empty(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  HttpServer server_{[state = state_](const HttpRequest&) {
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->released; });
    return HttpResponse{503, "text/plain", ""};
  }};
};

struct Case {
  const char* surface;
  const char* name;
  int red_seconds;           // of the red video
  const char* red_status;    // reached before the next load
};

class LoadWindow : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::make_solid_video(host_.dir() / "red.mp4", "red", "320x180", GetParam().red_seconds))
        << "ffmpeg failed";
    ASSERT_TRUE(testing_support::make_solid_video(host_.dir() / "blue.mp4", "blue", "320x180", 20)) << "ffmpeg failed";
    ASSERT_NO_FATAL_FAILURE(window_.open());
  }

  ProtoWindow window_{GetParam().surface};
  Host& host_ = window_.host();
};

TEST_P(LoadWindow, ShowsNothingOfTheFileBeforeWhileTheServerDoesNotAnswer) {
  host_.send({"load " + (host_.dir() / "red.mp4").string()});
  ASSERT_TRUE(window_.wait_status(GetParam().red_status, 1)) << host_.log();
  Rgb before = window_.centre_where(red);
  ASSERT_TRUE(red(before)) << show(before);

  SilentAnswers server;
  host_.send({"load " + server.url("/film.mp4")});
  // libmpv has sent its request: the load is under way.
  auto until = std::chrono::steady_clock::now() + testing::scaled(std::chrono::seconds(20));
  while (!server.asked() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(server.asked()) << host_.log();
  // The surface turns black as soon as it has drawn again (the OpenGL one
  // at the toolkit's next frame, which may come after libmpv has asked),
  // and shows nothing of the red video from then on.
  Rgb blanked = window_.centre_where(black);
  ASSERT_TRUE(black(blanked)) << show(blanked);
  for (int look = 0; look < 12; ++look) {
    // Neither a play nor a resize brings the old picture back.
    if (look == 6) host_.send({"play", "size 820 470"});
    long reds = window_.count_in_window(red);
    ASSERT_GE(reds, 0) << "the screen cannot be read";
    EXPECT_EQ(reds, 0) << "look " << look << ": red pixels of the file before";
    auto centre = window_.centre();
    ASSERT_TRUE(centre);
    EXPECT_TRUE(black(*centre)) << "look " << look << ": " << show(*centre);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  host_.send({"load " + (host_.dir() / "blue.mp4").string()});
  Rgb next = window_.centre_where(blue);
  EXPECT_TRUE(blue(next)) << show(next) << "\n" << host_.log();
}

INSTANTIATE_TEST_SUITE_P(Surfaces, LoadWindow,
                         ::testing::Values(Case{"software", "WhileRedPlays", 30, "playing"},
                                           Case{"software", "AfterRedEnded", 3, "ended"},
                                           Case{"gl", "WhileRedPlays", 30, "playing"},
                                           Case{"gl", "AfterRedEnded", 3, "ended"}),
                         [](const auto& info) { return std::string(info.param.surface) + "_" + info.param.name; });

}  // namespace
}  // namespace vorla
