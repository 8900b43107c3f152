// What the thumbnail worker uses that stands on its own: the options of
// its headless instance and the waits on it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "player/mpv/mpv.h"

namespace vorla::player {

// The worker's instance: video only, no window, cheapest decoding, key
// frame seeks, no cache or read-ahead. Constant-initialised: a detached
// worker may still read it while the process's static objects go away.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kThumbOptions{{
    {"vo", "libmpv"},
    {"hwdec", "no"},
    {"config", "no"},
    {"terminal", "no"},
    {"idle", "yes"},
    {"pause", "yes"},
    {"keep-open", "always"},
    {"aid", "no"},
    {"sid", "no"},
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"ytdl", "no"},
    {"load-scripts", "no"},
    {"osd-level", "0"},
    {"input-default-bindings", "no"},
    {"hr-seek", "no"},
    {"cache", "no"},
    {"demuxer-readahead-secs", "0"},
    {"demuxer-max-bytes", "512KiB"},
    {"vd-lavc-skiploopfilter", "all"},
    {"vd-lavc-fast", "yes"},
    {"vd-lavc-threads", "2"},
    {"sws-scaler", "fast-bilinear"},
    {"video-timing-offset", "0"},
    // The software renderer cannot turn pictures: the worker's filter does.
    {"video-rotate", "no"},
}};

// The log line for a request that took more than 800 ms, with the time
// of the request and the whole milliseconds it took; none otherwise.
std::optional<std::string> slow_request_line(double time, std::chrono::nanoseconds took);

// Waits up to `seconds` for the instance's next playback restart (the file
// opened and its first frame decoded, or a seek done). Fails with "timed
// out", "shut down" or "open failed: {libmpv's reason}".
ErrorOr<void> wait_file_open(const MpvHandle& mpv, std::uint64_t seconds);

// A property read as a decimal number; none without a value or when the
// text does not parse.
std::optional<double> property_f64(const MpvHandle& mpv, std::string_view name);

}  // namespace vorla::player
