#include "player/events/events.h"

#include <mpv/client.h>

#include <cmath>
#include "player/mpv/strf.h"

#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "player/events/event_machine.h"
#include "player/mpv/mpv.h"
#include "player/picture/rotation.h"
#include "player/speech/detector_tap.h"

namespace vorla::player {

using nlohmann::json;

namespace {

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

EventData decode(const MpvApi& api, const mpv_event& ev) {
  EventData d;
  d.id = ev.event_id;
  switch (ev.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
      auto* m = static_cast<const mpv_event_log_message*>(ev.data);
      d.prefix = from_cstring(m->prefix);
      d.level = from_cstring(m->level);
      d.text = from_cstring(m->text);
      break;
    }
    case MPV_EVENT_START_FILE:
      if (ev.data) d.entry = static_cast<const mpv_event_start_file*>(ev.data)->playlist_entry_id;
      break;
    case MPV_EVENT_END_FILE: {
      auto* e = static_cast<const mpv_event_end_file*>(ev.data);
      d.reason = e->reason;
      if (e->reason == MPV_END_FILE_REASON_ERROR) d.error_text = mpv_error_text(api, e->error);
      break;
    }
    case MPV_EVENT_HOOK: {
      auto* h = static_cast<const mpv_event_hook*>(ev.data);
      d.name = from_cstring(h->name);
      d.hook_id = h->id;
      break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
      auto* p = static_cast<const mpv_event_property*>(ev.data);
      d.index = ev.reply_userdata;
      d.name = from_cstring(p->name);
      if (p->data) {
        switch (p->format) {
          case MPV_FORMAT_STRING: d.value = from_cstring(*static_cast<char**>(p->data)); break;
          case MPV_FORMAT_FLAG: d.value = *static_cast<int*>(p->data) != 0; break;
          case MPV_FORMAT_INT64: d.value = *static_cast<std::int64_t*>(p->data); break;
          case MPV_FORMAT_DOUBLE: d.value = *static_cast<double*>(p->data); break;
          default: break;
        }
      }
      break;
    }
    default: break;
  }
  return d;
}

}  // namespace

bool is_option_hint(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  std::string lower = ascii_lower(text.substr(start));
  // An option as libmpv writes it: "--" and its name, opening a word (in a
  // URL "--" can sit inside one).
  bool names_option = false;
  for (std::size_t at = lower.find("--"); at != std::string::npos; at = lower.find("--", at + 1)) {
    bool opens_word = at == 0 || std::string_view(" '\"(").find(lower[at - 1]) != std::string_view::npos;
    if (opens_word && at + 2 < lower.size() && lower[at + 2] >= 'a' && lower[at + 2] <= 'z') names_option = true;
  }
  if (!names_option) return false;
  // Advice opens the line; a cause that names an option ("Error opening
  // ... (--vo) device.") does not open this way.
  for (std::string_view opening : {"you can ", "use ", "try ", "consider ", "e.g."}) {
    if (lower.starts_with(opening)) return true;
  }
  return false;
}

EventMachine::EventMachine(const MpvHandle* mpv, PlayerCallbacks& callbacks, std::string live_tap_path)
    : mpv_(mpv), callbacks_(callbacks), live_tap_path_(std::move(live_tap_path)) {}

void EventMachine::handle(const EventData& e) {
  switch (e.id) {
    case MPV_EVENT_NONE:
      if (file_.end_pending) settle_end();
      break;
    case MPV_EVENT_LOG_MESSAGE: handle_log_text(e.text, e.level, e.prefix); break;
    case MPV_EVENT_START_FILE:
      current_entry_ = e.entry;
      file_ = {};
      state_.live.start.reset();
      state_.loading = true;
      state_.loaded = false;
      state_.eof = false;
      if (state_.error) {
        state_.error.reset();
        pending_["error"] = nullptr;
      }
      state_.update_status(pending_);
      if (mpv_ && callbacks_.on_file_started) callbacks_.on_file_started(*mpv_, current_entry_);
      break;
    case MPV_EVENT_END_FILE:
      file_.end_pending = false;
      if (e.reason == MPV_END_FILE_REASON_ERROR) write_log_line(strf("mpv: end-file error: {}", e.error_text));
      state_.loading = false;
      state_.loaded = false;
      if (e.reason == MPV_END_FILE_REASON_EOF) {
        state_.loaded = true;
        state_.eof = true;
      }
      if (e.reason == MPV_END_FILE_REASON_ERROR) {
        pending_["error"] = e.error_text;
        state_.error = e.error_text;
        forget_file();
      }
      state_.update_status(pending_);
      break;
    case MPV_EVENT_FILE_LOADED:
      state_.loaded = true;
      state_.update_status(pending_);
      if (mpv_ && callbacks_.on_file_loaded) callbacks_.on_file_loaded(*mpv_, current_entry_);
      break;
    case MPV_EVENT_PLAYBACK_RESTART:
      state_.live.start.reset();
      state_.loaded = true;
      state_.update_status(pending_);
      break;
    case MPV_EVENT_PROPERTY_CHANGE: handle_property(e); break;
    default: break;
  }
}

void EventMachine::handle_log_text(const std::string& text, const std::string& level, const std::string& prefix) {
  switch (route_silence_line(text)) {
    case 1: state_.live.on_log_line(text, pending_); break;
    case 0: break;
    default: {
      bool error = level == "fatal" || level == "error";
      if (error || level == "warn" || level == "info" || prefix == "d3d11vpp") {
        // libmpv repeats a loaded URL whole ("Failed to open ..."): only
        // its server reaches the log.
        std::string line = echo_for_log(redact_addresses(trim_end(text)), kQuotedLineChars);
        write_log_line(strf("mpv[{}] {}: {}", level, prefix, line));
        // The last one before the end: earlier ones are often about set-up
        // that libmpv got round (a hardware decoder it could not load).
        // libmpv follows some causes with advice, which is no cause.
        if (error && !is_option_hint(text)) file_.last_error = strf("{}: {}", prefix, line);
      }
      if (text.find("Cannot seek backward in linear streams") != std::string::npos) file_.cannot_seek = true;
      if (text.starts_with("Cannot seek in this stream")) file_.ended_unseekable = true;
    }
  }
  // A user shader that libmpv rejects is an enhancement shader: the
  // continuation is drawn by the surface, not by libmpv, so "keepaspect"
  // stays as the margin mode set it (the surface reports a continuation it
  // cannot draw itself; see AmbientControl::continuation_failed).
}

void EventMachine::handle_property(const EventData& e) {
  if (e.index >= std::size(kObservedProperties)) {
    if (callbacks_.on_picture_property) {
      auto text = std::get_if<std::string>(&e.value);
      callbacks_.on_picture_property(e.name, text ? *text : std::string());
    }
    return;
  }
  if (e.index == 13 && e.name == "audio-params/channel-count") {
    if (auto n = std::get_if<std::int64_t>(&e.value); n && speech_enabled()) {
      bool few = *n < 5;
      if (few != few_channels_) {
        if (mpv_) {
          if (auto r = mpv_->set_property("af", speech_filter_graph(kLiveLabel, few, live_tap_path_)); !r) {
            write_log_line(strf("mpv: speech filter for {} channels: {}", *n, r.error()));
          }
        }
        state_.live.start.reset();
        few_channels_ = few;
      }
    }
  }
  if (e.index == 10 && !std::holds_alternative<std::monostate>(e.value) && mpv_ && callbacks_.on_video_params) {
    callbacks_.on_video_params(*mpv_);
  }
  // Sound was decoded once the audio chain knows its format; a picture
  // once the video parameters have a pixel format (before the first one
  // they carry the container's size alone).
  if (e.index == 13 && std::holds_alternative<std::int64_t>(e.value)) file_.played = true;
  const std::string& n = e.name;
  if (n == "mute") {
    auto b = std::get_if<bool>(&e.value);
    pending_["muted"] = b && *b;
  } else if (n == "speed") {
    pending_["speed"] = number_value(e.value, 1.0);
  } else if (n == "pause") {
    auto b = std::get_if<bool>(&e.value);
    state_.paused = b && *b;
    state_.update_status(pending_);
  } else if (n == "volume") {
    pending_["volume"] = number_value(e.value, 0.0);
  } else if (n == "time-pos") {
    pending_["time"] = number_value(e.value, 0.0);
  } else if (n == "duration") {
    pending_["duration"] = number_value(e.value, 0.0);
  } else if (n == "track-list") {
    auto parsed = parse_json_property(e.value);
    state_.tracks.clear();
    if (parsed && parsed->is_array()) state_.tracks.assign(parsed->begin(), parsed->end());
    json list = json::array();
    for (const auto& t : state_.tracks) {
      if (auto r = track_record(t)) list.push_back(std::move(*r));
    }
    pending_["tracks"] = std::move(list);
    state_.update_video(pending_);
  } else if (n == "eof-reached") {
    auto b = std::get_if<bool>(&e.value);
    state_.eof = b && *b;
    file_.end_pending = state_.eof && !state_.error && !file_played();
    // An end before anything played is no end before it is settled.
    if (file_.end_pending) state_.eof = false;
    state_.update_status(pending_);
  } else if (n == "chapter-list") {
    auto parsed = parse_json_property(e.value);
    json list = json::array();
    if (parsed && parsed->is_array()) {
      for (const auto& c : *parsed) list.push_back(chapter_record(c));
    }
    pending_["chapters"] = std::move(list);
  } else if (n == "video-params") {
    auto parsed = parse_json_property(e.value);
    if (parsed && parsed->is_object()) {
      if (parsed->contains("pixelformat")) file_.played = true;
      state_.video_params = std::move(*parsed);
    } else {
      state_.video_params.reset();
    }
    state_.update_video(pending_);
  } else if (n == "container-fps") {
    auto d = std::get_if<double>(&e.value);
    if (d && std::isfinite(*d) && *d > 0) {
      state_.fps = *d;
    } else {
      state_.fps.reset();
    }
    state_.update_video(pending_);
  } else if (n == "frame-drop-count") {
    pending_["droppedFrames"] = count_value(e.value);
  } else if (n == "demuxer-cache-duration") {
    pending_["buffered"] = number_value(e.value, 0.0);
  }
}

bool EventMachine::file_played() const {
  if (file_.played) return true;
  // libmpv reports the end before the formats when both change at once
  // (the end is observed first): asked directly.
  return mpv_ && (mpv_->get_property("video-params/pixelformat") || mpv_->get_property("audio-params/channel-count"));
}

// An end reached before anything played, once libmpv has said all it had
// to say: an end if a picture or sound came after all, else a failure.
void EventMachine::settle_end() {
  file_.end_pending = false;
  state_.eof = true;
  if (!file_played()) {
    end_unplayed();
    forget_file();
  }
  state_.update_status(pending_);
}

// A file that failed leaves nothing of itself standing, nor of the file
// before it: every key that describes a file says "none" (time and
// duration without a value read 0), and the surface drops the picture
// libmpv still holds.
void EventMachine::forget_file() {
  pending_["time"] = 0.0;
  pending_["duration"] = 0.0;
  pending_["buffered"] = 0.0;
  pending_["droppedFrames"] = 0;
  pending_["tracks"] = json::array();
  pending_["chapters"] = json::array();
  state_.tracks.clear();
  state_.video_params.reset();
  state_.fps.reset();
  state_.update_video(pending_);
  if (mpv_ && callbacks_.on_file_failed) callbacks_.on_file_failed(*mpv_, current_entry_);
}

// A file that reached its end without one picture or sound played has
// failed: what libmpv said against it names the cause.
void EventMachine::end_unplayed() {
  std::string text(kNothingPlayed);
  if (file_.cannot_seek) {
    text += strf(": {}", kNoByteRanges);
  } else if (file_.ended_unseekable) {
    text += strf(": {}", kEndedUnseekable);
  } else if (!file_.last_error.empty()) {
    text += strf(": {}", file_.last_error);
  }
  write_log_line(strf("mpv: end-file error: {}", text));
  pending_["error"] = text;
  state_.error = std::move(text);
}

bool EventMachine::report_due(bool timed_out, Clock::time_point now) const {
  if (pending_.empty()) return false;
  for (const auto& [key, value] : pending_.items()) {
    if (key != "time" && key != "buffered" && key != "droppedFrames") return true;
  }
  return timed_out || now - last_report_ >= std::chrono::milliseconds(200);
}

json EventMachine::take_report(Clock::time_point now) {
  json out = std::move(pending_);
  pending_ = json::object();
  last_report_ = now;
  return out;
}

// ------------------------------------------------------------- the thread

namespace {

void run_loop(std::shared_ptr<MpvHandle> mpv, std::shared_ptr<std::atomic<bool>> stop, PlayerCallbacks callbacks,
              std::unique_ptr<DetectorTap> tap) {
  set_thread_name("mpv-events");
  const MpvApi& api = mpv->api();
  EventMachine machine(mpv.get(), callbacks, tap ? tap->graph_path() : std::string());
  auto last_poll = EventMachine::Clock::now();
  for (;;) {
    // Idle, the thread sleeps without a time-out; a live detector is read
    // at least four times a second.
    double timeout = machine.idle() ? (tap ? 0.25 : -1.0) : 0.05;
    mpv_event* ev = api.wait_event(mpv->raw(), timeout);
    if (stop->load()) return;
    EventData data = decode(api, *ev);
    if (data.id == MPV_EVENT_SHUTDOWN) return;
    if (data.id == MPV_EVENT_HOOK) {
      if (callbacks.on_hook) {
        callbacks.on_hook(*mpv, data.name, data.hook_id, machine.current_entry());
      } else if (auto hooks = mpv_hook_api(*mpv)) {
        (void)hooks->resume(mpv->raw(), data.hook_id);
      }
    }
    machine.handle(data);
    auto now = EventMachine::Clock::now();
    bool timed_out = data.id == MPV_EVENT_NONE;
    if (tap && (timed_out || now - last_poll >= std::chrono::milliseconds(50))) {
      last_poll = now;
      for (const auto& line : tap->poll()) machine.on_detector_line(line);
    }
    if (machine.report_due(timed_out, now) && callbacks.on_state) callbacks.on_state(machine.take_report(now));
  }
}

}  // namespace

EventThread::EventThread(std::shared_ptr<MpvHandle> mpv, std::thread thread, std::shared_ptr<std::atomic<bool>> stop)
    : stop_(std::move(stop)), mpv_(std::move(mpv)), thread_(std::move(thread)) {}

EventThread::~EventThread() {
  if (thread_.joinable()) thread_.detach();
}

void EventThread::stop_and_join() {
  stop_->store(true);
  if (mpv_) mpv_->api().wakeup(mpv_->raw());
  if (thread_.joinable()) thread_.join();
  mpv_.reset();
}

ErrorOr<std::unique_ptr<EventThread>> spawn_event_thread(std::shared_ptr<MpvHandle> mpv, PlayerCallbacks callbacks,
                                                         std::unique_ptr<DetectorTap> live_tap) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread(run_loop, mpv, stop, std::move(callbacks), std::move(live_tap));
  } catch (const std::system_error& e) {
    return fail(strf("mpv-events: {}", e.what()));
  }
  return std::make_unique<EventThread>(std::move(mpv), std::move(thread), std::move(stop));
}

}  // namespace vorla::player
