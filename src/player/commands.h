// The 21 player commands of the front end, with typed arguments as the
// router reads them from the call's JSON (text, number = double, boolean,
// integer = int64, unsigned 32-bit, text map, records). Each answers
// nothing (JSON null), a value, or the error text that becomes the call's
// rejection.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "player/records/records.h"

namespace weft {
class AppHandle;
class Window;
}  // namespace weft

namespace vorla::player {

struct Player;

using TextMap = std::map<std::string, std::string>;
// [start, end] in seconds; a bound that is not a finite number is absent
// (JSON null).
using SpeechSpan = std::array<std::optional<double>, 2>;

ErrorOr<void> player_load(const weft::AppHandle& app, Player& player, const weft::Window& window,
                          const std::string& url, std::optional<double> start, std::optional<TextMap> headers,
                          std::optional<std::vector<Subtitle>> subtitles);
ErrorOr<void> player_play(Player& player);
ErrorOr<void> player_pause(Player& player);
ErrorOr<void> player_stop(Player& player);
ErrorOr<void> player_seek(Player& player, double seconds, std::optional<std::string> mode);
ErrorOr<void> player_destroy(const weft::AppHandle& app, Player& player);
ErrorOr<void> player_set_volume(Player& player, double volume);
ErrorOr<void> player_set_muted(Player& player, bool muted);
// Clamped to 0.25..4.
ErrorOr<void> player_set_speed(Player& player, double speed);
// Clamped to 0..150, then rounded half away from zero.
ErrorOr<void> player_set_sub_pos(Player& player, double pos);
// Clamped to -600..600.
ErrorOr<void> player_set_sub_delay(Player& player, double seconds);
// Clamped to 0.8..1.25.
ErrorOr<void> player_set_sub_speed(Player& player, double speed);
// type "audio", "video" or "sub"; no id switches that type off.
ErrorOr<void> player_select_track(Player& player, const std::string& type, std::optional<std::int64_t> id);
ErrorOr<void> player_add_subtitles(Player& player, const std::vector<Subtitle>& subtitles);
ErrorOr<void> player_set_framing(Player& player, const Framing& framing);
ErrorOr<void> player_set_ambient(Player& player, const std::string& mode, std::optional<double> radius);
ErrorOr<void> player_set_enhance(Player& player, const Effects& effects);
ErrorOr<std::vector<SpeechSpan>> player_scan_speech(Player& player, double from, double len);
ErrorOr<void> player_thumbs_open(Player& player, const std::string& url, std::optional<TextMap> headers);
// Always succeeds.
ErrorOr<void> player_thumbs_close(Player& player);
// Width and height as 32-bit little-endian integers, then RGBA pixels.
ErrorOr<std::vector<std::uint8_t>> player_thumbnail(Player& player, double time, std::uint32_t width);

}  // namespace vorla::player
