// The live libmpv instance of the player with everything that lives as
// long as it: the event thread, the surface and its renderer, and the
// picture and ambient records.
#pragma once

#include <cstdint>
#include <memory>

#include "player/ambient/ambient.h"
#include "player/events/events.h"
#include "player/mpv/mpv.h"
#include "player/picture/picture.h"
#include "player/picture/render.h"

namespace weft {
class VideoSurface;
}

namespace vorla::player {

struct PlayerInstance {
  // Members go in reverse order: the renderer before libmpv, libmpv before
  // the surface.
  std::shared_ptr<weft::VideoSurface> surface;  // destroyed on the main thread
  std::uintptr_t surface_hwnd = 0;
  AmbientState ambient;
  std::shared_ptr<MpvHandle> mpv;
  std::unique_ptr<EventThread> events;
  std::shared_ptr<SharedPicture> picture;
  std::unique_ptr<VideoRenderer> renderer;
  // A seek was asked while libmpv held the file at its end, and no play
  // has come since. libmpv carries a seek out after its command returned,
  // so the end can still stand when the play comes; the seek is the later
  // wish and the play must not rewind over it. Under the instance lock.
  bool seek_since_end = false;
};

}  // namespace vorla::player
