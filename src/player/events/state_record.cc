/*
 * Turns property values delivered by libmpv into the JSON pieces of the player's state record. The
 * converters at the top accept a value of the wrong type and fall back to a default or to none
 * instead of throwing. PlaybackState holds the latest inputs, and its update methods derive the
 * status and the video entry from them. Each compares its result with the last one it wrote and
 * adds a key to `pending` only on a difference, so the inputs must be stored before the update is
 * called.
 */
#include "player/events/state_record.h"

#include <cmath>
#include <limits>

namespace vorla::player {

using nlohmann::json;

// `absent` stands in only for a missing value: with `absent` = 1, no value gives 1, while NaN,
// infinity, text or a flag gives 0.
double number_value(const PropertyValue& v, double absent) {
  if (std::holds_alternative<std::monostate>(v)) return absent;
  if (auto d = std::get_if<double>(&v)) return std::isfinite(*d) ? *d : 0.0;
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return 0.0;
}

std::int64_t count_value(const PropertyValue& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v); d && std::isfinite(*d)) {
    double t = std::trunc(*d);
    // The literal rounds to 2^63 as a double, one past the largest int64, so equality must
    // saturate too; casting an out-of-range double is undefined.
    if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
  }
  return 0;
}

// The text "null" is valid JSON and comes back as a JSON null, not as none, so callers still have
// to check the type.
std::optional<json> parse_json_property(const PropertyValue& v) {
  auto text = std::get_if<std::string>(&v);
  if (!text) return std::nullopt;
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

namespace {

json text_or_null(const json& e, const char* key) {
  auto it = e.find(key);
  return (it != e.end() && it->is_string()) ? *it : json(nullptr);
}
bool bool_or_false(const json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_boolean() && it->get<bool>();
}
std::optional<std::int64_t> non_negative(const json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return std::nullopt;
  // An unsigned value above INT64_MAX falls through to the signed test, where it reads as negative
  // and is refused.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Only a text type and an integer id are required; other fields fall back to null or false. The
// detail is the channel layout or, failing that, a count such as "6ch"; for video it needs both
// sizes, as in "1920x1080".
std::optional<json> track_record(const json& e) {
  if (!e.is_object()) return std::nullopt;
  auto type = e.find("type");
  auto id = e.find("id");
  if (type == e.end() || !type->is_string()) return std::nullopt;
  if (id == e.end() || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::string t = type->get<std::string>();
  json detail = nullptr;
  if (t == "audio") {
    if (auto ch = e.find("demux-channels"); ch != e.end() && ch->is_string()) {
      detail = *ch;
    } else if (auto n = non_negative(e, "demux-channel-count")) {
      detail = std::to_string(*n) + "ch";
    }
  } else if (t == "video") {
    auto w = non_negative(e, "demux-w");
    auto h = non_negative(e, "demux-h");
    if (w && h) detail = std::to_string(*w) + "x" + std::to_string(*h);
  }
  return json{{"id", id->get<std::int64_t>()},
              {"type", t},
              {"title", text_or_null(e, "title")},
              {"lang", text_or_null(e, "lang")},
              {"codec", text_or_null(e, "codec")},
              {"selected", bool_or_false(e, "selected")},
              {"external", bool_or_false(e, "external")},
              {"forced", bool_or_false(e, "forced")},
              {"default", bool_or_false(e, "default")},
              {"detail", detail}};
}

json chapter_record(const json& e) {
  json title = nullptr;
  double time = 0;
  if (e.is_object()) {
    if (auto t = e.find("title"); t != e.end()) title = *t;
    if (auto t = e.find("time"); t != e.end() && t->is_number()) time = t->get<double>();
  }
  return json{{"title", title}, {"time", time}};
}

// The order decides: an error outranks everything, and the end outranks pause, because keep-open
// pauses a file at its end and that must read "ended".
std::string PlaybackState::status() const {
  if (error) return "error";
  if (!loaded) return loading ? "loading" : "idle";
  if (eof) return "ended";
  return paused ? "paused" : "playing";
}

// `last_status` starts empty, which no status equals, so the first call writes one.
void PlaybackState::update_status(json& pending) {
  std::string s = status();
  if (s == last_status) return;
  last_status = s;
  pending["status"] = s;
}

void PlaybackState::update_video(json& pending) {
  if (!video_params) {
    // Null is sent once, when a known video goes away.
    if (!last_video) return;
    pending["video"] = nullptr;
    last_video.reset();
    return;
  }
  const json* track = nullptr;
  for (const auto& t : tracks) {
    if (!t.is_object()) continue;
    auto type = t.find("type");
    auto sel = t.find("selected");
    if (type != t.end() && *type == "video" && sel != t.end() && sel->is_boolean() && sel->get<bool>()) {
      track = &t;
      break;
    }
  }
  json hdr = nullptr;
  // A Dolby Vision profile wins over the transfer curve: a track with one and gamma "pq" gives
  // "DV", not "HDR10".
  if (track && track->contains("dolby-vision-profile") && !(*track)["dolby-vision-profile"].is_null()) {
    hdr = "DV";
  } else if (auto g = video_params->find("gamma"); g != video_params->end() && g->is_string()) {
    if (*g == "hlg") hdr = "HLG";
    if (*g == "pq") hdr = "HDR10";
  }
  json codec = nullptr;
  if (track) {
    if (auto c = track->find("codec"); c != track->end()) codec = *c;
  }
  json info{{"width", non_negative(*video_params, "w").value_or(0)},
            {"height", non_negative(*video_params, "h").value_or(0)},
            {"fps", fps ? json(*fps) : json(nullptr)},
            {"hdr", hdr},
            {"codec", codec}};
  if (last_video && *last_video == info) return;
  pending["video"] = info;
  last_video = info;
}

json reset_record() {
  return json{{"status", "idle"},  {"error", nullptr}, {"time", 0},        {"duration", 0},     {"buffered", 0},
              {"tracks", json::array()}, {"chapters", json::array()}, {"video", nullptr}, {"droppedFrames", 0}};
}

}  // namespace vorla::player
