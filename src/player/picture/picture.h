// player/picture: what becomes of libmpv's picture: the crop, rotation,
// enhancement switches and shaders (shaders/), and the renderers that put
// it on a video surface, compositing the margins drawn by ambient/, or
// black while a load or a failed file leaves no picture to show. Uses:
// mpv/, records/, ambient/ (drawing only), platform, base.
//
// The picture record of a player instance: what the enhancement command
// changed in libmpv, and the hardware video filter for super resolution and
// HDR conversion. That filter (Direct3D 11's video processor) has no
// counterpart on this platform: its options are computed, nothing is
// installed.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "player/records/records.h"

namespace vorla::player {

class MpvHandle;

struct PictureState {
  std::vector<std::pair<std::string, std::string>> saved;  // property, previous value
  std::vector<std::string> shaders;
  std::optional<std::string> vf;  // the installed filter's options
  Effects effects;
};

struct SharedPicture {
  std::mutex mutex;
  PictureState state;
};

// The super-resolution factor for a video on a display, rounded to two
// decimals and kept within 1..4; none when a size is missing or not positive.
std::optional<double> super_res_factor(std::optional<double> video_w, std::optional<double> video_h,
                                       std::optional<double> display_w, std::optional<double> display_h);

// The video-processor filter text for the switches and the factor
// ("d3d11vpp=scaling-mode=nvidia:scale=1.5:nvidia-true-hdr"), or none.
std::optional<std::string> video_filter_text(const Effects& effects, std::optional<double> factor);

// Brings the filter in line with the switches and the current sizes. The
// caller holds the picture lock.
ErrorOr<void> apply_video_filter(PictureState& picture, const MpvHandle& mpv);
// The event thread's video-params callback.
void apply_picture_preset(SharedPicture& picture, const MpvHandle& mpv);

}  // namespace vorla::player
