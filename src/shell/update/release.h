// The release record that the release service offers and the front end
// hands back to update_download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorla::update {

struct Release {
  std::string version;               // a semantic version, e.g. "0.1.39"
  std::optional<std::string> notes;  // release notes, if any
  std::string url;                   // where the archive is downloaded from
  std::uint64_t size = 0;            // archive size in bytes
  std::string sha256;                // archive digest, hexadecimal
  std::string signature;             // base64 of the Ed25519 signature of the digest

  bool operator==(const Release&) const = default;
};

}  // namespace vorla::update
