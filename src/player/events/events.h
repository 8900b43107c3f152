// player/events: a live instance's libmpv events and the "player://state"
// record made of them. Uses: mpv/, speech/ (live detector taps), picture/
// (rotation), base.
//
// The "mpv-events" thread: the only reader of a playing instance's libmpv
// events. It turns them into the "player://state" record, holding back
// reports that carry nothing but position, buffer or dropped frames for up
// to 200 ms, and calls back into the player when a file has loaded and when
// the video parameters change.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"

namespace vorla::player {

class MpvHandle;
class DetectorTap;

struct PlayerCallbacks {
  std::function<void(nlohmann::json&& pending)> on_state;
  // `entry` is libmpv's playlist entry id of the file that loaded.
  std::function<void(const MpvHandle&, std::int64_t entry)> on_file_loaded;
  std::function<void(const MpvHandle&)> on_video_params;
  // The file of playlist entry `entry` failed: nothing of it, nor the last
  // picture of a file before it, is to be shown.
  std::function<void(const MpvHandle&, std::int64_t entry)> on_file_failed;
  // A change of one of kPictureProperties: its name and JSON text ("" when
  // it has no value).
  std::function<void(const std::string& name, const std::string& value)> on_picture_property;
  // A file starts: `entry` is its playlist entry id.
  std::function<void(const MpvHandle&, std::int64_t entry)> on_file_started;
  // A libmpv hook this instance registered (its name and id), while libmpv
  // is at the file of playlist entry `entry`. The callback must let libmpv
  // go on (mpv_hook_continue); without one the thread does.
  std::function<void(const MpvHandle&, const std::string& name, std::uint64_t id, std::int64_t entry)> on_hook;
};

class EventThread {
 public:
  EventThread(std::shared_ptr<MpvHandle> mpv, std::thread thread, std::shared_ptr<std::atomic<bool>> stop);
  // Without stop_and_join (process end) the thread is left running with its
  // own references.
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Sets the stop flag, wakes the thread and joins it.
  void stop_and_join();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<MpvHandle> mpv_;
  std::thread thread_;
};

// Starts the thread on `mpv`. `live_tap` carries the live speech detector's
// events when live detection is on (none otherwise).
ErrorOr<std::unique_ptr<EventThread>> spawn_event_thread(std::shared_ptr<MpvHandle> mpv, PlayerCallbacks callbacks,
                                                         std::unique_ptr<DetectorTap> live_tap);

}  // namespace vorla::player
