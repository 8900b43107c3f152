// Reads a stream URL (from a byte offset on) and compares every body byte
// with the source file as it arrives, without holding the body: for streams
// of hundreds of megabytes. A stream that stops delivering is reported as
// stalled instead of hanging the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorla::torrent::testing {

struct StreamCheck {
  int status = 0;                // 0: no answer
  std::uint64_t body_bytes = 0;  // received
  bool matches = true;           // every received byte equals the source's
  std::uint64_t first_mismatch = 0;  // file offset, when !matches
  bool stalled = false;          // nothing arrived for the stall limit
  double first_byte_s = -1;      // from the request to the first body byte
  double total_s = 0;
};

// GET `url` with "Range: bytes={start}-" when start > 0 (no Range at 0),
// reading the body until its end or until at least `max_bytes` arrived (1:
// just the first byte).
StreamCheck check_stream(const std::string& url, std::uint64_t start, const std::filesystem::path& source,
                         std::chrono::seconds stall_limit = std::chrono::seconds(60),
                         std::uint64_t max_bytes = UINT64_MAX);

std::string describe(const StreamCheck& check);

}  // namespace vorla::torrent::testing
