/*
 * Turns JSON into a Release and back, passing read errors up as ErrorOr texts. release_from_text
 * parses a response body, noting repeated keys while the parser runs, then hands the value to
 * release_from_json, which also takes values parsed elsewhere. Fields are read by type first and
 * missing keys looked for afterwards, so a wrong type is reported before an absent key.
 */
#include "shell/update/release_json.h"

#include <array>
#include <set>
#include <string>

#include "base/text.h"
#include "platform/json_reader.h"

namespace vorla::update {
namespace {

using Json = nlohmann::json;

constexpr std::array<const char*, 6> kKeys = {"version", "notes", "url", "size", "sha256", "signature"};

std::string invalid_type(const Json& v, const char* expected) { return weft::json_invalid_type(v, expected); }

ErrorOr<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The parser stores non-negative integers as unsigned, so 5 passes, -5 gets the negative-number
// text, and 5.0 is a float refused as a wrong type.
ErrorOr<std::uint64_t> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer())  // negative
    return fail("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u64");
  return fail(invalid_type(v, "u64"));
}

}  // namespace

ErrorOr<Release> release_from_json(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct Release"));
  Release r;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "version") r.version = TRY(read_text(v));
    else if (key == "url") r.url = TRY(read_text(v));
    else if (key == "sha256") r.sha256 = TRY(read_text(v));
    else if (key == "signature") r.signature = TRY(read_text(v));
    else if (key == "size") r.size = TRY(read_u64(v));
    else if (key == "notes" && !v.is_null()) r.notes = TRY(read_text(v));
  }
  // A key left out would otherwise keep its default, such as size 0, and pass for a real value.
  for (const char* key : kKeys) {
    if (std::string_view(key) == "notes") continue;
    if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  return r;
}

ErrorOr<std::optional<Release>> release_from_text(std::string_view text) {
  // The reader skips a byte-order mark; JSON allows none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // The parsed object holds one value per key, so repeats must be caught during the parse; depth 1
  // limits this to the outer object's own keys.
  std::set<std::string> seen;
  std::string duplicate;
  auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (!seen.insert(k).second && duplicate.empty()) duplicate = k;
    }
    return true;
  };
  // Malformed text, empty input included, comes back as a discarded value instead of an exception.
  Json value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON");
  if (value.is_null()) return std::optional<Release>();
  if (!duplicate.empty() && value.is_object()) return fail("duplicate field `" + cut_with_ellipsis(duplicate) + "`");
  auto release = TRY(release_from_json(value));
  return std::optional<Release>(std::move(release));
}

nlohmann::ordered_json release_to_json(const Release& r) {
  nlohmann::ordered_json j;
  j["version"] = r.version;
  j["notes"] = r.notes ? nlohmann::ordered_json(*r.notes) : nlohmann::ordered_json(nullptr);
  j["url"] = r.url;
  j["size"] = r.size;
  j["sha256"] = r.sha256;
  j["signature"] = r.signature;
  return j;
}

}  // namespace vorla::update
