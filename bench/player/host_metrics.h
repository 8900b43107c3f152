// Figures of a running host process for the player benchmarks.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "host_process.h"

namespace vorla::bench {

// The host: our child whose executable is the host under test (or the one
// VORLA_BENCH_HOST names).
std::optional<int> host_pid();

// User plus system CPU seconds of a process.
double cpu_seconds(int pid);

// The processes started by `pid` and by theirs (a host's WebKit processes).
std::vector<int> descendants(int pid);

// The page's last "droppedFrames", as the state events carried it; the page
// must keep it in window.__drops (see kTrackDrops).
std::optional<long> dropped_frames(testing_support::Host& host, int serial);

// A 40 s 1280x720 30 fps H.264 file, made once in the temporary folder;
// empty when ffmpeg fails.
std::filesystem::path bench_video_720p30();

// A control line that makes the page keep the dropped-frame count.
inline constexpr const char* kTrackDrops =
    "js window.__drops = 0; __WEFT__.event.listen('player://state', e => { "
    "if ('droppedFrames' in e.payload) window.__drops = e.payload.droppedFrames; })";

}  // namespace vorla::bench
