// Results that cross a command boundary: a value or a short error text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vorla {

// The error of every fallible operation is its display text, as it reaches
// the front end ("no player: load something first", "update: bad signature").
template <typename T = void>
using ErrorOr = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int err);

}  // namespace vorla

// Early return on failure: `auto v = TRY(f());`, or `TRY(g());` for void. Uses a GNU statement
// expression (g++ and clang both have it).
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& try_result_ = (expr);                                    \
    if (!try_result_) return ::vorla::fail(std::move(try_result_).error()); \
    std::move(try_result_).value();                                 \
  })
