/*
 * Turns JSON into player records, checking the type of each value it takes. The record readers
 * accept an object with named keys or an array in a fixed order, and hand single values to the
 * small typed readers at the top. TRY passes the first error straight up, so a caller gets a whole
 * record or a reason, never a half-filled one. Framing text is first parsed with a watch for
 * repeated keys, then goes through the same reader as parsed JSON.
 */
#include "player/records/records_json.h"

#include <set>

#include "base/text.h"
#include "platform/json_reader.h"
#include "player/mpv/strf.h"

namespace vorla::player {
namespace {

using nlohmann::json;

std::string invalid_type(const json& v, std::string_view expected) {
  return weft::json_invalid_type(v, std::string(expected));
}

ErrorOr<std::string> read_string(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

ErrorOr<std::optional<std::string>> read_opt_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(read_string(v)));
}

ErrorOr<std::optional<double>> read_opt_f64(const json& v) {
  if (v.is_null()) return std::optional<double>();
  // Integers pass too: 2 is read as 2.0, while the string "2" is refused.
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return std::optional<double>(v.get<double>());
}

ErrorOr<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

}  // namespace

std::string effects_text(const Effects& e) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return strf("Effects {{ sharpen: {}, deband: {}, super_res: {}, hdr: {}, fluid: {}, anime: {} }}",
                     b(e.sharpen), b(e.deband), b(e.super_res), b(e.hdr), b(e.fluid), b(e.anime));
}

ErrorOr<Subtitle> read_subtitle(const json& v) {
  Subtitle s;
  if (v.is_array()) {
    if (v.size() < 3) return fail(strf("invalid length {}, expected struct Subtitle with 3 elements", v.size()));
    if (v.size() > 3) return fail(strf("invalid length {}, expected fewer elements in array", v.size()));
    s.url = TRY(read_string(v[0]));
    s.lang = TRY(read_string(v[1]));
    s.id = TRY(read_string(v[2]));
    return s;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct Subtitle"));
  bool seen[3] = {false, false, false};
  std::string* fields[3] = {&s.url, &s.lang, &s.id};
  const char* names[3] = {"url", "lang", "id"};
  // Unknown keys are passed over; a null or other non-string value under a known key fails.
  for (const auto& [key, value] : v.items()) {
    for (int i = 0; i < 3; ++i) {
      if (key == names[i]) {
        *fields[i] = TRY(read_string(value));
        seen[i] = true;
      }
    }
  }
  // Checked in the order url, lang, id, so an object with only lang reports url.
  for (int i = 0; i < 3; ++i) {
    if (!seen[i]) return fail(strf("missing field `{}`", names[i]));
  }
  return s;
}

ErrorOr<std::vector<Subtitle>> read_subtitles(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<Subtitle> out;
  for (const auto& e : v) out.push_back(TRY(read_subtitle(e)));
  return out;
}

ErrorOr<Effects> read_effects(const json& v) {
  Effects e;
  bool* fields[6] = {&e.sharpen, &e.deband, &e.super_res, &e.hdr, &e.fluid, &e.anime};
  if (v.is_array()) {
    // A short array is fine: [true, false] sets sharpen and deband and leaves the other four
    // false.
    if (v.size() > 6) return fail(strf("invalid length {}, expected fewer elements in array", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) *fields[i] = TRY(read_bool(v[i]));
    return e;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct Effects"));
  // Only superRes differs from its field name. Unlike in Framing, null is an error here, not the
  // same as leaving the key out.
  const char* names[6] = {"sharpen", "deband", "superRes", "hdr", "fluid", "anime"};
  for (const auto& [key, value] : v.items()) {
    for (int i = 0; i < 6; ++i) {
      if (key == names[i]) *fields[i] = TRY(read_bool(value));
    }
  }
  return e;
}

ErrorOr<Framing> read_framing(const json& v) {
  Framing f;
  // Same order as array elements 1 to 4 and as number_names below; the three must change together.
  std::optional<double>* numbers[4] = {&f.zoom, &f.panscan, &f.pan_x, &f.pan_y};
  if (v.is_array()) {
    if (v.size() < 6) return fail(strf("invalid length {}, expected struct Framing with 6 elements", v.size()));
    if (v.size() > 6) return fail(strf("invalid length {}, expected fewer elements in array", v.size()));
    f.crop = TRY(read_opt_string(v[0]));
    for (int i = 0; i < 4; ++i) *numbers[i] = TRY(read_opt_f64(v[1 + i]));
    f.aspect = TRY(read_opt_string(v[5]));
    return f;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct Framing"));
  const char* number_names[4] = {"zoom", "panscan", "panX", "panY"};
  for (const auto& [key, value] : v.items()) {
    // Null leaves the field unset, just as a missing key does, whereas an empty aspect is a set
    // value, which Player::set_framing sends as -1.
    if (key == "crop") f.crop = TRY(read_opt_string(value));
    if (key == "aspect") f.aspect = TRY(read_opt_string(value));
    for (int i = 0; i < 4; ++i) {
      if (key == number_names[i]) *numbers[i] = TRY(read_opt_f64(value));
    }
  }
  return f;
}

ErrorOr<Framing> read_framing_text(std::string_view text) {
  // A parsed object keeps only the last of two equal keys, so repeated
  // keys of the top-level object are caught while parsing.
  std::optional<std::string> duplicate;
  std::set<std::string> keys;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is a key of the outermost object; keys of nested objects come deeper and are not
    // checked. The first repeat is kept: {"zoom":1,"zoom":2} yields zoom.
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!keys.insert(key).second) duplicate = key;
    }
    return true;
  };
  json value = json::parse(text, watch, /*allow_exceptions=*/false);
  // Broken syntax is reported ahead of a repeat, and a repeat ahead of a wrong type.
  if (value.is_discarded()) return fail("expected value");
  if (duplicate && value.is_object()) return fail(strf("duplicate field `{}`", cut_with_ellipsis(*duplicate)));
  return read_framing(value);
}

}  // namespace vorla::player
