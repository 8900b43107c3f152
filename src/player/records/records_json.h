// JSON readers of the player's records, with the JSON reader's error texts
// (the reason only; the router wraps it with the argument and command).
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "base/error.h"
#include "player/records/records.h"

namespace vorla::player {

// An object {"url","lang","id"} or an array of exactly three strings.
ErrorOr<Subtitle> read_subtitle(const nlohmann::json& value);
// A JSON array of Subtitle; the first bad element fails the list.
ErrorOr<std::vector<Subtitle>> read_subtitles(const nlohmann::json& value);
// An object of optional booleans or an array of up to six booleans.
ErrorOr<Effects> read_effects(const nlohmann::json& value);
// An object of optional fields or an array of exactly six values.
ErrorOr<Framing> read_framing(const nlohmann::json& value);
// Framing from a JSON text (the control file); a key given twice fails
// with "duplicate field `{}`".
ErrorOr<Framing> read_framing_text(std::string_view text);


}  // namespace vorla::player
