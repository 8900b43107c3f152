/*
 * Draws libmpv's picture on a surface in one of two ways, chosen by the surface's backend, and
 * paints black while the gate says so. A wake-up travels from libmpv's callback, a resize or the
 * gate to either the render thread or a queued surface draw. That draw asks libmpv for its update
 * flags, reads the gate, then renders or clears. The software path checks the gate again before
 * presenting and the OpenGL path after drawing, so a load that starts in mid-draw still ends in
 * black. Both paths remove libmpv's callback before they free the render context.
 */
#include "player/picture/render.h"

#include <GL/glcorearb.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_name.h"
#include "platform/video_surface.h"
#include "player/mpv/mpv.h"
#include "player/picture/compositor.h"
#include "player/picture/gl_margins.h"
#include "player/picture/picture_gate.h"

namespace vorla::player {
namespace {

// Wake-ups of the render side: libmpv's update callback and the surface's
// resize callback may outlive the renderer's thread, so they share this.
struct RenderSignal {
  std::mutex mutex;
  std::condition_variable cv;
  // The render thread clears `update` and `resized` together under the mutex, so several wake-ups
  // before it runs become one pass.
  bool update = false;
  bool resized = false;
  bool stop = false;
  bool ready = false;  // OpenGL: the render context exists
  // Null on the software path, and again once the OpenGL renderer shuts down. It is read and
  // cleared under the mutex, so a late callback finds no surface to queue a draw on.
  weft::VideoSurface* gl_surface = nullptr;

  void notify(bool resize) {
    {
      std::lock_guard lock(mutex);
      (resize ? resized : update) = true;
    }
    cv.notify_all();
  }
};

// Whether libmpv's next picture is a new one: not the last one drawn again
// (a redraw, or a repeat for display timing).
bool next_is_new_picture(const MpvApi& api, mpv_render_context* ctx) {
  mpv_render_frame_info info{};
  // A failed query counts as no new picture, which leaves a blank in place.
  if (api.render_context_get_info(ctx, mpv_render_param{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info}) < 0) return false;
  constexpr std::uint64_t again = MPV_RENDER_FRAME_INFO_REDRAW | MPV_RENDER_FRAME_INFO_REPEAT;
  return (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) && !(info.flags & again);
}

// Lets libmpv count its picture as drawn without drawing it: its video
// output waits until a picture it handed over is taken. The OpenGL path
// needs its context current.
void take_picture_undrawn(const MpvApi& api, mpv_render_context* ctx) {
  // With `block` at 0 the call does not wait for the picture's target time.
  int skip = 1, block = 0;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
      {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  api.render_context_render(ctx, params);
}

// libmpv forbids calls into its API from this callback, so it only passes the wake-up on: as a
// queued draw for OpenGL, as a flag for the render thread otherwise.
void on_mpv_update(void* ctx) {
  auto* signal = static_cast<RenderSignal*>(ctx);
  std::lock_guard lock(signal->mutex);
  if (signal->gl_surface) {
    signal->gl_surface->queue_render();
    return;
  }
  signal->update = true;
  signal->cv.notify_all();
}

class ContextFrameSource : public FrameSource {
 public:
  ContextFrameSource(const MpvApi& api, mpv_render_context* ctx) : api_(api), ctx_(ctx) {}
  // No blocking parameter is passed, so libmpv's default holds and the call may wait for the
  // picture's target time. The render thread can afford that; the main thread could not.
  void render(int width, int height, std::size_t stride, std::uint8_t* pixels) override {
    int size[2] = {width, height};
    char format[] = "bgr0";
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    api_.render_context_render(ctx_, params);
  }

 private:
  const MpvApi& api_;
  mpv_render_context* ctx_;
};

// Owns the render context and the one thread that draws with it. Callbacks given to the surface
// and the gate hold the signal by shared pointer and never `this`, so they may run after the
// renderer is gone.
class SoftwareRenderer : public VideoRenderer {
 public:
  SoftwareRenderer(const MpvApi& api, mpv_render_context* ctx, weft::VideoSurface& surface, Compositor compositor)
      : api_(api), ctx_(ctx), surface_(surface), compositor_(std::move(compositor)) {
    signal_ = std::make_shared<RenderSignal>();
    // Sets `resized`, not `update`: run() draws without a new picture from libmpv only when that
    // flag is set.
    gate_ = std::make_shared<PictureGate>([signal = signal_] { signal->notify(true); });
    api_.render_context_set_update_callback(ctx_, on_mpv_update, signal_.get());
    surface_.on_resize([signal = signal_](int, int) { signal->notify(true); });
    // Started last, because run() uses the signal, the gate and the context at once.
    thread_ = std::thread([this] { run(); });
  }
  ~SoftwareRenderer() override { shutdown(); }

  void shutdown() override {
    if (!ctx_) return;
    {
      std::lock_guard lock(signal_->mutex);
      // Set under the mutex, so the thread cannot miss it between testing its condition and going
      // to sleep.
      signal_->stop = true;
    }
    signal_->cv.notify_all();
    // The thread must have ended before the context is freed, since it renders with it. The null
    // `ctx_` afterwards turns the destructor's second call into a no-op.
    if (thread_.joinable()) thread_.join();
    api_.render_context_set_update_callback(ctx_, nullptr, nullptr);
    api_.render_context_free(ctx_);
    ctx_ = nullptr;
  }

  std::uint64_t frames_presented() const override { return presented_.load(); }
  std::function<void()> redraw_hook() const override {
    return [signal = signal_] { signal->notify(true); };
  }
  std::shared_ptr<PictureGate> picture_gate() const override { return gate_; }

 private:
  void run() {
    set_thread_name("mpv-render");
    ContextFrameSource source(api_, ctx_);
    // `have_frame` says that a picture has been drawn at least once, `unseen` that one arrived and
    // is still to be drawn. `have_frame` survives a blank, so the redraw after a cancelled load
    // brings the picture back.
    bool have_frame = false;
    bool unseen = false;
    for (;;) {
      bool resized = false;
      {
        std::unique_lock lock(signal_->mutex);
        signal_->cv.wait(lock, [&] { return signal_->stop || signal_->update || signal_->resized; });
        if (signal_->stop) return;
        // Cleared before libmpv is asked for its state: an update that arrives from here on sets
        // the flag again and causes another pass.
        signal_->update = false;
        resized = std::exchange(signal_->resized, false);
      }
      std::uint64_t flags = api_.render_context_update(ctx_);
      const bool frame = flags & MPV_RENDER_UPDATE_FRAME;
      // Read once the picture is in hand: the gate tells whose it is.
      auto view = gate_->view();
      // A redraw or repeat may still show the file before, so only a new picture may end the
      // blank. This must come before the picture is rendered or skipped, as the query describes
      // the next one.
      if (view.blank && frame && next_is_new_picture(api_, ctx_)) view = gate_->new_picture();
      if (view.blank) {
        if (frame) take_picture_undrawn(api_, ctx_);
        present_black();
        continue;
      }
      // A picture that came while the surface had no size yet is drawn as
      // soon as it gets one: libmpv sends no new picture until then.
      unseen = unseen || frame;
      // A wake-up without a new picture draws only for a resize or redraw request, and only if
      // there is a picture to repeat.
      if (!unseen && !(resized && have_frame)) continue;
      auto [w, h] = surface_.size();
      if (w <= 0 || h <= 0) continue;
      unseen = false;
      auto canvas = free_canvas(w, h);
      canvas->blank = false;
      compositor_(source, *canvas);
      have_frame = true;
      // A load that started meanwhile has asked for a draw: black then.
      if (!gate_->present_unless_raised(view, [&] { surface_.present(canvas); })) continue;
      presented_.fetch_add(1);
    }
  }

  // Needs no check against the gate: if the blank is lifted meanwhile by cancel_load, the redraw
  // it requests replaces the black frame.
  void present_black() {
    auto [w, h] = surface_.size();
    if (w <= 0 || h <= 0) return;
    auto canvas = free_canvas(w, h);
    // A reused buffer still holds an older picture.
    std::fill(canvas->pixels.begin(), canvas->pixels.end(), std::uint8_t{0});
    canvas->blank = true;
    surface_.present(canvas);
    presented_.fetch_add(1);
  }

  // A frame buffer of the given size that the surface no longer holds.
  std::shared_ptr<weft::VideoFrame> free_canvas(int w, int h) {
    for (auto& f : pool_) {
      // A count of 1 means that only the pool holds the buffer, so nobody can be reading it or
      // copy the pointer.
      if (f.use_count() == 1 && f->width == w && f->height == h) return f;
    }
    // Free buffers left here have another size, so they are dropped. Those the surface still holds
    // stay in the pool and are judged again on a later call.
    std::erase_if(pool_, [&](const auto& f) { return f.use_count() == 1; });
    auto frame = std::make_shared<weft::VideoFrame>();
    frame->width = w;
    frame->height = h;
    // Four bytes a pixel, rounded up to a multiple of 64: a width of 100 needs 400 bytes and gets
    // 448.
    frame->stride = (static_cast<std::size_t>(w) * 4 + 63) / 64 * 64;
    // A spare row: libmpv may write up to a stride past a picture it
    // renders into part of the frame.
    frame->pixels.assign(frame->stride * (static_cast<std::size_t>(h) + 1), 0);
    pool_.push_back(frame);
    return frame;
  }

  const MpvApi& api_;
  mpv_render_context* ctx_;
  weft::VideoSurface& surface_;
  Compositor compositor_;
  std::shared_ptr<RenderSignal> signal_;
  std::shared_ptr<PictureGate> gate_;
  std::vector<std::shared_ptr<weft::VideoFrame>> pool_;
  // Counts black frames too; atomic because the render thread writes it while others may read it.
  std::atomic<std::uint64_t> presented_{0};
  std::thread thread_;
};

// What the OpenGL path needs to paint the surface black.
struct ClearGl {
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLDISABLEPROC Disable = nullptr;
  PFNGLCLEARCOLORPROC ClearColor = nullptr;
  PFNGLCLEARPROC Clear = nullptr;

  static ClearGl load(weft::GlRenderer::ProcAddress get_proc, void* ctx) {
    ClearGl gl;
    auto get = [&](auto& fn, const char* name) {
      // `fn` is a reference to the member, so the reference is stripped to get the pointer type
      // for the cast.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(get_proc(ctx, name));
    };
    get(gl.BindFramebuffer, "glBindFramebuffer");
    get(gl.Disable, "glDisable");
    get(gl.ClearColor, "glClearColor");
    get(gl.Clear, "glClear");
    return gl;
  }
  void black(int fbo) const {
    if (!BindFramebuffer || !Disable || !ClearColor || !Clear) return;
    BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fbo));
    // glClear obeys the scissor box; left on, it could keep part of the old picture visible.
    Disable(GL_SCISSOR_TEST);
    ClearColor(0, 0, 0, 1);
    Clear(GL_COLOR_BUFFER_BIT);
  }
};

// Drawn by the surface on the main thread: never wait for the frame's
// target time there.
class GlPath : public weft::GlRenderer {
 public:
  GlPath(const MpvApi& api, mpv_handle* mpv, std::shared_ptr<RenderSignal> signal,
         std::shared_ptr<PictureGate> gate, std::shared_ptr<PictureCompositor> pictures)
      : api_(api), mpv_(mpv), signal_(std::move(signal)), gate_(std::move(gate)), pictures_(std::move(pictures)) {}

  void init(ProcAddress get_proc, void* ctx) override {
    // Does nothing while a context exists, or after release() has cleared `mpv_`.
    if (ctx_ || !mpv_) return;
    mpv_opengl_init_params gl{get_proc, ctx};
    char api_type[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, api_type},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    int status = api_.render_context_create(&ctx_, mpv_, params);
    if (status < 0) {
      write_log_line("surface: OpenGL render context: " + mpv_error_text(api_, status));
      // Without a context render() returns at once and the surface gets no picture from here.
      ctx_ = nullptr;
    } else {
      api_.render_context_set_update_callback(ctx_, on_mpv_update, signal_.get());
      clear_ = ClearGl::load(get_proc, ctx);
      margins_ready_ = pictures_ && margins_.init(get_proc, ctx);
    }
    {
      std::lock_guard lock(signal_->mutex);
      // Set after a failure as well, so that wait_ready() does not sit out its full time for a
      // context that will not come.
      signal_->ready = true;
    }
    signal_->cv.notify_all();
  }

  void render(int fbo, int width, int height) override {
    if (!ctx_) return;
    const bool frame = api_.render_context_update(ctx_) & MPV_RENDER_UPDATE_FRAME;
    auto view = gate_->view();
    if (view.blank && frame && next_is_new_picture(api_, ctx_)) view = gate_->new_picture();
    if (view.blank) {
      if (frame) take_picture_undrawn(api_, ctx_);
      clear_.black(fbo);
      return;
    }
    auto render_into = [this](int target_fbo, int w, int h) {
      mpv_opengl_fbo target{target_fbo, w, h, 0};
      // OpenGL counts framebuffer rows from the bottom, so the picture has to be flipped to stand
      // upright.
      int flip = 1, block = 0;
      mpv_render_param params[] = {
          {MPV_RENDER_PARAM_OPENGL_FBO, &target},
          {MPV_RENDER_PARAM_FLIP_Y, &flip},
          {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
          {MPV_RENDER_PARAM_INVALID, nullptr},
      };
      api_.render_context_render(ctx_, params);
    };
    if (!margins_ready_ || !margins_.draw(*pictures_, fbo, width, height, render_into)) {
      // A continuation that cannot be drawn here would leave libmpv's
      // picture stretched (keepaspect is off for it): the player sets it
      // back.
      if (pictures_ && !margins_ready_ && pictures_->margins().mode == ambient::MarginMode::Continuation)
        pictures_->continuation_failed();
      render_into(fbo, width, height);
    }
    // A load that started meanwhile shows black from this draw on.
    if (gate_->raised_since(view)) clear_.black(fbo);
  }

  // Needs the surface's OpenGL context current, because both the margins and libmpv's render
  // context own OpenGL objects.
  void release() override {
    margins_.release();
    margins_ready_ = false;
    if (ctx_) {
      api_.render_context_set_update_callback(ctx_, nullptr, nullptr);
      api_.render_context_free(ctx_);
      ctx_ = nullptr;
    }
    mpv_ = nullptr;  // no new context once released
  }

 private:
  const MpvApi& api_;
  mpv_handle* mpv_;
  std::shared_ptr<RenderSignal> signal_;
  std::shared_ptr<PictureGate> gate_;
  std::shared_ptr<PictureCompositor> pictures_;
  GlMargins margins_;
  // True only if `pictures_` is set, which is why render() may dereference it after testing this
  // alone.
  bool margins_ready_ = false;
  ClearGl clear_;
  mpv_render_context* ctx_ = nullptr;
};

// Shares GlPath with the surface, which calls it to draw. This class handles the requests to draw
// and the order of teardown.
class OpenGlRenderer : public VideoRenderer {
 public:
  OpenGlRenderer(const MpvApi& api, mpv_handle* mpv, weft::VideoSurface& surface,
                 std::shared_ptr<PictureCompositor> pictures)
      : surface_(&surface) {
    signal_ = std::make_shared<RenderSignal>();
    signal_->gl_surface = &surface;
    gate_ = std::make_shared<PictureGate>([signal = signal_] {
      std::lock_guard lock(signal->mutex);
      if (signal->gl_surface) signal->gl_surface->queue_render();
    });
    path_ = std::make_shared<GlPath>(api, mpv, signal_, gate_, std::move(pictures));
    surface.set_gl_renderer(path_);
    // Asks for a first draw, so the render context can come into being before any picture exists.
    surface.queue_render();
  }
  ~OpenGlRenderer() override {
    if (path_) path_->release();
  }
  void wait_ready() override {
    std::unique_lock lock(signal_->mutex);
    // An unmapped window never draws; libmpv then opens without video.
    signal_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return signal_->ready; });
  }
  bool needs_main_thread() const override { return true; }
  std::function<void()> redraw_hook() const override {
    return [signal = signal_] {
      std::lock_guard lock(signal->mutex);
      if (signal->gl_surface) signal->gl_surface->queue_render();
    };
  }
  std::shared_ptr<PictureGate> picture_gate() const override { return gate_; }
  // The order matters: first no callback can queue a draw, then the context is made current for
  // release(), then the surface lets go of the path. Resetting `path_` makes a second call, and
  // the destructor, do nothing.
  void shutdown() override {
    if (!path_) return;
    {
      std::lock_guard lock(signal_->mutex);
      signal_->gl_surface = nullptr;
    }
    surface_->make_gl_current();
    path_->release();
    surface_->set_gl_renderer(nullptr);
    path_.reset();
  }

 private:
  weft::VideoSurface* surface_;
  std::shared_ptr<RenderSignal> signal_;
  std::shared_ptr<PictureGate> gate_;
  std::shared_ptr<GlPath> path_;
};

}  // namespace

Compositor plain_compositor() {
  return [](FrameSource& source, weft::VideoFrame& canvas) {
    source.render(canvas.width, canvas.height, canvas.stride, canvas.pixels.data());
  };
}

ErrorOr<std::unique_ptr<VideoRenderer>> VideoRenderer::create(const MpvHandle& mpv, weft::VideoSurface& surface,
                                                               std::shared_ptr<PictureCompositor> pictures) {
  const MpvApi& api = mpv.api();
  // Here the render context is left to GlPath::init, which the surface calls with its OpenGL
  // functions at hand. The software context below is created at once, so its failure reaches the
  // caller.
  if (surface.backend() == weft::VideoSurface::Backend::OpenGL) {
    return std::unique_ptr<VideoRenderer>(std::make_unique<OpenGlRenderer>(api, mpv.raw(), surface, std::move(pictures)));
  }
  Compositor compositor = pictures ? picture_compositor(std::move(pictures)) : plain_compositor();
  mpv_render_context* ctx = nullptr;
  char api_type[] = MPV_RENDER_API_TYPE_SW;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, api_type},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  TRY(check_mpv_error(api, api.render_context_create(&ctx, mpv.raw(), params), "mpv_render_context_create"));
  return std::unique_ptr<VideoRenderer>(std::make_unique<SoftwareRenderer>(api, ctx, surface, std::move(compositor)));
}

}  // namespace vorla::player
