// A page's own background over the video, on the software and the OpenGL
// surface: whatever way the page paints its root (a style sheet, an
// !important rule, an inline style, a script, a gradient, a body whose
// background paints the canvas) or leaves it clear, both surfaces show the
// same picture, the one the page's CSS gives over the video. The window is
// read back from the X server over solid red video.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bare_app.h"
#include "case_name.h"
#include "host_process.h"
#include "http_server.h"
#include "platform/gtk/internal.h"
#include "platform/gtk/page_layer.h"
#include "platform/video_surface.h"
#include "window_readback.h"

namespace weft {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Rgb;
using testing::solid;
using testing::spin;
using testing::spin_until;
using testing::window_pixel;

// Half-transparent blue over red, as cairo and GL blend it. Colours are
// compared within 3 of 255: the software surface's mark of a clear pixel
// darkens the root's background by 1/255 at most.
constexpr Rgb kHalfBlueOverRed{127, 0, 128};
constexpr Rgb kRed{255, 0, 0};

struct PageCase {
  const char* name;
  const char* page;          // the whole document
  const char* script;        // run once the page is up; null for none
  Rgb left, right;           // at the middle of each half of the window
  bool foreign = false;      // served from a loopback web server of its own
  // A second script, run once the page shows `left` and `right`, and what
  // the halves show after it.
  const char* then = nullptr;
  Rgb then_left{}, then_right{};
};

const PageCase kCases[] = {
    {"html background in a style sheet",
     "<!doctype html><html><head><style>html{background:rgba(0,0,255,0.5)}</style></head><body></body></html>",
     nullptr, kHalfBlueOverRed, kHalfBlueOverRed},
    {"root background-color with important",
     "<!doctype html><html><head><style>:root{background-color:rgba(0,0,255,0.5)!important}</style></head>"
     "<body></body></html>",
     nullptr, kHalfBlueOverRed, kHalfBlueOverRed},
    {"html inline style attribute", "<!doctype html><html style='background:rgba(0,0,255,0.5)'><body></body></html>",
     nullptr, kHalfBlueOverRed, kHalfBlueOverRed},
    {"documentElement style background set later by script", "<!doctype html><html><body></body></html>",
     "document.documentElement.style.background = 'rgba(0,0,255,0.5)'", kHalfBlueOverRed, kHalfBlueOverRed},
    {"documentElement style backgroundColor set later by script", "<!doctype html><html><body></body></html>",
     "document.documentElement.style.backgroundColor = 'rgba(0,0,255,0.5)'", kHalfBlueOverRed, kHalfBlueOverRed},
    {"documentElement style attribute set later by script", "<!doctype html><html><body></body></html>",
     "document.documentElement.setAttribute('style', 'background-color: rgba(0,0,255,0.5)')", kHalfBlueOverRed,
     kHalfBlueOverRed},
    {"html opaque background", "<!doctype html><html style='background:#00f'><body></body></html>", nullptr,
     {0, 0, 255}, {0, 0, 255}},
    {"html gradient half translucent half clear",
     "<!doctype html><html><head><style>html{background-image:linear-gradient(to right, rgba(0,0,255,0.5) 50%, "
     "transparent 50%)}</style></head><body></body></html>",
     nullptr, kHalfBlueOverRed, kRed},
    {"body only filling the window",
     "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:transparent}"
     "body{background:rgba(0,0,255,0.5)}</style></head><body></body></html>",
     nullptr, kHalfBlueOverRed, kHalfBlueOverRed},
    // The root sets nothing: the body's background paints the whole canvas,
    // not only the body's empty box.
    {"body only empty body paints the canvas",
     "<!doctype html><html><body style='background:rgba(0,0,255,0.5)'></body></html>", nullptr, kHalfBlueOverRed,
     kHalfBlueOverRed},
    {"html explicitly transparent",
     "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:transparent}</style></head>"
     "<body></body></html>",
     nullptr, kRed, kRed},
    {"nothing set", "<!doctype html><html><body></body></html>", nullptr, kRed, kRed},
    {"tall page scrolled far down nothing painted",
     "<!doctype html><html><body style='margin:0'><div style='height:100000px'></div>"
     "<script>scrollTo(0, 60000)</script></body></html>",
     nullptr, kRed, kRed},
    // As the application's own pages: a dark colour scheme must not turn
    // the clear canvas dark.
    {"dark colour scheme nothing painted",
     "<!doctype html><html><head><style>:root{color-scheme:dark}html,body{margin:0;height:100%;"
     "background:transparent}</style></head><body></body></html>",
     nullptr, kRed, kRed},
    {"clear frame in the right half over a clear page",
     "<!doctype html><html><head><style>html,body{margin:0;height:100%}iframe{position:fixed;left:50%;top:0;"
     "width:50%;height:100%;border:0}</style></head><body><iframe srcdoc='<p>frame</p>'></iframe></body></html>",
     nullptr, kRed, kRed},
    {"frame with its own translucent root in the right half",
     "<!doctype html><html><head><style>html,body{margin:0;height:100%}iframe{position:fixed;left:50%;top:0;"
     "width:50%;height:100%;border:0}</style></head><body><iframe srcdoc=\"<html style='background:rgba(0,0,255,0.5)'>"
     "</html>\"></iframe></body></html>",
     nullptr, kRed, kHalfBlueOverRed},
    {"foreign page html background in a style sheet",
     "<!doctype html><html><head><style>html{background:rgba(0,0,255,0.5)}</style></head><body></body></html>",
     nullptr, kHalfBlueOverRed, kHalfBlueOverRed, true},
    {"foreign page html background set later by script", "<!doctype html><html><body></body></html>",
     "document.documentElement.style.background = 'rgba(0,0,255,0.5)'", kHalfBlueOverRed, kHalfBlueOverRed, true},
    {"foreign page nothing set", "<!doctype html><html><body></body></html>", nullptr, kRed, kRed, true},
};

// A page that paints the left half of the window and leaves the right half
// clear, then hides its root (as pages do until their styles have loaded)
// and shows it again.
constexpr const char* kHalfPaintedPage =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%}#half{position:fixed;left:0;top:0;"
    "width:50%;height:100%;background:rgba(0,0,255,0.5)}</style></head><body><div id=half></div></body></html>";

// A page that covers the whole window in white, with an element over its
// left half; the root is hidden and that element alone kept visible.
constexpr const char* kWhitePageWithLeftElement =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%}#all{position:fixed;inset:0;"
    "background:#fff}#keep{position:fixed;left:0;top:0;width:50%;height:100%;background:rgba(0,0,255,0.5)}"
    "</style></head><body><div id=all></div><div id=keep></div></body></html>";
// The same with an opaque element that is a layer of its own.
constexpr const char* kWhitePageWithLeftLayer =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%}#all{position:fixed;inset:0;"
    "background:#fff}#keep{position:fixed;left:0;top:0;width:50%;height:100%;background:#008000;"
    "will-change:transform}</style></head><body><div id=all></div><div id=keep></div></body></html>";
// The same with an opaque box of 80 pixels at the middle of the left half.
constexpr const char* kWhitePageWithSmallBox =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%}#all{position:fixed;inset:0;"
    "background:#fff}#keep{position:fixed;left:calc(25% - 40px);top:calc(50% - 40px);width:80px;height:80px;"
    "background:#008000}</style></head><body><div id=all></div><div id=keep></div></body></html>";
constexpr const char* kHideRootKeepElement =
    "document.documentElement.style.visibility = 'hidden'; document.getElementById('keep').style.visibility = "
    "'visible'";
constexpr Rgb kHalfBlueOverWhite{127, 127, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGreen{0, 128, 0};

const PageCase kHiddenRootCases[] = {
    {"visibility hidden", kHalfPaintedPage, "document.documentElement.style.visibility = 'hidden'", kRed, kRed, false,
     "document.documentElement.style.visibility = ''", kHalfBlueOverRed, kRed},
    {"opacity zero", kHalfPaintedPage, "document.documentElement.style.opacity = '0'", kRed, kRed, false,
     "document.documentElement.style.opacity = ''", kHalfBlueOverRed, kRed},
    {"display none", kHalfPaintedPage, "document.documentElement.style.display = 'none'", kRed, kRed, false,
     "document.documentElement.style.display = ''", kHalfBlueOverRed, kRed},
    {"hidden in a style sheet from the start", 
     "<!doctype html><html><head><style>html{visibility:hidden}html,body{margin:0;height:100%}#half{position:fixed;"
     "left:0;top:0;width:50%;height:100%;background:rgba(0,0,255,0.5)}</style></head><body><div id=half></div>"
     "</body></html>",
     nullptr, kRed, kRed, false, "document.documentElement.style.visibility = 'visible'", kHalfBlueOverRed, kRed},
    {"visibility hidden later with a translucent element kept visible", kWhitePageWithLeftElement, nullptr,
     kHalfBlueOverWhite, kWhite, false, kHideRootKeepElement, kHalfBlueOverRed, kRed},
    {"visibility hidden later with an element of its own layer kept visible", kWhitePageWithLeftLayer, nullptr,
     kGreen, kWhite, false, kHideRootKeepElement, kGreen, kRed},
    {"visibility hidden later with a small opaque box kept visible", kWhitePageWithSmallBox, nullptr, kGreen, kWhite,
     false, kHideRootKeepElement, kGreen, kRed},
    {"hidden in a style sheet with a translucent element kept visible",
     "<!doctype html><html><head><style>html{visibility:hidden}html,body{margin:0;height:100%}#all{position:fixed;"
     "inset:0;background:#fff}#keep{position:fixed;left:0;top:0;width:50%;height:100%;"
     "background:rgba(0,0,255,0.5);visibility:visible}</style></head><body><div id=all></div><div id=keep></div>"
     "</body></html>",
     nullptr, kHalfBlueOverRed, kRed, false, "document.documentElement.style.visibility = 'visible'",
     kHalfBlueOverWhite, kWhite},
};

class OnePage final : public AssetSource {
 public:
  explicit OnePage(std::string page) : page_(std::move(page)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return std::vector<std::uint8_t>(page_.begin(), page_.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::string page_;
};

// Clears its framebuffer to red: the OpenGL path's video.
class RedRenderer final : public GlRenderer {
 public:
  void init(ProcAddress get_proc, void* ctx) override {
    bind_ = reinterpret_cast<void (*)(unsigned, unsigned)>(get_proc(ctx, "glBindFramebuffer"));
    viewport_ = reinterpret_cast<void (*)(int, int, int, int)>(get_proc(ctx, "glViewport"));
    clear_color_ = reinterpret_cast<void (*)(float, float, float, float)>(get_proc(ctx, "glClearColor"));
    clear_ = reinterpret_cast<void (*)(unsigned)>(get_proc(ctx, "glClear"));
  }
  void render(int fbo, int width, int height) override {
    if (!bind_ || !viewport_ || !clear_color_ || !clear_) return;
    constexpr unsigned kFramebuffer = 0x8D40, kColorBufferBit = 0x4000;
    bind_(kFramebuffer, unsigned(fbo));
    viewport_(0, 0, width, height);
    clear_color_(1, 0, 0, 1);
    clear_(kColorBufferBit);
  }
  void release() override {}

 private:
  void (*bind_)(unsigned, unsigned) = nullptr;
  void (*viewport_)(int, int, int, int) = nullptr;
  void (*clear_color_)(float, float, float, float) = nullptr;
  void (*clear_)(unsigned) = nullptr;
};

bool near(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

constexpr int kWidth = 320, kHeight = 240;

// Of the webview's draws, each as its own draw paints onto a clear picture,
// the last pixel painted at the middle of each half: WebKit paints only
// what changed since its last composite, clear elsewhere.
struct Sampler {
  GtkWidget* view = nullptr;
  std::uint32_t left = 0, right = 0;
};

gboolean sample_draw(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  auto* sampler = static_cast<Sampler*>(data);
  if (g_value_get_object(&params[0]) != sampler->view) return TRUE;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(picture);
  GTK_WIDGET_GET_CLASS(sampler->view)->draw(sampler->view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture));
  if (std::uint32_t p = pixels[kHeight / 2 * kWidth + kWidth / 4]) sampler->left = p;
  if (std::uint32_t p = pixels[kHeight / 2 * kWidth + kWidth * 3 / 4]) sampler->right = p;
  cairo_surface_destroy(picture);
  return TRUE;
}

// The window is read back from the X server: a display of the process's
// own (each case runs in a process of its own).
std::optional<vorla::testing_support::Xvfb> display;

// A process that drew with OpenGL ends as the host and the window probes
// do, with _exit once the tests have reported: at a normal exit,
// LeakSanitizer's check now and then crashes in its own tracer while
// Mesa's llvmpipe threads stand (about one process in twenty under load).
class EndWithoutExitHandlers final : public ::testing::EmptyTestEventListener {
 public:
  static void install() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWithoutExitHandlers);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& tests) override {
    display.reset();
    std::fflush(nullptr);
    ::_exit(tests.Passed() ? 0 : 1);
  }
};

class PageBackground : public ::testing::TestWithParam<std::tuple<const char*, PageCase>> {
 protected:
  void SetUp() override {
    // Set before the toolkit opens a display.
    if (!display) display.emplace();
    ASSERT_FALSE(display->display().empty()) << "no private X server";
    setenv("DISPLAY", display->display().c_str(), 1);
    const auto& [surface, page] = GetParam();
    setenv("VORLA_VIDEO_SURFACE", surface, 1);
    WindowConfig config;
    config.url = "/index.html";
    if (page.foreign) {
      std::string html = page.page;
      server_.emplace([html](const vorla::testing_support::HttpRequest&) {
        return vorla::testing_support::HttpResponse{200, "text/html", html};
      });
      config.url = server_->url("/page.html");
    }
    config.width = kWidth;
    config.height = kHeight;
    config.background_color = Rgba{0, 0, 0, 0};
    auto app = testing::build_bare_app({config}, std::make_unique<OnePage>(page.page));
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
    window_ = app_->window_by_label("main");
    ASSERT_TRUE(window_);
    auto created = window_->create_video_surface();
    ASSERT_TRUE(created) << created.error();
    surface_ = std::move(*created);
    if (surface_->backend() == VideoSurface::Backend::OpenGL) {
      EndWithoutExitHandlers::install();
      surface_->set_gl_renderer(std::make_shared<RedRenderer>());
    }
    toplevel_ = window_->core()->window;
    view_ = GTK_WIDGET(window_->core()->webview);
    // From the first draw on: the first composite paints the whole page.
    sampler_.view = view_;
    draw_hook_ = g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, sample_draw, &sampler_,
                                            nullptr);
    auto end = Clock::now() + std::chrono::seconds(20);
    while (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view_)) || surface_->size().first <= 0 ||
           !gtk_widget_get_mapped(toplevel_)) {
      ASSERT_LT(Clock::now(), end) << "the page did not load";
      spin(std::chrono::milliseconds(10));
    }
    spin(std::chrono::milliseconds(1000));
    ASSERT_EQ(surface_->size(), std::make_pair(kWidth, kHeight));
    if (page.script) {
      ASSERT_TRUE(window_->eval_script(page.script));
    }
  }

  void TearDown() override {
    if (draw_hook_) g_signal_remove_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), draw_hook_);
    surface_.reset();
    if (window_) (void)window_->destroy();
    spin(std::chrono::milliseconds(50));
  }

  // A new frame of the video, as the player gives it on either path.
  void next_frame() {
    if (surface_->backend() == VideoSurface::Backend::OpenGL)
      surface_->queue_render();
    else
      surface_->present(solid(kWidth, kHeight, 255, 0, 0));
  }

  // The window's pixels at the middle of each half once they show `left`
  // and `right` (the page may take a while to paint), else as they are
  // after a generous wait.
  std::pair<Rgb, Rgb> shown(const Rgb& left, const Rgb& right) {
    std::pair<Rgb, Rgb> seen;
    auto end = Clock::now() + std::chrono::seconds(20);
    do {
      next_frame();
      spin(std::chrono::milliseconds(60));
      seen = {window_pixel(toplevel_, kWidth / 4, kHeight / 2), window_pixel(toplevel_, kWidth * 3 / 4, kHeight / 2)};
    } while (!(near(seen.first, left) && near(seen.second, right)) && Clock::now() < end);
    // A few more frames: the picture must stay.
    for (int i = 0; i < 5; ++i) {
      next_frame();
      spin(std::chrono::milliseconds(60));
    }
    return {window_pixel(toplevel_, kWidth / 4, kHeight / 2), window_pixel(toplevel_, kWidth * 3 / 4, kHeight / 2)};
  }

  std::optional<vorla::testing_support::HttpServer> server_;
  std::optional<AppHandle> app_;
  std::optional<Window> window_;
  std::unique_ptr<VideoSurface> surface_;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* view_ = nullptr;
  Sampler sampler_;
  gulong draw_hook_ = 0;
};

TEST_P(PageBackground, ShowsWhatThePageSetsOverTheVideo) {
  const PageCase& page = std::get<1>(GetParam());
  auto [left, right] = shown(page.left, page.right);
  EXPECT_TRUE(near(left, page.left)) << "left half " << left << ", expected " << page.left;
  EXPECT_TRUE(near(right, page.right)) << "right half " << right << ", expected " << page.right;
}

// Where a page on the software surface is clear, the webview paints the
// mark of a clear pixel: the layer takes over only painted pixels, and
// WebKit repaints only what changes. Where the page paints, the mark is
// not what shows.
class SoftwarePageMark : public PageBackground {};

TEST_P(SoftwarePageMark, ClearPixelsCarryTheMarkAndPaintedOnesDoNot) {
  const PageCase& page = std::get<1>(GetParam());
  ASSERT_EQ(surface_->backend(), VideoSurface::Backend::Software);
  (void)shown(page.left, page.right);
  // The video shows where the page is clear before the page has drawn at
  // all: what the webview paints is known once it has painted both points.
  ASSERT_TRUE(spin_until([&] {
    next_frame();
    return sampler_.left != 0 && sampler_.right != 0;
  })) << "the page never drew at both points: " << std::hex << sampler_.left << " " << sampler_.right;
  std::uint32_t left = sampler_.left, right = sampler_.right;
  auto clear = [](const Rgb& c) { return near(c, kRed); };
  if (clear(page.left)) {
    EXPECT_EQ(left, detail::kClearMark) << std::hex << left;
  } else {
    EXPECT_TRUE(left >> 24 != 0 && left != detail::kClearMark) << std::hex << left;
  }
  if (clear(page.right)) {
    EXPECT_EQ(right, detail::kClearMark) << std::hex << right;
  }
}

// A page that hides its root shows the video beneath, as it shows where it
// paints nothing, but for a descendant it keeps visible; shown again, it
// covers the video as before.
class HiddenRoot : public PageBackground {};

TEST_P(HiddenRoot, ShowsTheVideoWhileTheRootIsHiddenAndThePageOnceShownAgain) {
  const PageCase& page = std::get<1>(GetParam());
  auto [left, right] = shown(page.left, page.right);
  EXPECT_TRUE(near(left, page.left)) << "at first, left half " << left << ", expected " << page.left;
  EXPECT_TRUE(near(right, page.right)) << "at first, right half " << right << ", expected " << page.right;
  ASSERT_TRUE(window_->eval_script(page.then));
  auto [then_left, then_right] = shown(page.then_left, page.then_right);
  EXPECT_TRUE(near(then_left, page.then_left)) << "then, left half " << then_left << ", expected " << page.then_left;
  EXPECT_TRUE(near(then_right, page.then_right))
      << "then, right half " << then_right << ", expected " << page.then_right;
}

std::string surface_and_case(const ::testing::TestParamInfo<std::tuple<const char*, PageCase>>& info) {
  return std::string(std::get<0>(info.param)) + "_" +
         vorla::testing::case_name(info.index % std::size(kCases), std::get<1>(info.param).name);
}

std::string hidden_root_case(const ::testing::TestParamInfo<std::tuple<const char*, PageCase>>& info) {
  return std::string(std::get<0>(info.param)) + "_" +
         vorla::testing::case_name(info.index % std::size(kHiddenRootCases), std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, PageBackground,
                         ::testing::Combine(::testing::Values("software", "gl"), ::testing::ValuesIn(kCases)),
                         surface_and_case);
INSTANTIATE_TEST_SUITE_P(Surfaces, HiddenRoot,
                         ::testing::Combine(::testing::Values("software", "gl"), ::testing::ValuesIn(kHiddenRootCases)),
                         hidden_root_case);
INSTANTIATE_TEST_SUITE_P(Software, SoftwarePageMark,
                         ::testing::Combine(::testing::Values("software"), ::testing::ValuesIn(kCases)),
                         surface_and_case);

}  // namespace
}  // namespace weft
