/*
 * Runs a Python script as a child process, wired up by two pipes and a counters file. The
 * constructor blocks until the child prints one line with its port and info hash, so a constructed
 * object has both ready. After that counters() reads the file the child was told to write, and the
 * destructor ends the child before removing that file.
 */
#include "foreign_seeder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef VORLA_FOREIGN_SEEDER_SCRIPT
#error "VORLA_FOREIGN_SEEDER_SCRIPT must name foreign_seeder.py"
#endif

namespace vorla::torrent::testing {

ForeignSeeder::ForeignSeeder(const std::filesystem::path& file, const ForeignSeederOptions& options) {
  // Process id and object address keep the counters files apart when several seeders serve the
  // same file.
  stats_ = file.string() + ".seeder-stats-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  std::vector<std::string> args = {"python3",
                                   VORLA_FOREIGN_SEEDER_SCRIPT,
                                   file.string(),
                                   "--piece-length", std::to_string(options.piece_length),
                                   "--delay-ms", std::to_string(options.delay_ms),
                                   "--choke-every-ms", std::to_string(options.choke_every_ms),
                                   "--choke-for-ms", std::to_string(options.choke_for_ms),
                                   "--choke-round-ms", std::to_string(options.choke_round_ms),
                                   "--prompt-interest-ms", std::to_string(options.prompt_interest_ms),
                                   "--far-pulse-ms", std::to_string(options.far_pulse_ms),
                                   "--far-pieces", std::to_string(options.far_pieces),
                                   "--far-spell-ms", std::to_string(options.far_spell_ms),
                                   "--stats", stats_.string()};
  if (options.fast_extension) args.push_back("--fast");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in_pipe[2], out_pipe[2];
  // dup2 leaves close-on-exec off descriptors 0 and 1, so the script inherits no other pipe end; a
  // stray write end of its own input would keep that input from closing.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // If execvp fails the child exits, and the parent, which closes its own copy of the output's
  // write end, reads end of file instead of waiting forever.
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::execvp("python3", argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  // Hashing the file comes first; a 200 MB file takes about a second.
  std::string line;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out_pipe[0]);
  std::istringstream in(line);
  int port = 0;
  in >> port >> hash_;
  // No destructor runs for a constructor that throws, so the child is ended and reaped here.
  if (port <= 0 || hash_.size() != 40) {
    ::close(stdin_fd_);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("foreign seeder did not start: '" + line + "'");
  }
  port_ = static_cast<std::uint16_t>(port);
}

ForeignSeeder::~ForeignSeeder() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the seeder ends when its input closes
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(stats_, ec);
}

// Reads the file afresh on each call; while there is no file yet, the map is empty.
std::map<std::string, long> ForeignSeeder::counters() const {
  std::map<std::string, long> out;
  std::ifstream in(stats_);
  std::string key;
  long value = 0;
  while (in >> key >> value) out[key] = value;
  return out;
}

}  // namespace vorla::torrent::testing
