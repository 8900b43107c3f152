// Request headers that a load hands to libmpv's http-header-fields.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace vorla::player {

// Header names and values must not hold CR, LF or NUL: they would end the
// header line and smuggle further headers into the request.
ErrorOr<void> check_headers(const std::map<std::string, std::string>& headers);

}  // namespace vorla::player
