// Pieces of loading that stand on their own: the option set of a new
// instance and the URL's loggable host part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "player/mpv/mpv.h"

namespace vorla::player {

// The options of a new instance, in order. `af` is the live speech graph
// or empty; the data folder holds the shader cache and the fonts.
MpvOptions instance_options(const std::string& af, const std::filesystem::path& data_dir);

// "host[:port]" of a URL without user information; "?" without "://" and
// for a magnet link.
std::string url_host_for_log(std::string_view url);

// Adds the pending subtitles when `entry` is the playlist entry of the
// load that gave them; the list is emptied then.
class MpvHandle;
struct PendingSubtitles;
void add_pending_subtitles(PendingSubtitles& pending, const MpvHandle& mpv, std::int64_t entry);

}  // namespace vorla::player
