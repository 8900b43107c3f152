// The event thread's bookkeeping, apart from the waiting: each libmpv event,
// already copied out of libmpv's structures, updates the playback state and
// the pending map of changed keys; the report check decides when the map
// leaves.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "player/events/events.h"
#include "player/events/state_record.h"

namespace vorla::player {

struct EventData {
  int id = 0;  // libmpv's event id
  // log message
  std::string prefix, level, text;
  // start-file
  std::int64_t entry = 0;
  // end-file
  int reason = 0;
  std::string error_text;  // libmpv's text for an error end
  // property change (and the name of a hook)
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t hook_id = 0;  // hook
  PropertyValue value;
};

class EventMachine {
 public:
  using Clock = std::chrono::steady_clock;
  // `mpv` may be null (then nothing is set on libmpv and no callback runs).
  // `live_tap_path` is the live detector's file when live detection is on.
  EventMachine(const MpvHandle* mpv, PlayerCallbacks& callbacks, std::string live_tap_path = {});

  void handle(const EventData& event);
  // A detector line of the live detector (from its tap).
  void on_detector_line(const std::string& text) { handle_log_text(text, "v", "ffmpeg"); }

  // Whether the thread may sleep without a time-out: nothing to report
  // and no end waiting for libmpv's last words (see end_pending).
  bool idle() const { return pending_.empty() && !file_.end_pending; }
  // Whether the pending map leaves now, after a wake-up.
  bool report_due(bool timed_out, Clock::time_point now) const;
  // Moves the pending map out and notes the report time.
  nlohmann::json take_report(Clock::time_point now);

  const PlaybackState& state() const { return state_; }
  // The playlist entry id of the file that started last (0 before one).
  std::int64_t current_entry() const { return current_entry_; }

 private:
  void handle_log_text(const std::string& text, const std::string& level, const std::string& prefix);
  void handle_property(const EventData& e);
  bool file_played() const;
  void settle_end();
  void end_unplayed();
  void forget_file();

  const MpvHandle* mpv_;
  PlayerCallbacks& callbacks_;
  std::string live_tap_path_;
  PlaybackState state_;
  nlohmann::json pending_ = nlohmann::json::object();
  Clock::time_point last_report_ = Clock::now();
  bool few_channels_ = true;
  std::int64_t current_entry_ = 0;  // of the last start-file
  // What the current file has shown of itself: a decoded picture or sound,
  // and what libmpv reported against it. With keep-open, a file that
  // could not play a thing still "reaches its end".
  struct FileTrace {
    bool played = false;
    bool cannot_seek = false;
    bool ended_unseekable = false;
    std::string last_error;
    // The end was reached before anything played. libmpv hands out its log
    // lines only after every other event and property change, so what it
    // said against the file may still be queued: the end is settled once
    // the queue has run dry (a wait that times out).
    bool end_pending = false;
  } file_;
};

// libmpv's own text for a file that ended without playing anything.
inline constexpr std::string_view kNothingPlayed = "no audio or video data played";
// The cause when the source could not seek back to the file's index.
inline constexpr std::string_view kNoByteRanges = "the stream cannot seek: the server sends no byte ranges";
// The cause when the source ended before anything played and could not
// seek back (a file cut short, from a server without byte ranges).
inline constexpr std::string_view kEndedUnseekable = "the stream ended early and cannot seek";

// Whether a libmpv log line is advice on an option ("You can force it with
// '--force-seekable=yes'.", "Use --...", "Try --..."): it names what to set,
// not what went wrong, so it is never quoted as the cause.
bool is_option_hint(std::string_view text);

}  // namespace vorla::player
