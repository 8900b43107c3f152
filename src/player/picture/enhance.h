// The enhancement switches: scaler, deband and frame-timing properties and
// the two user shaders, each call first undoing what the previous one did.
// The shaders take effect where libmpv renders with OpenGL; on the software
// surface the properties and the shader list are set all the same.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "player/records/records.h"

namespace vorla::player {

class MpvHandle;
struct PictureState;
struct SharedPicture;

// Reads the property's value ("" when it has none), sets the new one and,
// when that worked, appends (name, previous value) to `saved`.
ErrorOr<void> set_and_remember(PictureState& picture, const MpvHandle& mpv, std::string_view name,
                               std::string_view value);

// The body of player_set_enhance; the caller holds the instance lock.
ErrorOr<void> apply_enhancements(SharedPicture& picture, const MpvHandle& mpv, const Effects& effects);

// A path as one item for change-list's "pre", which splits its value into
// items at ':'. libmpv 0.35 reads a backslash as an escape only right
// before a ':' (it drops that backslash); every other backslash is part of
// the path. So each ':' gets a backslash and nothing else changes ("a\:b"
// becomes "a\\:b", which reads back as "a\:b"). "remove" takes the path
// as it is.
std::string path_list_item(std::string_view path);

}  // namespace vorla::player
