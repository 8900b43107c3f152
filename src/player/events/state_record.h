// The "player://state" record: what the event thread keeps of libmpv's
// state and how each observed property becomes a key of the record.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "player/speech/speech.h"

namespace vorla::player {

// The 14 observed properties; the index is the observation's user data.
struct ObservedProperty {
  const char* name;
  int format;  // libmpv's format code: string 1, flag 3, int64 4, double 5
};
inline constexpr ObservedProperty kObservedProperties[] = {
    {"time-pos", 5},     {"duration", 5},   {"pause", 3},       {"eof-reached", 3},
    {"volume", 5},       {"mute", 3},       {"speed", 5},       {"track-list", 1},
    {"chapter-list", 1}, {"demuxer-cache-duration", 5},         {"video-params", 1},
    {"container-fps", 5}, {"frame-drop-count", 4},              {"audio-params/channel-count", 4},
};

// Observed for the surface's compositor after the 14 above (their indexes
// follow on); they are not part of the state record.
inline constexpr ObservedProperty kPictureProperties[] = {{"video-out-params", 1}, {"osd-dimensions", 1}};

// A property value as libmpv delivered it; monostate when it has none.
using PropertyValue = std::variant<std::monostate, std::string, bool, std::int64_t, double>;

// Number rule of "time", "duration", "volume", "buffered" (`absent` = 0)
// and "speed" (`absent` = 1).
double number_value(const PropertyValue& v, double absent);
std::int64_t count_value(const PropertyValue& v);

// Parses a property's JSON text; none when it is not text or not JSON.
std::optional<nlohmann::json> parse_json_property(const PropertyValue& v);
std::optional<nlohmann::json> track_record(const nlohmann::json& element);
nlohmann::json chapter_record(const nlohmann::json& element);

struct PlaybackState {
  LiveSpeech live;
  std::optional<double> fps;
  std::vector<nlohmann::json> tracks;
  std::optional<std::string> error;
  std::optional<nlohmann::json> video_params;
  std::optional<nlohmann::json> last_video;
  std::string last_status;
  bool loading = false, loaded = false, paused = false, eof = false;

  std::string status() const;
  void update_status(nlohmann::json& pending);
  void update_video(nlohmann::json& pending);
};

// The reset record emitted when the player goes away.
nlohmann::json reset_record();

}  // namespace vorla::player
