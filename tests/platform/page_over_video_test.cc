// A still page over a playing video, on the software surface: the page
// over each new frame must reach the window without the webview drawing
// again, since nothing on the page changed. What reaches the window is
// read back from the X server: the frame where the page is clear, the
// page's half-transparent white blended over it elsewhere.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_app.h"
#include "host_process.h"
#include "platform/gtk/internal.h"
#include "platform/gtk/page_layer.h"
#include "platform/video_surface.h"
#include "window_readback.h"

namespace weft {
namespace {

using testing::Rgb;
using testing::solid;
using testing::spin;
using testing::spin_until;
using testing::window_pixel;

// The top half of the page is white at half opacity; the rest is clear but
// for a white box that a case clears.
class StillPage final : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string html =
        "<!doctype html><html><body style='margin:0'>"
        "<div style='position:fixed;left:0;top:0;width:100%;height:50%;background:rgba(255,255,255,0.5)'></div>"
        "<div id='box' style='position:fixed;left:20px;top:150px;width:40px;height:40px;background:#fff'></div>"
        "</body></html>";
    return std::vector<std::uint8_t>(html.begin(), html.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

int g_view_draws = 0;
GtkWidget* g_view = nullptr;

gboolean count_draw(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  if (g_value_get_object(&params[0]) == g_view) ++g_view_draws;
  return TRUE;
}

// Of each draw of the webview, as its own draw paints onto a clear
// picture: the pixels painted, and whether the place of the box is painted
// clear (the page's mark of a clear pixel), the box gone.
struct Painted {
  long pixels;
  bool box_gone;
};
std::vector<Painted> g_painted;

gboolean count_painted(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  if (g_value_get_object(&params[0]) != g_view) return TRUE;
  int w = gtk_widget_get_allocated_width(g_view), h = gtk_widget_get_allocated_height(g_view);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(picture);
  GTK_WIDGET_GET_CLASS(g_view)->draw(g_view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture));
  long painted = 0;
  for (int i = 0; i < w * h; ++i) painted += data[i] != 0;
  g_painted.push_back({painted, data[170 * w + 40] == detail::kClearMark});
  cairo_surface_destroy(picture);
  return TRUE;
}

class PageOverVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window is read back from the X server: on the shared display of a
    // parallel test run another test's window could lie over it. A display
    // of its own, set before the toolkit opens one (each case runs in a
    // process of its own).
    static vorla::testing_support::Xvfb display;
    ASSERT_FALSE(display.display().empty()) << "no private X server";
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("VORLA_VIDEO_SURFACE", "software", 1);
    WindowConfig config;
    config.url = "/index.html";
    config.width = 320;
    config.height = 240;
    config.background_color = Rgba{0, 0, 0, 0};
    auto app = testing::build_bare_app({config}, std::make_unique<StillPage>());
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
    window_ = app_->window_by_label("main");
    ASSERT_TRUE(window_);
    auto surface = window_->create_video_surface();
    ASSERT_TRUE(surface) << surface.error();
    surface_ = std::move(*surface);
    toplevel_ = window_->core()->window;
    g_view = GTK_WIDGET(window_->core()->webview);
    // GTK emits "draw" only for a widget with a handler (it calls the class
    // directly otherwise): with this one, every draw of the webview is an
    // emission that the hook sees.
    g_signal_connect_after(g_view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) { return FALSE; }),
                           nullptr);
    g_view_draws = 0;
    guint hook =
        g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, count_draw, nullptr, nullptr);
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(g_view)) && surface_->size().first > 0 &&
             gtk_widget_get_mapped(toplevel_);
    }));
    // The page has painted and gone still: from a cold start (no shader or
    // font caches yet) WebKit goes on drawing for a while, and those draws
    // are not the frames'.
    ASSERT_TRUE(wait_until_page_still(hook))
        << "the page was not in the window, or the webview kept drawing: " << g_view_draws << " draws";
    ASSERT_EQ(surface_->size(), std::make_pair(320, 240));
  }

  void TearDown() override {
    g_view = nullptr;
    surface_.reset();
    if (window_) (void)window_->destroy();
    spin(std::chrono::milliseconds(50));
  }

  // Until the page's picture is in the window (its half-transparent white
  // over the black of no frame yet, and the white box) and the webview has
  // then not drawn (counted by `hook`, added before the page loaded) for
  // half a second.
  bool wait_until_page_still(guint hook) {
    using Clock = std::chrono::steady_clock;
    int seen = 0;
    auto last_draw = Clock::now();
    bool still = spin_until([&] {
      if (g_view_draws != seen) {
        seen = g_view_draws;
        last_draw = Clock::now();
      }
      if (Clock::now() - last_draw < std::chrono::milliseconds(500)) return false;
      Rgb covered = window_pixel(toplevel_, 160, 40), box = window_pixel(toplevel_, 40, 170);
      return std::abs(covered.r - 128) <= 3 && box.r > 245 && box.g > 245 && box.b > 245;
    });
    g_signal_remove_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), hook);
    return still;
  }

  // `count` frames, red and blue in turn and blue last, from a thread of
  // their own as the player's render thread presents them, while the main
  // loop runs; returns the webview's draws meanwhile.
  int present_frames(int count) {
    g_view_draws = 0;
    guint hook =
        g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, count_draw, nullptr, nullptr);
    std::atomic<bool> done{false};
    std::thread producer([&] {
      for (int i = 0; i < count; ++i) {
        bool blue = i == count - 1 || i % 2;
        surface_->present(blue ? solid(320, 240, 0, 0, 255) : solid(320, 240, 255, 0, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
      done = true;
    });
    spin_until([&] { return done.load(); });
    producer.join();
    spin(std::chrono::milliseconds(300));
    g_signal_remove_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), hook);
    return g_view_draws;
  }

  std::optional<AppHandle> app_;
  std::optional<Window> window_;
  std::unique_ptr<VideoSurface> surface_;
  GtkWidget* toplevel_ = nullptr;
};

TEST_F(PageOverVideo, FramesUnderAStillPageReachTheWindowWithoutTheWebviewDrawingAgain) {
  constexpr int kFrames = 60;
  int draws = present_frames(kFrames);
  // The page may draw for its own reasons now and then, never per frame.
  EXPECT_LT(draws, kFrames / 6) << "the webview drew " << draws << " times for " << kFrames << " frames";

  // Blue where the page is clear, and blue under half-transparent white
  // where it is not.
  Rgb clear = window_pixel(toplevel_, 160, 200);
  EXPECT_LT(clear.r, 10);
  EXPECT_LT(clear.g, 10);
  EXPECT_GT(clear.b, 245);
  Rgb covered = window_pixel(toplevel_, 160, 40);
  EXPECT_NEAR(covered.r, 128, 3);
  EXPECT_NEAR(covered.g, 128, 3);
  EXPECT_GT(covered.b, 245);
}

// WebKit composites only what changed: the draw that paints the place of
// the box that went clear paints little else, and the frames show the
// video there. (Other draws may paint the page's last picture again.)
TEST_F(PageOverVideo, APageChangeIsPaintedAloneAndReachesTheFrames) {
  // A first change (WebKit composites the whole view once more after the
  // page's first picture): the box turns yellow.
  ASSERT_TRUE(window_->eval_script("document.getElementById('box').style.background = '#ff0'"));
  Rgb box;
  for (int i = 0; i < 40 && box.b != 0; ++i) {
    present_frames(2);
    box = window_pixel(toplevel_, 40, 170);
  }
  ASSERT_GT(box.r, 245);
  ASSERT_GT(box.g, 245);
  ASSERT_LT(box.b, 10);

  g_painted.clear();
  guint draw = g_signal_lookup("draw", GTK_TYPE_WIDGET);
  guint hook = g_signal_add_emission_hook(draw, 0, count_painted, nullptr, nullptr);
  ASSERT_TRUE(window_->eval_script("document.getElementById('box').style.background = 'transparent'"));
  auto change = [] {
    return std::find_if(g_painted.begin(), g_painted.end(), [](const Painted& p) { return p.box_gone; });
  };
  bool drawn = spin_until([&] { return change() != g_painted.end(); });
  g_signal_remove_emission_hook(draw, hook);
  ASSERT_TRUE(drawn) << "no draw of the webview painted the place of the box clear";
  EXPECT_LT(change()->pixels, 320 * 240 / 10) << "the webview painted " << change()->pixels << " pixels";

  present_frames(4);
  Rgb gone = window_pixel(toplevel_, 40, 170);
  EXPECT_LT(gone.r, 10);
  EXPECT_LT(gone.g, 10);
  EXPECT_GT(gone.b, 245);
}

// The window drawn again with nothing changed on the page (as when it is
// uncovered): the webview may paint nothing new, and the page still covers
// the frames.
TEST_F(PageOverVideo, AWindowRedrawnWithoutAPageChangeStillCoversTheFrames) {
  for (int i = 0; i < 5; ++i) {
    gtk_widget_queue_draw(toplevel_);
    present_frames(4);
  }
  Rgb covered = window_pixel(toplevel_, 160, 40);
  EXPECT_NEAR(covered.r, 128, 3);
  EXPECT_NEAR(covered.g, 128, 3);
  EXPECT_GT(covered.b, 245);
  Rgb box = window_pixel(toplevel_, 40, 170);
  EXPECT_GT(box.r, 245);
  EXPECT_GT(box.g, 245);
  EXPECT_GT(box.b, 245);
}

TEST_F(PageOverVideo, AHiddenWebviewLeavesTheFramesUncoveredAndCoversThemAgainOnceShown) {
  gtk_widget_hide(g_view);
  present_frames(20);
  Rgb uncovered = window_pixel(toplevel_, 160, 40);
  EXPECT_LT(uncovered.r, 10);
  EXPECT_GT(uncovered.b, 245);

  // Shown again, the page is drawn whole before it covers frames again;
  // a loaded machine may take a while for that.
  gtk_widget_show(g_view);
  Rgb covered;
  for (int i = 0; i < 20; ++i) {
    present_frames(10);
    covered = window_pixel(toplevel_, 160, 40);
    if (covered.r > 100) break;
  }
  EXPECT_NEAR(covered.r, 128, 3);
  EXPECT_GT(covered.b, 245);
}

}  // namespace
}  // namespace weft
