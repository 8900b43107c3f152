// The picture's crop through libmpv: a labelled crop filter. Fill, zoom
// and pan go where the margin mode sends them (player/ambient/ambient.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::player {

class MpvHandle;

// libmpv 0.35 has no video-crop property: the crop is a labelled crop
// filter instead. `crop` is the property's geometry "WxH+X+Y" (or "WxH",
// centred); "" or "0x0" removes the crop.
ErrorOr<void> set_crop(const MpvHandle& mpv, std::string_view crop);

// The crop filter's options for a geometry; none for "no crop".
// Fails with "video-crop: invalid crop {}" for anything else.
ErrorOr<std::optional<std::string>> crop_filter(std::string_view crop);

}  // namespace vorla::player
