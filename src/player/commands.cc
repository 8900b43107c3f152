/*
 * Carries out front-end commands on the player. Simple ones forward to Player or, through
 * with_instance, bound a value and set it as a libmpv property on the playing instance. A speech
 * scan first gathers the source, channel count and audio track into a job, then waits for that job
 * on a blocking task. Thumbnails come from a separate worker held in a locked slot, which open
 * replaces and a request copies out before it waits.
 */
#include "player/commands.h"

#include <charconv>
#include <cmath>
#include "player/mpv/strf.h"

#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "platform/runtime.h"
#include "player/ambient/ambient.h"
#include "player/instance_rule.h"
#include "player/picture/enhance.h"
#include "player/speech/scan.h"
#include "player/thumbs/thumbs.h"

namespace vorla::player {
namespace {

// NaN gives lo, because the comparison inside std::max is then false: a NaN speed becomes 0.25.
double clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

ErrorOr<void> set_number(Player& player, const char* property, double value) {
  return with_instance(player, [&](PlayerInstance& inst) { return inst.mpv->set_property(property, plain_f64(value)); });
}

}  // namespace

ErrorOr<void> player_play(Player& player) { return player.play(); }
ErrorOr<void> player_pause(Player& player) { return player.pause(); }
ErrorOr<void> player_stop(Player& player) { return player.stop(); }
ErrorOr<void> player_seek(Player& player, double seconds, std::optional<std::string> mode) {
  return player.seek(seconds, mode);
}
ErrorOr<void> player_set_volume(Player& player, double volume) { return player.set_volume(volume); }

ErrorOr<void> player_set_muted(Player& player, bool muted) {
  return with_instance(player, [&](PlayerInstance& inst) { return inst.mpv->set_property("mute", muted ? "yes" : "no"); });
}

ErrorOr<void> player_set_speed(Player& player, double speed) { return set_number(player, "speed", clamp(speed, 0.25, 4)); }

ErrorOr<void> player_set_sub_pos(Player& player, double pos) {
  // Both bounds are whole numbers, so rounding after the clamp cannot leave the range: 149.6 gives
  // 150 and -3 gives 0.
  return set_number(player, "sub-pos", std::round(clamp(pos, 0, 150)));
}

ErrorOr<void> player_set_sub_delay(Player& player, double seconds) {
  return set_number(player, "sub-delay", clamp(seconds, -600, 600));
}

ErrorOr<void> player_set_sub_speed(Player& player, double speed) {
  return set_number(player, "sub-speed", clamp(speed, 0.8, 1.25));
}

// The type is mapped to its property before the instance is used, so an unknown type fails without
// changing anything. The selection comes first and the seek follows it; if that seek fails, its
// error is returned although the track has already changed.
ErrorOr<void> player_select_track(Player& player, const std::string& type, std::optional<std::int64_t> id) {
  const char* property = type == "audio" ? "aid" : type == "video" ? "vid" : type == "sub" ? "sid" : nullptr;
  if (!property) return fail(strf("unknown track type {}", cut_with_ellipsis(type)));
  return with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<void> {
    const MpvHandle& mpv = *inst.mpv;
    TRY(mpv.set_property(property, id ? std::to_string(*id) : "no"));
    if (!id || type == "video") return {};
    // Switching to an embedded track shows it only from the next packets
    // on; seeking to where we are brings it in at once.
    auto external = mpv.get_property(strf("current-tracks/{}/external", type));
    // An external track needs no seek. When the flag cannot be read the seek is skipped as well,
    // and the selection still counts as a success.
    if (!external || *external != "no") return {};
    auto pos = mpv.get_property("time-pos");
    // Without a current position there is nowhere to seek to; the new track stays selected.
    if (!pos) return {};
    // "exact" keeps the position: a keyframe seek could make playback jump.
    return mpv.command({"seek", *pos, "absolute+exact"});
  });
}

ErrorOr<void> player_add_subtitles(Player& player, const std::vector<Subtitle>& subtitles) {
  return with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<void> {
    for (const auto& s : subtitles) {
      note_loaded_address(s.url);
      // "auto" adds the track without selecting it, and the id takes the place of the title. A
      // failed add is logged and the loop goes on, so one bad subtitle does not keep the rest out
      // and the command still succeeds.
      if (auto r = inst.mpv->command({"sub-add", s.url, "auto", s.id, s.lang}); !r) {
        write_log_line(strf("player: sub-add {}: {}", echo_for_log(s.id), escape_controls(redact_addresses(r.error()))));
      }
    }
    return {};
  });
}

ErrorOr<void> player_set_framing(Player& player, const Framing& framing) { return player.set_framing(framing); }

ErrorOr<void> player_set_ambient(Player& player, const std::string& mode, std::optional<double> radius) {
  return with_instance(player,
                       [&](PlayerInstance& inst) { return set_ambient_mode(inst.ambient, *inst.mpv, mode, radius); });
}

ErrorOr<void> player_set_enhance(Player& player, const Effects& effects) {
  return with_instance(player, [&](PlayerInstance& inst) { return apply_enhancements(*inst.picture, *inst.mpv, effects); });
}

// Blocks the caller until the scan has finished. The job holds its own copies of the URL and
// headers, and the source lock is released before the instance is asked or the scan starts.
ErrorOr<std::vector<SpeechSpan>> player_scan_speech(Player& player, double from, double len) {
  ScanJob job;
  {
    auto source = player.source.lock();
    if (!*source) return fail("nothing loaded");
    job.url = (*source)->url;
    job.headers = (*source)->headers;
  }
  TRY(with_instance(player, [&](PlayerInstance& inst) -> ErrorOr<void> {
    auto channels = inst.mpv->get_property("audio-params/channel-count");
    // Stays at 2 when the property cannot be read or is not entirely a whole number: "6" gives 6,
    // but "6ch" keeps 2.
    std::int64_t count = 2;
    if (channels) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(channels->data(), channels->data() + channels->size(), n);
      if (ec == std::errc() && end == channels->data() + channels->size()) count = n;
    }
    // The same limit as the event machine uses for the live detector: 1 to 4 channels count as
    // stereo here, a 5.1 source with 6 does not.
    job.stereo = count < 5;
    auto aid = inst.mpv->get_property("aid");
    // With sound switched off there is no track id to pass on, so the job asks for "auto" instead
    // of scanning no audio.
    job.aid = (!aid || *aid == "no") ? "auto" : *aid;
    return {};
  }));
  job.from = from;
  job.len = len;
  // The result travels boxed: g++ 12 misreads an expected moved through a
  // packaged task as freeing a non-heap object.
  auto outcome = weft::Runtime::global()
                     .spawn_blocking([job = std::move(job)] {
                       return std::make_unique<ErrorOr<std::vector<SpanPair>>>(scan_speech_task(job));
                     })
                     .get();
  auto found = TRY(std::move(*outcome));
  std::vector<SpeechSpan> spans;
  spans.reserve(found.size());
  for (const auto& [start, end] : found) spans.push_back({start, end});
  return spans;
}

ErrorOr<void> player_thumbs_open(Player& player, const std::string& url, std::optional<TextMap> headers) {
  // Opened before the slot is locked, so requests can still reach the old worker until the swap.
  auto worker = ThumbWorker::open(url, headers.value_or(TextMap{}));
  std::shared_ptr<ThumbWorker> previous;
  {
    auto slot = player.thumbs.lock();
    previous = std::exchange(*slot, std::move(worker));
    // The previous worker ends once its last waiting request is answered.
    previous.reset();
  }
  return {};
}

ErrorOr<void> player_thumbs_close(Player& player) {
  player.thumbs_close();
  return {};
}

ErrorOr<std::vector<std::uint8_t>> player_thumbnail(Player& player, double time, std::uint32_t width) {
  std::shared_ptr<ThumbWorker> worker;
  {
    auto slot = player.thumbs.lock();
    // The copied pointer keeps this worker alive while the request waits, even if the slot is
    // replaced meanwhile, and the wait itself holds no lock.
    worker = *slot;
  }
  // No open worker is not an error: the caller gets an empty byte list, as it does when the worker
  // takes no request.
  if (!worker) return std::vector<std::uint8_t>{};
  auto answer = worker->request(time, clamp_thumb_width(width));
  if (!answer) return std::vector<std::uint8_t>{};
  // Keeps its default value if the worker ends unanswered; that value is then encoded like a real
  // reply.
  ThumbReply image;
  try {
    image = answer->get();
  } catch (const std::future_error&) {
    // The worker ended without answering.
  }
  return thumb_reply_bytes(image);
}

}  // namespace vorla::player
