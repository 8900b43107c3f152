#include "base/spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/thread_name.h"

extern char** environ;

namespace vorla {
namespace {

// The file actions of one start: everything from descriptor 3 up closed.
class OnlyStandardDescriptors {
 public:
  OnlyStandardDescriptors() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ == 0) {
      initialised_ = true;
      error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
  }
  ~OnlyStandardDescriptors() {
    if (initialised_) posix_spawn_file_actions_destroy(&actions_);
  }
  OnlyStandardDescriptors(const OnlyStandardDescriptors&) = delete;
  OnlyStandardDescriptors& operator=(const OnlyStandardDescriptors&) = delete;

  // The errno value of a failed set-up, 0 when ready.
  int error() const { return error_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool initialised_ = false;
  int error_ = 0;
};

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
  OnlyStandardDescriptors actions;
  if (actions.error() != 0) return fail(os_error_text(actions.error()));
  pid_t pid = -1;
  const int err = lookup == ProgramLookup::SearchPath
                      ? posix_spawnp(&pid, cargv[0], actions.get(), nullptr, cargv.data(), environ)
                      : posix_spawn(&pid, cargv[0], actions.get(), nullptr, cargv.data(), environ);
  if (err != 0) return fail(os_error_text(err));
  return pid;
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
