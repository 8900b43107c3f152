// A program started from here holds none of this process's descriptors
// beyond the standard three, even those without close-on-exec, as
// libtorrent's sockets and files are.
#include "base/spawn.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_fd.h"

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

}  // namespace
}  // namespace vorla
