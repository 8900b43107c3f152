// A call to the main thread whose closure is dropped unrun, as happens to
// closures still queued when the event loop ends: the waiting thread must
// get the closed-channel text, not wait for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bare_app.h"
#include "platform/gtk/internal.h"

namespace weft {
namespace {

TEST(MainThreadCall, AClosureDroppedUnrunBreaksItsWaitersChannel) {
  auto app = testing::build_bare_app();
  ASSERT_TRUE(app) << app.error();
  auto core = app->core();

  // The loop does not run here, so the closure stays queued.
  bool ran = false;
  auto waiter = std::async(std::launch::async, [&] { return app->run_on_main_thread_and_wait([&] { ran = true; }); });
  auto queued = [&] {
    std::lock_guard lock(core->post_mutex);
    return !core->posted.empty();
  };
  for (int i = 0; i < 500 && !queued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(queued());

  core->close_posting();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the waiter is still blocked";
  auto result = waiter.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kClosedChannel);
  EXPECT_FALSE(ran);

  // Later posts from other threads are refused at once.
  auto late = std::async(std::launch::async, [&] { return app->run_on_main_thread_and_wait([] {}); }).get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kLoopGone);
}

}  // namespace
}  // namespace weft
