// Frames of unchanged sizes must not allocate: the render thread composes
// every frame. This binary counts allocations with a replaced operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "player/ambient/compositor.h"
#include "test_image.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator new for the whole binary, so allocations that other threads make
// during a measured call are counted as well; hence the atomics.
void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vorla::ambient {
namespace {

using testing::Bgr;
using testing::TestImage;

// The std::function is built before the flag is set, so its own storage is not counted. Calls must
// not overlap, since they share the two globals.
long count_allocations(const std::function<void()>& fn) {
  g_allocations = 0;
  g_counting = true;
  fn();
  g_counting = false;
  return g_allocations.load();
}

TEST(SteadyState, ComposingAgainAllocatesNothing) {
  AmbientCompositor compositor{3};
  TestImage picture(640, 360), out(1000, 400);
  picture.fill_rect(0, 0, 320, 360, Bgr{0, 0, 200});
  ContinuationParams p;
  p.fill = 0.3;
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), out.mut(), p));  // warms up
  long n = count_allocations([&] {
    for (int frame = 0; frame < 5; ++frame) {
      p.dim = 0.3 + 0.1 * frame;  // the fade changes the parameters every frame
      ASSERT_TRUE(compositor.compose_continuation(picture.view(), out.mut(), p));
    }
  });
  EXPECT_EQ(n, 0);
}

TEST(SteadyState, BlurFillAgainAllocatesNothing) {
  AmbientCompositor compositor{3};
  TestImage frame(1000, 400);
  frame.fill_rect(150, 0, 850, 400, Bgr{10, 100, 200});
  // The first fill may allocate its buffers; the counted ones repeat the same frame size,
  // rectangle and radius.
  compositor.fill_margins(frame.mut(), Rect{150, 0, 700, 400}, MarginMode::Blur, 40);
  long n = count_allocations([&] {
    for (int i = 0; i < 5; ++i)
      compositor.fill_margins(frame.mut(), Rect{150, 0, 700, 400}, MarginMode::Blur, 40);
  });
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace vorla::ambient
