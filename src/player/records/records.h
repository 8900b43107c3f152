// player/records: the plain records that commands and the control file
// hand to the player, and their JSON readers. Uses: mpv/ (text
// formatting), platform's JSON reader, base.
//
// The records that the front end and the control file hand to the player.
// Plain data; their JSON readers are in records_json.h.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vorla::player {

// One external subtitle file to add.
struct Subtitle {
  std::string url;   // as libmpv understands it (URL or path)
  std::string lang;  // the track's language
  std::string id;    // the front end's title for the track
  bool operator==(const Subtitle&) const = default;
};

// Picture enhancement switches.
struct Effects {
  bool sharpen = false, deband = false, super_res = false, hdr = false, fluid = false, anime = false;
  bool operator==(const Effects&) const = default;
};

// "Effects { sharpen: true, deband: false, ... }" as the log writes it.
std::string effects_text(const Effects& e);

// Picture framing; every field optional.
struct Framing {
  std::optional<std::string> crop{};
  std::optional<double> zoom{}, panscan{}, pan_x{}, pan_y{};
  std::optional<std::string> aspect{};
};

// URL and headers of the last load.
struct MediaSource {
  std::string url;
  std::map<std::string, std::string> headers;
};

}  // namespace vorla::player
