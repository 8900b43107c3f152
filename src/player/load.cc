#include "player/load.h"

#include <span>
#include <thread>

#include "player/mpv/strf.h"

#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "platform/video_surface.h"
#include "player/ambient/ambient.h"
#include "player/events/state_record.h"
#include "player/host.h"
#include "player/instance.h"
#include "player/mpv/http_headers.h"
#include "player/picture/compositor.h"
#include "player/picture/picture_gate.h"
#include "player/picture/rotation.h"
#include "player/player.h"
#include "player/speech/detector_tap.h"
#include "player/speech/speech.h"
#include "player/subtitle_font.h"

namespace vorla::player {

MpvOptions instance_options(const std::string& af, const std::filesystem::path& data_dir) {
  MpvOptions o;
  o.emplace_back("af", af);
  std::error_code ec;
  auto shader_cache = data_dir / "shader-cache";
  std::filesystem::create_directories(shader_cache, ec);
  if (!ec) o.emplace_back("gpu-shader-cache-dir", utf8_lossy(shader_cache.string()));
  // libmpv 0.35 looks for fonts only in a configuration folder, and one
  // would also hand it any mpv.conf or script placed there. Configuration
  // stays off, and libass finds the font's family through fontconfig.
  if (install_subtitle_font(data_dir / "fonts")) o.emplace_back("sub-font", kSubtitleFontFamily);
  const std::pair<const char*, const char*> defaults[] = {
      {"vo", "libmpv"},
      {"hwdec", "auto-safe"},
      {"keep-open", "yes"},
      {"config", "no"},
      {"load-scripts", "no"},
      {"osc", "no"},
      {"osd-level", "0"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"input-cursor", "no"},
      {"cursor-autohide", "no"},
      {"idle", "yes"},
      {"cache", "yes"},
      {"demuxer-max-bytes", "512MiB"},
      {"sub-use-margins", "yes"},
      {"sub-ass-force-margins", "yes"},
      {"terminal", "no"},
      {"sub-font-size", "42"},
      {"sub-color", "#FFFFFFFF"},
      {"sub-border-size", "2.4"},
      {"sub-border-color", "#E6000000"},
      {"sub-shadow-offset", "1.2"},
      {"sub-shadow-color", "#80000000"},
      {"sub-blur", "0.2"},
      {"sub-filter-sdh", "yes"},
      {"video-rotate", "no"},  // the host turns rotated video (rotation.h)
  };
  for (const auto& [name, value] : defaults) o.emplace_back(name, value);
  return o;
}

std::string url_host_for_log(std::string_view url) {
  std::size_t scheme = url.find("://");
  // A magnet link names no server: the "://" in it is a tracker's.
  if (scheme == std::string_view::npos || find_magnet_link(url) < scheme) return "?";
  std::string_view rest = url.substr(scheme + 3);
  // The host ends at the path, the query or the fragment: each can carry
  // an access token, and the log goes into feedback reports.
  std::size_t end = std::min(rest.find_first_of("/?#"), rest.find("://"));
  std::string_view host = rest.substr(0, std::min(end, rest.size()));
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  return std::string(host);
}

void add_pending_subtitles(PendingSubtitles& pending, const MpvHandle& mpv, std::int64_t entry) {
  std::lock_guard lock(pending.mutex);
  // Subtitles of a newer load wait for that load's own file.
  if (pending.entry != entry) return;
  auto list = std::exchange(pending.list, {});
  for (const auto& s : list) {
    if (auto r = mpv.command({"sub-add", s.url, "auto", s.lang, s.lang}); !r) {
      write_log_line(strf("player: sub-add {} ({}): {}", echo_for_log(s.id), echo_for_log(redact_address(s.url)),
                          escape_controls(redact_addresses(r.error()))));
    }
  }
}

namespace {

// A continuation that the surface cannot draw would leave libmpv's picture
// stretched over the window: "keepaspect" goes back to "yes". Called on
// the surface's thread (the main thread on the OpenGL path), which must not
// wait for libmpv, so the property is set from a short-lived thread.
std::function<void()> keepaspect_back(const std::shared_ptr<MpvHandle>& mpv) {
  return [weak = std::weak_ptr<MpvHandle>(mpv)] {
    try {
      std::thread([weak] {
        auto m = weak.lock();
        if (!m) return;
        write_log_line("ambient: the surface cannot draw the continuation; keepaspect back to yes");
        (void)m->set_property("keepaspect", "yes");
      }).detach();
    } catch (const std::system_error&) {
    }
  };
}

// libmpv has opened the file of `entry`: its pictures may end the blank of
// its load. The old file's video was let go before; asking the video output
// anything waits until it has handed over the picture it was on, which may
// still be one of the old file's. Called on the event thread, with libmpv
// waiting for it in a hook (or just after the file's start).
void open_picture_gate(const MpvHandle& mpv, PictureGate& gate, std::int64_t entry) {
  (void)mpv.get_property("vo-passes");
  gate.file_opened(entry);
}

// The playlist entry id of the file libmpv is at; 0 for none.
std::int64_t playing_entry(const MpvHandle& mpv) {
  auto id = mpv.get_property("playlist/0/id");
  auto n = id ? parse_f64(*id) : std::nullopt;
  return n ? static_cast<std::int64_t>(*n) : 0;
}

// Undoes a first use that failed after the surface was made: the render
// context, libmpv, then the surface on the main thread (its failure is
// ignored: the first failure is what the caller reports).
void abandon(const PlayerHost& host, std::shared_ptr<weft::VideoSurface>& surface,
             std::unique_ptr<VideoRenderer>& renderer, std::shared_ptr<MpvHandle>& mpv) {
  if (renderer) {
    if (renderer->needs_main_thread()) {
      (void)host.run_on_main_thread_and_wait([&] { renderer->shutdown(); });
    } else {
      renderer->shutdown();
    }
  }
  mpv.reset();
  (void)host.run_on_main_thread_and_wait([&] {
    renderer.reset();
    surface.reset();
  });
}

ErrorOr<std::unique_ptr<PlayerInstance>> first_use(Player& player, std::shared_ptr<const PlayerHost> host,
                                                   const SurfaceParent& parent) {
  TRY(parent.native_handle());
  // A destroy still under way owns the window's surface until it is gone.
  player.teardowns.wait_idle();
  // The surface is made, fitted and logged on the main thread.
  std::shared_ptr<weft::VideoSurface> surface;
  ErrorOr<void> made = fail(kClosedChannelText);
  TRY(host->run_on_main_thread_and_wait([&] {
    auto created = parent.create_video_surface();
    if (!created) {
      made = fail(created.error());
      return;
    }
    surface = std::move(*created);
    surface->fit_to_parent();
    parent.log_window_tree();
    made = {};
  }));
  TRY(made);
  std::uintptr_t handle = surface->handle();

  std::unique_ptr<VideoRenderer> renderer;
  std::shared_ptr<MpvHandle> mpv;

  std::unique_ptr<DetectorTap> tap;
  std::string af;
  if (speech_enabled()) {
    if (auto t = DetectorTap::create(kLiveLabel)) {
      tap = std::move(*t);
    } else {
      write_log_line(t.error());
    }
    af = speech_filter_graph(kLiveLabel, true, tap ? tap->graph_path() : std::string());
  }
  auto created = MpvHandle::create(instance_options(af, player_data_dir()));
  if (!created) {
    abandon(*host, surface, renderer, mpv);
    return fail(created.error());
  }
  mpv = std::make_shared<MpvHandle>(std::move(*created));
  const MpvApi& api = mpv->api();
  (void)api.request_log_messages(mpv->raw(), "v");
  std::uint64_t index = 0;
  using Properties = std::span<const ObservedProperty>;
  for (Properties list : {Properties(kObservedProperties), Properties(kPictureProperties)}) {
    for (const auto& p : list) {
      if (auto r = check_mpv_error(api, api.observe_property(mpv->raw(), index++, p.name, p.format), "observe"); !r) {
        abandon(*host, surface, renderer, mpv);
        return fail(r.error());
      }
    }
  }
  // The margins: steered by the commands through `control`, drawn by the
  // surface's renderer (the software render thread, or the GL surface).
  auto control = std::make_shared<ambient::AmbientControl>();
  auto pictures = std::make_shared<PictureCompositor>(control);
  ErrorOr<void> rendering = fail(kClosedChannelText);
  auto posted = host->run_on_main_thread_and_wait([&] {
    auto r = VideoRenderer::create(*mpv, *surface, pictures);
    if (!r) {
      rendering = fail(r.error());
      return;
    }
    renderer = std::move(*r);
    rendering = {};
  });
  if (!posted || !rendering) {
    abandon(*host, surface, renderer, mpv);
    return fail(!posted ? posted.error() : rendering.error());
  }
  // Barrier: everything posted so far has run; the closure's reference to
  // libmpv is let go on the main thread.
  auto barrier = host->run_on_main_thread_and_wait([ref = mpv, handle]() mutable { ref.reset(); });
  if (!barrier) {
    abandon(*host, surface, renderer, mpv);
    return fail(barrier.error());
  }
  renderer->wait_ready();
  // The video output opens as soon as a window is forced, and it needs the
  // render context then: asked for at creation, it raced the surface's
  // first draw (the OpenGL surface creates the context there) and lost.
  if (auto r = mpv->set_property("force-window", "yes"); !r) {
    abandon(*host, surface, renderer, mpv);
    return fail(r.error());
  }

  auto redraw = renderer->redraw_hook();
  control->on_change(redraw);
  control->on_continuation_failure(keepaspect_back(mpv));
  auto rotation = std::make_shared<SourceRotation>();
  rotation->watch(*mpv);

  auto inst = std::make_unique<PlayerInstance>();
  inst->ambient.control = control;
  inst->picture = std::make_shared<SharedPicture>();
  PlayerCallbacks callbacks;
  callbacks.on_state = [host](nlohmann::json&& pending) { host->emit("player://state", pending); };
  callbacks.on_file_loaded = [pending = player.pending_subtitles](const MpvHandle& m, std::int64_t entry) {
    add_pending_subtitles(*pending, m, entry);
  };
  callbacks.on_video_params = [picture = inst->picture, control, params = inst->ambient.params,
                               rotation](const MpvHandle& m) {
    rotation->follow(m);
    apply_picture_preset(*picture, m);
    refresh_continuation_par(*control, *params, m);
  };
  callbacks.on_picture_property = [pictures, redraw, control, params = inst->ambient.params,
                                   weak = std::weak_ptr<MpvHandle>(mpv)](const std::string& name,
                                                                         const std::string& value) {
    if (pictures->on_property(name, value)) redraw();
    // The shown picture's pixel aspect (after the rotation) is known here.
    if (name == "video-out-params") {
      if (auto m = weak.lock()) refresh_continuation_par(*control, *params, *m);
    }
  };
  auto gate = renderer->picture_gate();
  callbacks.on_file_failed = [gate](const MpvHandle&, std::int64_t entry) { gate->file_failed(entry); };
  // libmpv waits in the rotation's hook with the file opened and before its
  // decoders exist; without hooks the file's start has to do.
  if (!rotation->hooked()) {
    callbacks.on_file_started = [gate](const MpvHandle& m, std::int64_t entry) { open_picture_gate(m, *gate, entry); };
  }
  callbacks.on_hook = [rotation, gate](const MpvHandle& m, const std::string& name, std::uint64_t id,
                                       std::int64_t entry) {
    if (name == kRotationHook) open_picture_gate(m, *gate, entry);
    rotation->on_hook(m, name, id);
  };
  auto events = spawn_event_thread(mpv, std::move(callbacks), std::move(tap));
  if (!events) {
    abandon(*host, surface, renderer, mpv);
    return fail(events.error());
  }
  {
    std::lock_guard lock(player.surface->mutex);
    player.surface->surface = surface;
    player.surface->handle = handle;
  }
  write_log_line(strf("player: mpv created (wid 0x{:x})", handle));
  inst->surface = std::move(surface);
  inst->surface_hwnd = handle;
  inst->mpv = std::move(mpv);
  inst->events = std::move(*events);
  inst->renderer = std::move(renderer);
  return inst;
}

}  // namespace

ErrorOr<void> Player::load_with(std::shared_ptr<const PlayerHost> host, const SurfaceParent& parent,
                                const std::string& url, std::optional<double> start,
                                std::optional<std::map<std::string, std::string>> headers,
                                std::optional<std::vector<Subtitle>> subtitles) {
  // libmpv's lines repeat these addresses as given; the log shows only
  // their servers.
  note_loaded_address(url);
  for (const auto& s : subtitles.value_or(std::vector<Subtitle>{})) note_loaded_address(s.url);
  auto guard = instance.lock();
  if (!*guard) *guard = TRY(first_use(*this, std::move(host), parent));
  const MpvHandle& mpv = *(*guard)->mpv;

  std::map<std::string, std::string> header_map = headers.value_or(std::map<std::string, std::string>{});
  TRY(check_headers(header_map));
  std::string start_text = (start && *start > 0) ? plain_f64(*start) : "none";
  TRY(mpv.set_property("start", start_text));
  // Setting the list to "" leaves one empty entry, which ends the request's
  // header block early; clearing the list drops it for real.
  TRY(mpv.command({"change-list", "http-header-fields", "clr", ""}));
  {
    auto src = source.lock();
    *src = MediaSource{url, header_map};
  }
  for (const auto& [name, value] : header_map) {
    TRY(mpv.command({"change-list", "http-header-fields", "append", strf("{}: {}", name, value)}));
  }
  // Held until the new playlist entry is known, so that the file-loaded
  // callback can tell this load's file from the one it replaces.
  std::lock_guard pending_lock(pending_subtitles->mutex);
  pending_subtitles->list = subtitles.value_or(std::vector<Subtitle>{});
  pending_subtitles->entry.reset();
  TRY(mpv.set_property("pause", "no"));
  // From here on the surface shows nothing of the file that plays now: libmpv
  // holds on to its picture until the new file has one, which from a source
  // that never answers is not before libmpv gives up on it.
  auto& gate = *(*guard)->renderer->picture_gate();
  auto hold = gate.start_load(playing_entry(mpv));
  write_log_line(strf("player: load {}/\u2026 start={}", echo_for_log(url_host_for_log(url)),
                             start ? strf("Some({})", debug_f64(*start)) : std::string("None")));
  // Every file chooses its own tracks: libmpv keeps a choice made by
  // property (subtitles off, another language) for every later file.
  if (auto r = mpv.command({"loadfile", url, "replace", "aid=auto,vid=auto,sid=auto"}); !r) {
    // Refused: the file before plays on.
    gate.cancel_load(hold);
    return fail(r.error());
  }
  // The new file's end is its own.
  (*guard)->seek_since_end = false;
  // A file that ended in an error can still be settling its end when the
  // unpause above lands (keep-open pauses it at its end), and the pause
  // would carry over to this file. Once loadfile is through, the old file
  // can no longer pause anything.
  TRY(mpv.set_property("pause", "no"));
  if (auto entry = playing_entry(mpv)) pending_subtitles->entry = entry;
  return {};
}

}  // namespace vorla::player
