// "{}" formatting for the player's texts (this compiler's library has no
// std::format): "{}" takes the next argument, "{:x}" an integer in lower-case
// hexadecimal, "{{" and "}}" are braces. Floating-point arguments are not
// accepted: write them with plain_f64 or fixed_f64 so their form is chosen.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorla::player {
namespace detail {

struct FormatArg {
  std::string text;
  bool integral = false;
  unsigned long long bits = 0;
};

inline FormatArg format_arg(std::string_view s) { return {std::string(s)}; }
inline FormatArg format_arg(const std::string& s) { return {s}; }
inline FormatArg format_arg(const char* s) { return {s ? std::string(s) : std::string()}; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
FormatArg format_arg(T v) {
  return {std::to_string(v), true, static_cast<unsigned long long>(v)};
}

std::string format_args(std::string_view pattern, const FormatArg* args, std::size_t count);

}  // namespace detail

template <typename... A>
std::string strf(std::string_view pattern, const A&... args) {
  const detail::FormatArg list[] = {detail::format_arg(args)..., detail::FormatArg{}};
  return detail::format_args(pattern, list, sizeof...(A));
}

}  // namespace vorla::player
