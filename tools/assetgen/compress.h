// Brotli compression of one file into one complete stream that a standard
// decoder reads (quality 11, the largest standard window).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::assetgen {

ErrorOr<std::string> brotli_compress(std::string_view bytes);

}  // namespace vorla::assetgen
