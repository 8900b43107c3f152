// Release <-> JSON. Reading: the six keys, unknown keys ignored, "notes"
// optional (absent or null), "size" a non-negative integer. Writing: the six
// keys in the order version, notes, url, size, sha256, signature, with
// "notes" null when there are none.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "base/error.h"
#include "shell/update/release.h"

namespace vorla::update {

// From a JSON value already read (the command's argument). Errors are the
// JSON reader's descriptions: "missing field `signature`", "invalid type:
// string \"x\", expected u64", ...
ErrorOr<Release> release_from_json(const nlohmann::json& value);

// From a response body: one JSON value, null or a Release object, with JSON
// white space around it and nothing else. A key repeated in the object
// fails with "duplicate field `{}`".
ErrorOr<std::optional<Release>> release_from_text(std::string_view text);

// Key order is not alphabetical, hence the ordered form.
nlohmann::ordered_json release_to_json(const Release& release);

}  // namespace vorla::update
