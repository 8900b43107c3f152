// Rotated video. libmpv 0.35's software renderer cannot rotate: a video
// whose stream carries a display rotation aborts the process in
// mp_image_crop. Every instance that renders therefore runs with
// video-rotate=no, and the host turns the picture itself with a video
// filter labelled "@vlrot", first in the chain (a crop filter set later
// works on the upright picture). The rotation is the video track's
// "demux-rotation" (degrees clockwise, as libmpv would have applied it).
//
// The filter is put in place from libmpv's "on_preloaded" hook, after the
// file is opened and before its decoders exist, so the first picture is
// already upright; a change of the video track (or a libmpv without hooks)
// is caught when the video parameters change.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

struct mpv_handle;

namespace vorla::player {

class MpvHandle;

inline constexpr const char* kRotationLabel = "@vlrot";
// The hook the rotation waits for.
inline constexpr const char* kRotationHook = "on_preloaded";

// A rotation in degrees clockwise as a quarter turn: 0, 90, 180 or 270
// (the nearest; negative and large values wrap).
int quarter_turn(double degrees);

// The filter entry for a rotation ("@vlrot:lavfi=[transpose=clock]"); none
// for 0.
std::optional<std::string> rotation_filter(int degrees);

// The rotation of the video that plays, from the "track-list" JSON: the
// selected video track, else (before the selection) the first video track
// flagged default, else the first video track. 0 without one.
int track_list_rotation(const nlohmann::json& track_list);

// Width and height as shown after a rotation of `degrees`.
std::pair<double, double> rotated_size(double w, double h, int degrees);

// libmpv's hook functions, resolved from the loaded library (none when the
// table was not loaded from a library, as in some tests).
struct MpvHookApi {
  int (*add)(mpv_handle*, std::uint64_t reply_userdata, const char* name, int priority) = nullptr;
  int (*resume)(mpv_handle*, std::uint64_t id) = nullptr;
};
std::optional<MpvHookApi> mpv_hook_api(const MpvHandle& mpv);

// The rotation filter of one libmpv instance.
class SourceRotation {
 public:
  // Registers the hook; without hooks the rotation follows the video
  // parameters only.
  void watch(const MpvHandle& mpv);
  // Reads the track list and puts the matching filter in place when it
  // differs from the one installed. Any thread; failures are logged.
  void follow(const MpvHandle& mpv);
  // A hook event (name, id) of this instance: follows the rotation for
  // the rotation hook, then lets libmpv go on. Other hooks only go on.
  void on_hook(const MpvHandle& mpv, const std::string& name, std::uint64_t id);

  int installed() const;
  // Whether libmpv waits in the hook for this instance.
  bool hooked() const;

 private:
  mutable std::mutex mutex_;
  int installed_ = 0;
  std::optional<MpvHookApi> hooks_;
};

}  // namespace vorla::player
