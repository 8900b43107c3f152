// Content-security hashes of the front end's scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/assetgen/dist_reader.h"

namespace vorla::assetgen {

// "'sha256-" + standard base64 (with padding) of SHA-256(bytes) + "'".
std::string sha256_source(std::string_view bytes);

// One text per ".js" file, in ascending byte order.
std::vector<std::string> script_hashes(const std::vector<DistFile>& files);

}  // namespace vorla::assetgen
