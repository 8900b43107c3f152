#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "base/open_file_limit.h"
#include "base/thread_name.h"
#include "base/unique_fd.h"

extern char** environ;

namespace vorla {
namespace {

// The open-file limit a started program gets: the one this process was
// started with, not the one it raised for itself (a program that uses
// select() fails past 1024 descriptors). False when there is nothing to set.
bool limit_for_child(rlimit& out) {
  auto at_start = open_file_limit_at_start();
  if (!at_start || ::getrlimit(RLIMIT_NOFILE, &out) != 0) return false;
  if (*at_start >= out.rlim_cur) return false;
  out.rlim_cur = static_cast<rlim_t>(*at_start);
  return true;
}

// Everything from descriptor 3 up but `keep`.
void close_all_but(int keep) {
  bool closed = (keep == 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
                ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
  if (closed) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < max; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

// The kernel's own sigaction record: a handler, no flags, no restorer,
// an empty mask.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

void reset_reserved_signal(int sig) {
  KernelSigaction standard{SIG_DFL, 0, nullptr, 0};
  (void)::syscall(SYS_rt_sigaction, sig, &standard, nullptr, sizeof standard.mask);
}

// Runs in the new process, between fork and exec: only calls that are
// safe there, nothing that allocates. The program begins as if started
// from a terminal: every signal at its default action and none blocked
// (the calling thread may be one that blocks them all, and this process
// ignores SIGPIPE), the user's open-file limit, and only 0, 1 and 2 open.
[[noreturn]] void exec_child(char* const* argv, ProgramLookup lookup, const rlimit* files, int report) {
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // The C library keeps two real-time signals for itself and refuses to
    // set them, yet an ignored one would stay ignored across exec.
    if (::sigaction(sig, &standard, nullptr) != 0 && errno == EINVAL) reset_reserved_signal(sig);
  }
  if (files) (void)::setrlimit(RLIMIT_NOFILE, files);
  close_all_but(report);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (lookup == ProgramLookup::SearchPath) {
    ::execvpe(argv[0], argv, environ);
  } else {
    ::execve(argv[0], argv, environ);
  }
  // The report pipe closes on a successful exec; otherwise it carries why.
  const int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

ErrorOr<pid_t> spawn_program(const std::vector<std::string>& argv, ProgramLookup lookup) {
  if (argv.empty()) return fail(os_error_text(EINVAL));
  std::vector<std::string> owned = argv;
  std::vector<char*> cargv;
  for (auto& a : owned) {
    if (a.find('\0') != std::string::npos) return fail("nul byte found in provided data");
    cargv.push_back(a.data());
  }
  cargv.push_back(nullptr);
  rlimit files{};
  const bool set_files = limit_for_child(files);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd report_read(ends[0]);
  UniqueFd report_write(ends[1]);

  // No handler of this process may run in the new one before exec, where
  // its state is a copy: signals stay blocked until the child has set every
  // action to the default.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(cargv.data(), lookup, set_files ? &files : nullptr, report_write.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return fail(os_error_text(fork_error));

  report_write.reset();
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof exec_error)) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fail(os_error_text(exec_error));
}

ErrorOr<void> spawn_detached(const std::vector<std::string>& argv, ProgramLookup lookup) {
  const pid_t pid = TRY(spawn_program(argv, lookup));
  try {
    std::thread([pid] {
      set_thread_name("child-reaper");
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the program still runs; only the reaping is lost.
  }
  return {};
}

}  // namespace vorla
