// The software surface's framing step, run by the render thread for every
// picture. The margins are drawn here rather than by a libmpv shader (the
// software renderer runs none):
//
//  - continuation: libmpv renders the whole picture at its size on the
//    screen (placed by the option text's par, fill, zoom and pan from the
//    size of "video-out-params"; keepaspect off, its own framing at 0) into
//    a buffer kept here; the continuation then fills the whole canvas with
//    the picture texel for texel and its continuation around it;
//  - blur: libmpv renders into the canvas, framing the picture itself, and
//    the bars outside the picture ("osd-dimensions") get a blur of it;
//  - colour: libmpv renders into the canvas; its bars are already black.
//
// The event thread hands over the two properties (the render thread must
// not call into libmpv's client API); the command threads steer the mode
// through the instance's AmbientControl.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/ambient/ambient_control.h"
#include "player/ambient/compositor.h"
#include "player/picture/render.h"

namespace vorla::player {

// The picture's place in a frame of libmpv's last output size, from
// "osd-dimensions" (w, h and the margins ml, mt, mr, mb).
struct OsdDimensions {
  int w = 0, h = 0, ml = 0, mt = 0, mr = 0, mb = 0;
};

// Reads the JSON text of "osd-dimensions"; none when it is not one.
std::optional<OsdDimensions> parse_osd_dimensions(std::string_view json_text);
// w and h of "video-out-params"; none without a picture.
std::optional<std::pair<int, int>> parse_video_size(std::string_view json_text);

class PictureCompositor {
 public:
  explicit PictureCompositor(std::shared_ptr<ambient::AmbientControl> control);

  // Event thread: a change of "video-out-params" or "osd-dimensions" (their
  // JSON text, empty when they have no value). Other names are ignored.
  // Returns whether the picture should be drawn again.
  bool on_property(std::string_view name, std::string_view json_text);

  // Render thread: fills all of `canvas`.
  void compose(FrameSource& source, weft::VideoFrame& canvas);

  // The picture rectangle in a canvas of w x h; none while the margins
  // libmpv reported belong to another output size.
  std::optional<ambient::Rect> picture_rect(int w, int h) const;
  // The picture's own size; none before the first picture.
  std::optional<std::pair<int, int>> video_size() const;
  ambient::AmbientControl::Snapshot margins() const { return control_->snapshot(); }
  // The surface cannot draw the continuation (AmbientControl).
  void continuation_failed();

 private:
  ambient::AmbientCompositor& compositor();

  std::shared_ptr<ambient::AmbientControl> control_;
  mutable std::mutex mutex_;
  std::optional<std::pair<int, int>> video_size_;
  std::optional<OsdDimensions> osd_;
  // Render thread only. The compositor's workers start with the first
  // frame that needs them.
  std::optional<ambient::AmbientCompositor> compositor_;
  std::vector<std::uint8_t> picture_;
};

// The renderer's compositor step over a shared PictureCompositor.
Compositor picture_compositor(std::shared_ptr<PictureCompositor> compositor);

}  // namespace vorla::player
