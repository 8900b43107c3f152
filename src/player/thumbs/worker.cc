// The "mpv-thumbs" thread: opens the source headless, then answers one
// request at a time, always the newest that is waiting.
#include "player/thumbs/worker.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "player/mpv/http_headers.h"
#include "player/mpv/strf.h"
#include "player/picture/rotation.h"
#include "player/thumbs/render.h"
#include "player/thumbs/thumbs.h"

namespace vorla::player {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kOpenWaitSeconds = 30;
constexpr std::uint64_t kSeekWaitSeconds = 8;
constexpr auto kFrameWait = std::chrono::milliseconds(400);
constexpr auto kFramePoll = std::chrono::milliseconds(4);

ErrorOr<void> wait_restart(const MpvHandle& mpv, std::uint64_t seconds, double poll,
                           const std::function<ErrorOr<void>()>& between, SourceRotation* rotation = nullptr);

// Everything the set-up made, released in reverse order: the render
// context, then the instance.
struct Session {
  std::optional<MpvHandle> mpv;
  std::optional<RenderContext> render;
  SourceRotation rotation;
  double aspect = 16.0 / 9.0;
};

ErrorOr<void> set_up(Session& s, const std::string& url, const std::map<std::string, std::string>& headers) {
  // A header holding CR, LF or NUL would end its line and smuggle more
  // into the request: refused like a failed header command.
  TRY(check_headers(headers));
  s.mpv.emplace(TRY(MpvHandle::create(MpvOptions(kThumbOptions.begin(), kThumbOptions.end()))));
  for (const auto& [name, value] : headers) {
    TRY(s.mpv->command({"change-list", "http-header-fields", "append", strf("{}: {}", name, value)}));
  }
  s.render.emplace(TRY(RenderContext::create(*s.mpv)));
  // The rotation filter goes in before the decoders exist (a hook that
  // wait_restart answers); a libmpv without hooks gets it after the open.
  s.rotation.watch(*s.mpv);
  note_loaded_address(url);
  TRY(s.mpv->command({"loadfile", url, "replace"}));
  TRY(wait_restart(*s.mpv, kOpenWaitSeconds, std::numeric_limits<double>::infinity(), nullptr, &s.rotation));
  s.rotation.follow(*s.mpv);
  // The shown size: the rotation swaps the decoder's sides.
  auto dw = property_f64(*s.mpv, "video-params/dw");
  auto dh = property_f64(*s.mpv, "video-params/dh");
  if (dw && dh && *dw > 0 && *dh > 0) {
    auto [w, h] = rotated_size(*dw, *dh, s.rotation.installed());
    s.aspect = w / h;
  }
  write_log_line(strf("thumbs: ready (aspect {})", fixed_f64(s.aspect, 3)));
  return {};
}

// Polls for a new frame; after the deadline the current one is used.
void wait_new_frame(const Session& s) {
  auto deadline = Clock::now() + kFrameWait;
  for (;;) {
    if (s.render->frame_offered()) return;
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(kFramePoll);
  }
}

// Waits for the next playback restart; `between` runs before every wait
// for an event, and each wait lasts at most `poll` seconds. Hook events go
// to `rotation`, which lets libmpv go on.
ErrorOr<void> wait_restart(const MpvHandle& mpv, std::uint64_t seconds, double poll,
                           const std::function<ErrorOr<void>()>& between, SourceRotation* rotation) {
  const MpvApi& api = mpv.api();
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (between) TRY(between());
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return fail("timed out");
    double timeout = std::min(std::chrono::duration<double>(left).count(), poll);
    const mpv_event* e = api.wait_event(mpv.raw(), timeout);
    switch (e->event_id) {
      case MPV_EVENT_PLAYBACK_RESTART: return {};
      case MPV_EVENT_SHUTDOWN: return fail("shut down");
      case MPV_EVENT_HOOK: {
        const auto* hook = static_cast<const mpv_event_hook*>(e->data);
        if (!hook) break;
        if (rotation) {
          rotation->on_hook(mpv, from_cstring(hook->name), hook->id);
        } else if (auto hooks = mpv_hook_api(mpv)) {
          (void)hooks->resume(mpv.raw(), hook->id);
        }
        break;
      }
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(e->data);
        if (end && end->error < 0) return fail(strf("open failed: {}", mpv_error_text(api, end->error)));
        break;
      }
      default: break;
    }
  }
}

// The wait for a seek's playback restart. This libmpv's render output holds
// each new frame until it has been rendered (for up to 200 ms) and reports
// the restart only after that, so every frame offered meanwhile is rendered
// at once. True when one was.
ErrorOr<bool> wait_seek(const Session& s, RenderTarget& target) {
  bool rendered = false;
  TRY(wait_restart(*s.mpv, kSeekWaitSeconds, std::chrono::duration<double>(kFramePoll).count(),
                   [&]() -> ErrorOr<void> {
                     if (!s.render->frame_offered()) return {};
                     rendered = true;
                     return target.render(*s.render);
                   }));
  return rendered;
}

ErrorOr<ThumbImage> picture_at(const Session& s, const ThumbRequest& r) {
  // A key-frame seek past the end lands on the last key frame and reports
  // success on this libmpv; that picture is not the one asked for.
  if (auto duration = property_f64(*s.mpv, "duration"); duration && r.time > *duration) {
    return fail(strf("past the end of the media ({} s)", fixed_f64(*duration, 3)));
  }
  RenderTarget target = TRY(RenderTarget::create(thumb_size(r.width, s.aspect)));
  TRY(s.mpv->command({"seek", fixed_f64(r.time, 3), "absolute+keyframes"}));
  if (!TRY(wait_seek(s, target))) wait_new_frame(s);
  // Rendered again after the restart: the picture is the one the seek
  // landed on.
  TRY(target.render(*s.render));
  return target.image();
}

void serve(const Session& s, ThumbChannel& requests) {
  while (auto next = requests.receive()) {
    ThumbRequest r = std::move(*next);
    // Only the newest of a burst is rendered; the others get no picture.
    while (auto newer = requests.try_receive()) {
      r.reply.set_value(std::nullopt);
      r = std::move(*newer);
    }
    auto began = Clock::now();
    auto image = picture_at(s, r);
    if (image) {
      if (auto line = slow_request_line(r.time, Clock::now() - began)) write_log_line(*line);
      r.reply.set_value(std::move(*image));
    } else {
      write_log_line(strf("thumbs: {}s: {}", fixed_f64(r.time, 1), escape_controls(image.error())));
      r.reply.set_value(std::nullopt);
    }
  }
}

}  // namespace

std::optional<std::string> slow_request_line(double time, std::chrono::nanoseconds took) {
  // Compared before cutting to whole milliseconds: 800.5 ms is slow.
  if (took <= std::chrono::milliseconds(800)) return std::nullopt;
  return strf("thumbs: {}s took {} ms", fixed_f64(time, 1),
              std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

ErrorOr<void> wait_file_open(const MpvHandle& mpv, std::uint64_t seconds) {
  return wait_restart(mpv, seconds, std::numeric_limits<double>::infinity(), nullptr);
}

std::optional<double> property_f64(const MpvHandle& mpv, std::string_view name) {
  auto text = mpv.get_property(name);
  if (!text) return std::nullopt;
  return parse_f64(*text);
}

void ThumbWorker::run(ThumbReceiver requests, const std::string& url,
                      const std::map<std::string, std::string>& headers) {
  Session session;
  if (auto ready = set_up(session, url, headers); !ready) {
    session.render.reset();
    session.mpv.reset();
    // Queued requests are dropped (their askers get no picture) before
    // the line is written.
    { ThumbReceiver gone = std::move(requests); }
    write_log_line(strf("thumbs: {}", escape_controls(redact_addresses(ready.error()))));
    return;
  }
  serve(session, *requests);
  session.render.reset();
  session.mpv.reset();
}

}  // namespace vorla::player
