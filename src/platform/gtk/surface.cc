// The video surface: a VorlaVideoSurface widget in the bottom layer of a
// window's overlay. It holds one child that draws: a GtkDrawingArea that
// paints presented frames (software path), or a GtkGLArea that calls a
// renderer (OpenGL path, chosen where GL is a real GPU).
//
// On X11 the software path puts each frame, with the page's last picture
// over it, straight into the window from the presenting thread; the
// toolkit then repaints only when the page changes or the window needs it,
// and the drawing area paints the last frame beneath the page then. A
// frame that comes while the toolkit draws the black of a load is left to
// its next draw, so that the window never goes back to black.
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>

#include "platform/gtk/internal.h"
#include "platform/gtk/page_layer.h"
#include "platform/gtk/source_handover.h"
#include "platform/gtk/x11_presenter.h"
#include "platform/video_surface.h"

// ------------------------------------------------------ the widget type

extern "C" {
typedef struct {
  GtkBin parent;
} VorlaVideoSurface;
typedef struct {
  GtkBinClass parent_class;
} VorlaVideoSurfaceClass;
}

G_DEFINE_TYPE(VorlaVideoSurface, vorla_video_surface, GTK_TYPE_BIN)

namespace {

// The surface never asks for room of its own: the window decides its size.
void surface_preferred(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }

void surface_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

}  // namespace

static void vorla_video_surface_class_init(VorlaVideoSurfaceClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = surface_preferred;
  widget->get_preferred_height = surface_preferred;
  widget->size_allocate = surface_size_allocate;
}

static void vorla_video_surface_init(VorlaVideoSurface* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

namespace weft {
namespace {

// State shared with main-loop callbacks and producer threads; it outlives
// the widget when a callback is still queued.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<const VideoFrame> frame;
  std::shared_ptr<GlRenderer> renderer;
  bool renderer_ready = false;
  std::atomic<bool> alive{true};
  std::atomic<bool> redraw_pending{false};
  std::atomic<int> width{0}, height{0};
  GtkWidget* child = nullptr;  // main thread only
  std::function<void(int, int)> on_resize;
  // Software path on X11: frames go to the window from the presenting
  // thread, composed with the page's layer.
  std::unique_ptr<detail::X11Presenter> presenter;
  std::shared_ptr<detail::PageLayer> page;
  // The toolkit is drawing the window with the black of a load it took
  // then, and that picture has not reached the X server yet: a newer frame
  // put straight into the window meanwhile would be covered by the black.
  // Such a frame waits for the toolkit's next draw. Both under `mutex`.
  bool painting = false;
  bool deferred = false;
  std::weak_ptr<Shared> self;
};

void* gl_proc(void*, const char* name) {
  // GTK's GL contexts are GLX on X11 and EGL elsewhere; libepoxy has
  // loaded the library already.
  static void* (*glx)(const char*) = [] {
    void* lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    return lib ? reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "glXGetProcAddressARB")) : nullptr;
  }();
  static void* (*egl)(const char*) = [] {
    void* lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    return lib ? reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "eglGetProcAddress")) : nullptr;
  }();
  if (glx) {
    if (void* p = glx(name)) return p;
  }
  return egl ? egl(name) : nullptr;
}

// Runs once the toolkit's draw of the window is over: its picture is then
// in the X server, and a frame that came meanwhile is drawn next.
gboolean painted_source(gpointer data) {
  detail::taken_by_source(data);
  auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  bool alive = shared.alive && shared.child;
  if (alive) gdk_display_sync(gtk_widget_get_display(shared.child));
  bool deferred;
  {
    std::lock_guard lock(shared.mutex);
    shared.painting = false;
    deferred = std::exchange(shared.deferred, false);
  }
  if (deferred && alive) gtk_widget_queue_draw(shared.child);
  return G_SOURCE_REMOVE;
}

void free_shared(gpointer data) {
  detail::taken_by_source(data);
  std::unique_ptr<std::shared_ptr<Shared>> owned(static_cast<std::shared_ptr<Shared>*>(data));
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  std::shared_ptr<const VideoFrame> frame;
  bool first_of_paint = false;
  {
    std::lock_guard lock(shared->mutex);
    frame = shared->frame;
    // Only a draw of the black of a load holds back newer frames: its
    // picture reaching the window after the file's first one would cover it
    // with black. A draw of a picture may land a frame late, which shows
    // nothing wrong, and holding frames back for it would have the toolkit
    // (and the page) draw every frame once draws take longer than a frame.
    const bool blank = !frame || frame->blank;
    if (shared->presenter && blank) first_of_paint = !std::exchange(shared->painting, true);
  }
  if (first_of_paint) {
    // Above the toolkit's drawing priority: it runs once this draw of the
    // window is over, before the next one starts.
    auto* owner = std::make_unique<std::shared_ptr<Shared>>(shared->self.lock()).release();
    detail::handed_to_source(owner);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, painted_source, owner, free_shared);
  }
  if (!frame || frame->width <= 0 || frame->height <= 0) return TRUE;
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(frame->pixels.data()), CAIRO_FORMAT_RGB24, frame->width, frame->height,
      static_cast<int>(frame->stride));
  int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(image);
  return TRUE;
}

gboolean on_gl_render(GtkGLArea* area, GdkGLContext*, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  std::shared_ptr<GlRenderer> renderer;
  {
    std::lock_guard lock(shared->mutex);
    renderer = shared->renderer;
  }
  if (!renderer) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return TRUE;
  }
  if (!shared->renderer_ready) {
    renderer->init(gl_proc, nullptr);
    shared->renderer_ready = true;
  }
  GLint fbo = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(area)));
  renderer->render(fbo, gtk_widget_get_allocated_width(GTK_WIDGET(area)) * scale,
                   gtk_widget_get_allocated_height(GTK_WIDGET(area)) * scale);
  return TRUE;
}

void on_gl_unrealize(GtkWidget* widget, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  gtk_gl_area_make_current(GTK_GL_AREA(widget));
  std::shared_ptr<GlRenderer> renderer;
  {
    std::lock_guard lock(shared->mutex);
    renderer = shared->renderer;
  }
  if (renderer && shared->renderer_ready) renderer->release();
  shared->renderer_ready = false;
}

// Where the presenter draws: the toplevel's X window and the drawing
// area's place in it. None unless the area is mapped into a window whose
// pixels are the frames' own ("bgr0" is a depth-24 TrueColor pixel).
void update_target(Shared& shared, GtkWidget* child) {
  if (!shared.presenter) return;
  GtkWidget* top = gtk_widget_get_toplevel(child);
  GdkWindow* window = gtk_widget_is_toplevel(top) ? gtk_widget_get_window(top) : nullptr;
  if (!window || !gtk_widget_get_mapped(child) || !GDK_IS_X11_WINDOW(window)) {
    shared.presenter->set_target(0, 0, 0);
    return;
  }
  GdkVisual* visual = gdk_window_get_visual(window);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  int x = 0, y = 0;
  if (gdk_visual_get_depth(visual) != 24 || red != 0xff0000 || green != 0xff00 || blue != 0xff ||
      !gtk_widget_translate_coordinates(child, top, 0, 0, &x, &y)) {
    shared.presenter->set_target(0, 0, 0);
    return;
  }
  int scale = std::max(1, gtk_widget_get_scale_factor(child));
  shared.presenter->set_target(std::uint32_t(gdk_x11_window_get_xid(window)), x * scale, y * scale);
}

void on_child_mapping(GtkWidget* widget, gpointer data) { update_target(*static_cast<Shared*>(data), widget); }

void on_child_allocate(GtkWidget* widget, GdkRectangle* alloc, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  update_target(*shared, widget);
  int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  int width = alloc->width * scale, height = alloc->height * scale;
  // Both sizes are stored every time: a short-circuited exchange would keep
  // a stale height whenever the width changes.
  bool same_width = shared->width.exchange(width) == width;
  bool same_height = shared->height.exchange(height) == height;
  if (same_width && same_height) return;
  if (shared->on_resize) shared->on_resize(width, height);
}

// Software rendering where GL is a software rasteriser: compositing the
// webview over GL there costs far more than painting frames with cairo.
// The probe runs once, on a window of its own: a GL context made on the
// main window would switch that whole window to GL painting. The result is
// the GL renderer's name, empty when no GL context could be made.
std::string probe_gl_renderer() {
  GdkWindowAttr attr{};
  attr.window_type = GDK_WINDOW_TOPLEVEL;
  attr.wclass = GDK_INPUT_OUTPUT;
  attr.width = attr.height = 1;
  GdkWindow* probe = gdk_window_new(nullptr, &attr, 0);
  if (!probe) return {};
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(probe, &error);
  std::string name;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    name = renderer ? renderer : "";
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  if (context) g_object_unref(context);
  gdk_window_destroy(probe);
  return name;
}

bool is_software_renderer(const std::string& name) {
  return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
         name.find("Software") != std::string::npos || name.find("swrast") != std::string::npos;
}

const std::string& gl_renderer() {
  static const std::string name = probe_gl_renderer();
  return name;
}

}  // namespace

VideoSurfaceChoice video_surface_choice() {
  if (const char* force = std::getenv("VORLA_VIDEO_SURFACE")) {
    bool gl = std::strcmp(force, "gl") == 0;
    return {gl ? VideoSurface::Backend::OpenGL : VideoSurface::Backend::Software,
            std::string("VORLA_VIDEO_SURFACE=") + force};
  }
  const std::string& name = gl_renderer();
  if (name.empty()) return {VideoSurface::Backend::Software, "no OpenGL context"};
  if (is_software_renderer(name)) return {VideoSurface::Backend::Software, "OpenGL renderer " + name + " is software"};
  return {VideoSurface::Backend::OpenGL, "OpenGL renderer " + name};
}

namespace {

gboolean redraw_source(gpointer data) {
  detail::taken_by_source(data);
  auto* shared = static_cast<std::shared_ptr<Shared>*>(data);
  (*shared)->redraw_pending = false;
  if ((*shared)->alive && (*shared)->child) {
    if (GTK_IS_GL_AREA((*shared)->child))
      gtk_gl_area_queue_render(GTK_GL_AREA((*shared)->child));
    else
      gtk_widget_queue_draw((*shared)->child);
  }
  return G_SOURCE_REMOVE;
}

class GtkVideoSurface final : public VideoSurface {
 public:
  GtkVideoSurface(GtkWidget* surface, std::shared_ptr<Shared> shared, Backend backend)
      : surface_(surface), shared_(std::move(shared)), backend_(backend) {}

  ~GtkVideoSurface() override {
    shared_->alive = false;
    gtk_widget_destroy(surface_);  // unrealizes the GL child, which releases its renderer
    shared_->child = nullptr;
    g_object_unref(surface_);
  }

  Backend backend() const override { return backend_; }
  std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(surface_); }
  std::pair<int, int> size() const override { return {shared_->width.load(), shared_->height.load()}; }
  void on_resize(std::function<void(int, int)> fn) override { shared_->on_resize = std::move(fn); }
  void fit_to_parent() override {
    gtk_widget_queue_resize(surface_);
    // The parent's size now, not at the next layout pass: whoever fits the
    // surface may report its size at once (the window tree logged when the
    // surface is made). The overlay gives its main child all of its own
    // allocation, which the layout pass then confirms.
    GtkWidget* parent = gtk_widget_get_parent(surface_);
    if (!parent || !gtk_widget_get_visible(surface_)) return;
    GtkAllocation allocation;
    gtk_widget_get_allocation(parent, &allocation);
    if (allocation.width <= 1 || allocation.height <= 1) return;
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(surface_, &minimum, nullptr);
    gtk_widget_size_allocate(surface_, &allocation);
  }

  void present(std::shared_ptr<const VideoFrame> frame) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->frame = frame;
      // The toolkit draws it once the window it draws now is shown.
      if (shared_->painting) {
        shared_->deferred = true;
        return;
      }
    }
    if (!put_directly(*frame)) request_redraw();
  }

  void set_gl_renderer(std::shared_ptr<GlRenderer> renderer) override {
    std::lock_guard lock(shared_->mutex);
    shared_->renderer = std::move(renderer);
  }

  void queue_render() override { request_redraw(); }

  void make_gl_current() override {
    GtkWidget* child = shared_->child;
    if (child && GTK_IS_GL_AREA(child) && gtk_widget_get_realized(child)) gtk_gl_area_make_current(GTK_GL_AREA(child));
  }

 private:
  // The frame with the page over it, straight into the window. A page that
  // changed meanwhile may have reached the window first: it is put again
  // at once then, so the old page does not stay on screen for a frame.
  bool put_directly(const VideoFrame& frame) {
    if (!shared_->presenter || frame.width <= 0 || frame.height <= 0) return false;
    auto page = shared_->page;
    auto fill = [&](std::uint8_t* pixels, std::size_t stride) { return page->compose(frame, pixels, stride); };
    std::uint64_t version = page->version();
    if (!shared_->presenter->put(frame.width, frame.height, fill)) return false;
    if (page->version() != version) shared_->presenter->put(frame.width, frame.height, fill);
    return true;
  }

  void request_redraw() {
    if (shared_->redraw_pending.exchange(true)) return;
    // Default priority: idle sources starve while the page repaints.
    auto* data = std::make_unique<std::shared_ptr<Shared>>(shared_).release();
    detail::handed_to_source(data);
    g_idle_add_full(G_PRIORITY_DEFAULT, redraw_source, data, free_shared);
  }

  GtkWidget* surface_;
  std::shared_ptr<Shared> shared_;
  Backend backend_;
};

}  // namespace

ErrorOr<std::unique_ptr<VideoSurface>> Window::create_video_surface() const {
  auto app = core_->app.lock();
  if (!app || !core_->alive()) return vorla::fail("the window is gone");
  if (!app->on_main_thread()) return vorla::fail("the video surface is created on the main thread");
  if (core_->has_surface) return vorla::fail("the window already has a video surface");
  GtkWidget* surface = GTK_WIDGET(g_object_new(vorla_video_surface_get_type(), nullptr));
  g_object_ref_sink(surface);
  auto shared = std::make_shared<Shared>();
  shared->self = shared;
  bool gl = video_surface_choice().backend == VideoSurface::Backend::OpenGL;
  GtkWidget* child;
  if (gl) {
    child = gtk_gl_area_new();
    gtk_gl_area_set_auto_render(GTK_GL_AREA(child), FALSE);
    g_signal_connect(child, "render", G_CALLBACK(on_gl_render), shared.get());
    g_signal_connect(child, "unrealize", G_CALLBACK(on_gl_unrealize), shared.get());
  } else {
    child = gtk_drawing_area_new();
    g_signal_connect(child, "draw", G_CALLBACK(on_draw), shared.get());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(core_->webview));
    if (core_->page_layer && GDK_IS_X11_DISPLAY(display)) {
      shared->presenter = std::make_unique<detail::X11Presenter>(gdk_display_get_name(display));
      shared->page = core_->page_layer;
      g_signal_connect(child, "map", G_CALLBACK(on_child_mapping), shared.get());
      g_signal_connect(child, "unmap", G_CALLBACK(on_child_mapping), shared.get());
    }
  }
  g_signal_connect(child, "size-allocate", G_CALLBACK(on_child_allocate), shared.get());
  shared->child = child;
  gtk_container_add(GTK_CONTAINER(surface), child);
  // The overlay's main child lies beneath its overlays: under the webview.
  gtk_container_add(GTK_CONTAINER(core_->overlay), surface);
  gtk_widget_show_all(surface);
  core_->has_surface = true;
  // A weak reference: the window, and its core with it, can go before the
  // surface does (the surface is destroyed with the window's widgets).
  g_signal_connect_data(
      surface, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        if (auto window = static_cast<std::weak_ptr<detail::WindowCore>*>(data)->lock()) window->has_surface = false;
      }),
      new std::weak_ptr<detail::WindowCore>(core_),
      +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<detail::WindowCore>*>(data); }, GConnectFlags(0));
  return std::unique_ptr<VideoSurface>(std::make_unique<GtkVideoSurface>(
      surface, shared, gl ? VideoSurface::Backend::OpenGL : VideoSurface::Backend::Software));
}

}  // namespace weft
