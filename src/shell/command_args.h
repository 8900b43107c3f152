// Reading a command's named arguments from its call, with the texts the
// front end gets back when an argument is missing or of the wrong kind:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/app.h"

namespace vorla {

class ArgReader {
 public:
  explicit ArgReader(const weft::CommandCall& call) : call_(call) {}

  ErrorOr<std::string> text(const char* key) const;
  ErrorOr<std::optional<std::string>> opt_text(const char* key) const;
  ErrorOr<double> number(const char* key) const;
  ErrorOr<std::optional<double>> opt_number(const char* key) const;
  ErrorOr<bool> boolean(const char* key) const;
  ErrorOr<std::optional<std::int64_t>> opt_integer(const char* key) const;
  ErrorOr<std::uint32_t> u32(const char* key) const;
  ErrorOr<std::optional<std::map<std::string, std::string>>> opt_text_map(const char* key) const;

  // A record read by `read`, which gives the reader's reason on failure.
  template <typename T>
  ErrorOr<T> record(const char* key, const std::function<ErrorOr<T>(const nlohmann::json&)>& read) const {
    const nlohmann::json* value = TRY(required(key));
    auto r = read(*value);
    if (!r) return fail(invalid(key, r.error()));
    return std::move(*r);
  }
  template <typename T>
  ErrorOr<std::optional<T>> opt_record(const char* key,
                                       const std::function<ErrorOr<T>(const nlohmann::json&)>& read) const {
    const nlohmann::json* value = TRY(optional(key));
    if (!value) return std::optional<T>();
    auto r = read(*value);
    if (!r) return fail(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  // As record(), for a record that names each key once: a key given twice
  // fails with "duplicate field `{}`". The parsed arguments keep only the
  // last of two equal keys, so the payload's text is read again for this.
  template <typename T>
  ErrorOr<T> unique_record(const char* key, const std::function<ErrorOr<T>(const nlohmann::json&)>& read) const {
    if (auto repeated = duplicate_field(key)) return fail(invalid(key, "duplicate field `" + *repeated + "`"));
    return record<T>(key, read);
  }

  std::string invalid(const char* key, const std::string& reason) const;

 private:
  // The value under `key`: required ones must be present and not null;
  // optional ones give null when missing or null.
  ErrorOr<const nlohmann::json*> required(const char* key) const;
  ErrorOr<const nlohmann::json*> optional(const char* key) const;
  // The first key that occurs twice in the object under `key` in the
  // call's payload text, if any.
  std::optional<std::string> duplicate_field(const char* key) const;

  const weft::CommandCall& call_;
};

}  // namespace vorla
