// The application's identity, fixed at build time.
#pragma once

#include <string_view>

namespace vorla::config {

inline constexpr std::string_view kProductName = "Vorla";
inline constexpr std::string_view kVersion = "0.1.38";
inline constexpr std::string_view kIdentifier = "app.vorla.desktop";
inline constexpr std::string_view kPackageName = "vorla-shell";

}  // namespace vorla::config
