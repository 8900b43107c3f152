// The servers that tests start for themselves run side by side: nothing
// they keep is shared with another test's server.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "pulse_server.h"
#include "temp_dir.h"

namespace {

using vorla::testing_support::PulseServer;

// The environment of a desktop session names one runtime folder for all
// the processes of the user, tests included.
TEST(PrivateServers, TwoSoundServersRunSideBySideUnderOneRuntimeFolder) {
  vorla::testing::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  PulseServer first;  // ready, or given up on, when constructed
  PulseServer second;
  EXPECT_TRUE(first.ready());
  EXPECT_TRUE(second.ready());
  EXPECT_NE(first.address(), second.address());
}

}  // namespace
