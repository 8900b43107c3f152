/*
 * Starts the host program as a real process on an X display, sends it commands and reads its log.
 * A Host makes a temporary folder, starts a virtual display unless it is given one, and then
 * starts the process with its folders redirected there. Commands go in through a control file, and
 * results come back as log lines that the waiting methods poll for. Timeouts are scaled by a
 * factor for slow machines. Destruction stops the process first, then removes the folder, and the
 * display goes last.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "time_factor.h"

extern char** environ;

namespace vorla::testing_support {
namespace {

// A file that does not exist yet reads as empty, so callers can poll before the host has written
// anything.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorla-host-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

}  // namespace

// Starts the program with this process's environment plus `env`, where `env` wins for a name in
// both. A failed start does not throw: it leaves pid_ at -1, and wait then returns nothing at
// once.
Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& output, StdStreams streams, const std::filesystem::path& cwd) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // These hold pointers into the strings of env_strings and argv_copy, so neither may change from
  // here until the spawn. Both lists must end in a null pointer.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  // File actions run in the order they are added, so with a `cwd` given, a relative output path is
  // resolved in that folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  switch (streams) {
    case StdStreams::Output:
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      // Standard error shares the open file of standard output, so both end up in one file in the
      // order written.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      break;
    // The child starts without descriptors 0 to 2, so the first files it opens get those numbers.
    case StdStreams::Closed:
      for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
      break;
    case StdStreams::BrokenPipe:
      // Both ends close on exec, and the copies made by dup2 do not, so the child keeps only its
      // standard output and error. With no reader left, its writes fail with EPIPE or raise
      // SIGPIPE.
      if (pipe2(pipe_fds, O_CLOEXEC) == 0) {
        ::close(pipe_fds[0]);  // nobody will ever read
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
      }
      break;
  }
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    // Asks first, so that the process can end in its own way, and kills it only if it is still
    // there after the scaled five seconds. The last wait collects the killed process so that no
    // zombie stays.
    terminate();
    if (!wait(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
}

// Gives the exit code, or 128 plus the signal number as a shell does: a process ended by SIGKILL,
// signal 9, gives 137. Returns nothing if the time runs out, and the process can then be waited
// for again.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // A process can be collected only once, so the result is kept for later calls.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + testing::scaled(timeout);
  while (pid_ > 0) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void Process::terminate() {
  // Once the process is collected, its id may belong to another one, so it must not be signalled
  // any more.
  if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
}

Xvfb::Xvfb() {
  // The server picks a free display number itself and writes it to the pipe
  // once it accepts clients: it takes the number by creating its lock file,
  // which only one server can, where a number chosen here could be taken by
  // another test's server between the choice and the start.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   "1920x1080x24", "-nolisten", "tcp"};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A descriptor duplicated onto itself is inherited without close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
  int err = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
  // This process must give up its write end once the server has its own. Otherwise the read below
  // would not see the end of file when the server exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // The number and a newline; end of file when the server gave up.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + testing::scaled(std::chrono::seconds(30));
  // Reads up to the newline, because the number may arrive in pieces and without its newline could
  // be cut short. The time left is worked out anew for each byte, so the deadline covers the whole
  // read.
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0) break;
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    number += c;
  }
  ::close(fds[0]);
  // The server writes "99" and a newline, and the display becomes ":99". A partial number or a
  // lone newline sets no display.
  if (number.size() > 1 && number.back() == '\n') display_ = ':' + number.substr(0, number.size() - 1);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::filesystem::path host_executable() { return VORLA_HOST_EXE; }

// The process is started last because its folders, its sound configuration and the display must be
// there before it runs.
Host::Host(HostOptions options) : dir_(make_temp_dir()) {
  if (options.display.empty()) {
    xvfb_.emplace();
    display_ = xvfb_->display();
  } else {
    display_ = options.display;
  }
  auto exe = options.executable.empty() ? host_executable() : options.executable;
  std::vector<std::string> argv = {exe.string(), "--ctl", (dir_ / "ctl.txt").string()};
  // With the log option the host writes the log that is read here itself. Without it, its captured
  // output serves as the log.
  log_ = dir_ / (options.log_option ? "host.log" : "output.txt");
  // Goes right after the program name, since the first entry has to stay the program to start.
  if (options.log_option) argv.insert(argv.begin() + 1, {"--log", log_.string()});
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // Every folder the host or a library it loads may write to is the host's
  // own: folder variables of the environment (a desktop session's or a CI
  // runner's) would be shared by all the hosts of the run, with WebKit's
  // storage, the caches and a sound server's runtime files in them.
  std::filesystem::create_directories(dir_ / "run");
  // XDG_RUNTIME_DIR is meant to be open to its owner only, and programs may refuse it otherwise.
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {{"DISPLAY", display_},
                                            {"LOCALAPPDATA", (dir_ / "local").string()},
                                            {"APPDATA", (dir_ / "roaming").string()},
                                            {"HOME", dir_.string()},
                                            {"XDG_CONFIG_HOME", (dir_ / ".config").string()},
                                            {"XDG_CACHE_HOME", (dir_ / ".cache").string()},
                                            {"XDG_DATA_HOME", (dir_ / ".local" / "share").string()},
                                            {"XDG_STATE_HOME", (dir_ / ".local" / "state").string()},
                                            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                            {"TMPDIR", dir_.string()}};
  // No sound device here: a null ALSA device gives libmpv an audio chain.
  std::ofstream(dir_ / ".asoundrc") << "pcm.!default { type null }\n";
  // Applied last, so a test can replace any of the folders above.
  for (auto& [k, v] : options.env) env[k] = v;
  process_.emplace(argv, env, dir_ / "output.txt", options.streams, options.cwd);
}

Host::~Host() {
  // The process must have ended before the folder goes, or it could still be writing there. The
  // display is a member and is closed after this body, so the host does not lose it while shutting
  // down.
  process_.reset();
  std::error_code ec;
  if (!std::getenv("VORLA_KEEP_TEST_DIRS")) std::filesystem::remove_all(dir_, ec);
}

// Waits for the host to take the previous file, since a new one would overwrite commands not read
// yet. When the wait runs out, the new file replaces the old one.
void Host::send(const std::vector<std::string>& lines) {
  auto ctl = dir_ / "ctl.txt";
  const auto taken_by = std::chrono::steady_clock::now() + testing::scaled(std::chrono::seconds(10));
  while (std::filesystem::exists(ctl) && std::chrono::steady_clock::now() < taken_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string text;
  for (auto& l : lines) text += l + "\n";
  // Written under another name and then renamed within the same folder, so the host sees either no
  // control file or a complete one.
  auto tmp = dir_ / "ctl.tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  std::filesystem::rename(tmp, ctl);
}

std::string Host::log() const { return read_all(log_); }

// Searches the whole log, so text from before the call counts as well. Use wait_for_lines with a
// higher count to wait for a repeat.
bool Host::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + testing::scaled(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// `n` is the total since the log began, not the number of new lines. To wait for one more, count
// the lines first and ask for that count plus one.
bool Host::wait_for_lines(const std::string& text, std::size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + testing::scaled(timeout);
  while (log_lines_with(text).size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> Host::log_lines_with(const std::string& text) const {
  std::vector<std::string> out;
  std::istringstream in(log());
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// Starts the expression and returns without waiting. The result comes as a log line: tag "sum"
// with "1+2" gives `sum: {"ok":3}`. Starting inside then() turns an exception thrown at once into
// an `err` result, like a rejected promise. The tag stands in single quotes in the script, so it
// must not contain one.
void Host::eval_and_log(const std::string& tag, const std::string& promise_expression) {
  send({"js Promise.resolve().then(() => " + promise_expression + ").then(v => ({ok: v}), e => ({err: String(e)}))" +
        ".then(r => __WEFT__.core.invoke('ui_log', {line: '" + tag + ": ' + JSON.stringify(r)}))"});
}

// Gives 25 frames a second, so 2 seconds make 50 frames. With yuv420p, libx264 needs an even width
// and height.
bool make_solid_video(const std::filesystem::path& file, const std::string& colour, const std::string& size,
                      int seconds) {
  std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":size=" + size + ":rate=25:duration=" +
                    std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p " + file.string();
  return std::system(cmd.c_str()) == 0;
}

std::optional<Screenshot> take_screenshot(const std::string& display, const std::filesystem::path& scratch) {
  auto ppm = scratch / "screen.ppm";
  std::string cmd = "DISPLAY=" + display + " import -window root -depth 8 " + ppm.string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int w, h, max;
  in >> magic >> w >> h >> max;
  // Reading the number stops before the single whitespace that ends the header. Without skipping
  // it, all colour values would be shifted by one byte.
  in.get();
  if (magic != "P6" || max != 255) return std::nullopt;
  Screenshot s;
  s.width = w;
  s.height = h;
  // Three bytes a pixel, as a maximum of 255 means one byte for each colour. 1920 by 1080 takes
  // 6220800 bytes.
  s.rgb.resize(std::size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
  return s;
}

}  // namespace vorla::testing_support
