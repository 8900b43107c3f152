/*
 * Checks the margin settings on their own, without a player: each case drives a fresh control
 * through its setters and reads the result back from a snapshot or a call count.
 */
#include "player/ambient/ambient_control.h"

#include <gtest/gtest.h>

namespace vorla::ambient {
namespace {

TEST(AmbientControl, OptionTextReachesTheSnapshotAndBadTextKeepsTheLast) {
  AmbientControl control;
  EXPECT_EQ(control.snapshot().params, ContinuationParams{});
  ASSERT_TRUE(control.set_shader_opts(ambient_shader_opts(1.5, 0.3, {0.5, 6.0, 0.25, 0})));
  ContinuationParams p = control.snapshot().params;
  EXPECT_DOUBLE_EQ(p.par, 1.5);
  EXPECT_DOUBLE_EQ(p.dim, 0.3);
  // The zoom went in as 6.0 and comes back at its upper limit of 4.
  EXPECT_DOUBLE_EQ(p.zoom, 4.0);
  auto bad = control.set_shader_opts("dim=");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "ambient: bad option dim=");
  // Compares the whole set, so a refused text may not leave even one field altered.
  EXPECT_EQ(control.snapshot().params, p);
}

TEST(AmbientControl, ModeAndClampedRadius) {
  AmbientControl control;
  EXPECT_EQ(control.snapshot().mode, MarginMode::Colour);
  control.set_mode(margin_mode("blur"));
  control.set_blur_radius(1000);
  EXPECT_EQ(control.snapshot().mode, MarginMode::Blur);
  EXPECT_EQ(control.snapshot().blur_radius, 512);
}

// A paused picture is drawn only when someone asks: every change asks,
// a refused option text does not.
TEST(AmbientControl, EveryChangeButARefusedOneCallsTheHook) {
  AmbientControl control;
  int calls = 0;
  control.on_change([&] { ++calls; });
  control.set_mode(MarginMode::Blur);
  control.set_blur_radius(8);
  ASSERT_TRUE(control.set_shader_opts("dim=0.500"));
  // Read with no wait, so the hook has to run before each setter returns.
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(control.set_shader_opts("dim"));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace vorla::ambient
