// Picture framing through libmpv's properties: crop, aspect override,
// fill (panscan), zoom and pan.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "player/ambient/params.h"

namespace vorla::player {

class MpvHandle;

// Sets panscan (fill clamped to 0..1), video-zoom, video-pan-x and
// video-pan-y in that order; the first failure stops.
ErrorOr<void> apply_zoom_pan(const MpvHandle& mpv, const ambient::AmbientParams& values);

// libmpv 0.35 has no video-crop property: the crop is a labelled crop
// filter instead. `crop` is the property's geometry "WxH+X+Y" (or "WxH",
// centred); "" or "0x0" removes the crop.
ErrorOr<void> set_crop(const MpvHandle& mpv, std::string_view crop);

// The crop filter's options for a geometry; none for "no crop".
// Fails with "video-crop: invalid crop {}" for anything else.
ErrorOr<std::optional<std::string>> crop_filter(std::string_view crop);

}  // namespace vorla::player
