// A program started from here holds none of this process's descriptors
// beyond the standard three, even those without close-on-exec, as
// libtorrent's sockets and files are.
#include "base/spawn.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/open_file_limit.h"
#include "base/unique_fd.h"
#include "temp_dir.h"

namespace vorla {
namespace {

struct LookupCase {
  const char* name;
  const char* shell;
  ProgramLookup lookup;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class SpawnedProgram : public ::testing::TestWithParam<LookupCase> {};

TEST_P(SpawnedProgram, HoldsNoneOfTheCallersOtherDescriptors) {
  const auto& c = GetParam();
  UniqueFd listening(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listening.valid());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening.get(), 4), 0);
  UniqueFd file(::open("/proc/self/exe", O_RDONLY));
  ASSERT_TRUE(file.valid());

  // The shell ends with 1 when it holds any of the descriptors named.
  const std::string script = R"(for fd in "$@"; do [ -e /proc/$$/fd/$fd ] && exit 1; done; exit 0)";
  auto pid = spawn_program(
      {c.shell, "-c", script, "sh", std::to_string(listening.get()), std::to_string(file.get())}, c.lookup);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the program holds the listening socket or the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpawnedProgram,
                         ::testing::Values(LookupCase{"FoundOnPath", "sh", ProgramLookup::SearchPath},
                                           LookupCase{"GivenAsAPath", "/bin/sh", ProgramLookup::AsGiven}),
                         [](const auto& info) { return std::string(info.param.name); });

// A path is taken as it is: only a lookup on PATH finds a bare name.
TEST(SpawnProgram, AProgramNotFoundFailsWithTheSystemsText) {
  struct {
    const char* program;
    ProgramLookup lookup;
  } cases[] = {{"/nonexistent/program", ProgramLookup::SearchPath},
               {"/nonexistent/program", ProgramLookup::AsGiven},
               {"vorla-no-such-program", ProgramLookup::SearchPath},
               {"sh", ProgramLookup::AsGiven}};
  for (const auto& c : cases) {
    auto r = spawn_program({c.program, "-c", "exit 0"}, c.lookup);
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)") << c.program;
  }
}

// The program begins as from a terminal, whatever the calling thread and
// this process have set for themselves: a thread that blocks every signal
// (as GLib's worker does), signals this process ignores, and the raised
// open-file limit. All of it in a child of the test, whose state it changes.
TEST(SpawnProgram, TheProgramBeginsWithNoSignalBlockedOrIgnoredAndTheLimitFoundAtStart) {
  vorla::testing::TempDir dir;
  const std::string record = (dir / "state.txt").string();
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  const rlim_t low = std::min<rlim_t>(256, original.rlim_max);
  pid_t tester = ::fork();
  if (tester == 0) {
    rlimit lowered = original;
    lowered.rlim_cur = low;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0 || !raise_open_file_limit()) ::_exit(10);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    // grep reads its own state, and writes it to the standard output it
    // is handed: a shell in between would empty its signal mask itself.
    UniqueFd out(::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!out.valid() || ::dup2(out.get(), 1) != 1) ::_exit(12);
    int code = 11;
    std::thread([&] {
      sigset_t all;
      ::sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
      auto pid = spawn_program(
          {"grep", "-h", "-E", "^(SigBlk|SigIgn):|^Max open files", "/proc/self/status", "/proc/self/limits"},
          ProgramLookup::SearchPath);
      int status = 0;
      if (pid && ::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status)) code = WEXITSTATUS(status);
    }).join();
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string seen = vorla::testing::read_file(record);
  EXPECT_NE(seen.find("SigBlk:\t0000000000000000\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigIgn:\t0000000000000000\n"), std::string::npos) << seen;
  std::istringstream files(seen.substr(std::min(seen.find("Max open files") + 14, seen.size())));
  std::string soft;
  files >> soft;
  EXPECT_EQ(soft, std::to_string(low)) << seen;
}

}  // namespace
}  // namespace vorla
