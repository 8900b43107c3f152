// A window destroyed while its video surface still lives: what a close
// that is not held back does while the player's teardown runs. The surface
// outlives the window and its core; nothing may reach the freed core when
// the window's widgets go or when the surface is destroyed afterwards.
// The faults here are writes to freed memory, which the sanitizer run
// (scripts/sanitize) reports.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "bare_app.h"
#include "platform/video_surface.h"

namespace weft {
namespace {

TEST(WindowTeardown, AWindowDestroyedUnderItsLiveVideoSurfaceIsNotWrittenToAfterwards) {
  WindowConfig config;
  config.url = "/index.html";
  auto app = testing::build_bare_app({config});
  ASSERT_TRUE(app) << app.error();
  auto window = app->window_by_label("main");
  ASSERT_TRUE(window);
  auto surface = window->create_video_surface();
  ASSERT_TRUE(surface) << surface.error();
  auto handle = window->native_handle();
  ASSERT_TRUE(handle);
  // No reference of the test's own to the core: even a weak one would keep
  // its memory, and a write to it would then go unseen.
  window.reset();
  // As GTK does when nothing holds the close back: the toplevel goes, and
  // with it the core, which only the application's window list held.
  gtk_widget_destroy(GTK_WIDGET(reinterpret_cast<GtkWindow*>(*handle)));
  EXPECT_TRUE(app->windows().empty());
  // The player's teardown removes its surface only now.
  surface->reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace weft
