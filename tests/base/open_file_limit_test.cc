// The open-file limit is raised in a child process started with a low soft
// limit, as a shell or service manager may hand it to us.
#include "base/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorla {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_GT(original.rlim_max, 64u);
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit low = original;
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
    auto raised = raise_open_file_limit();
    if (!raised || raised->before != 64 || raised->now != original.rlim_max) ::_exit(11);
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    if (after.rlim_cur != original.rlim_max || after.rlim_max != original.rlim_max) ::_exit(12);
    // Already at the hard limit: nothing changes.
    auto again = raise_open_file_limit();
    ::_exit(again && again->before == again->now ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vorla
