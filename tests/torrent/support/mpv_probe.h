// Plays a URL with a headless libmpv (vo=null, ao=null) loaded at run time
// and reads the media's duration.
#pragma once

#include <string>

#include "base/error.h"

namespace vorla::torrent::testing {

// The "duration" property once the file is loaded, or libmpv's failure.
ErrorOr<double> mpv_duration(const std::string& url);

}  // namespace vorla::torrent::testing
