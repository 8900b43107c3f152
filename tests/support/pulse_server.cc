#include "pulse_server.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace vorla::testing_support {

namespace fs = std::filesystem;

namespace {

// A fresh folder: one named after the process could hold the socket of an
// earlier server, which ready() would take for this one's.
fs::path make_dir() {
  std::string name = (fs::temp_directory_path() / "vorla-pulse-XXXXXX").string();
  if (!::mkdtemp(name.data())) return {};
  return name;
}

}  // namespace

PulseServer::PulseServer() : dir_(make_dir()) {
  if (dir_.empty()) return;
  // The server keeps its pid file in its runtime folder and refuses to start
  // beside another server's: the folder of the environment
  // (XDG_RUNTIME_DIR), shared by every test of the run, would let only one
  // test's server start.
  process_.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                            "--load=module-null-sink",
                                            "--load=module-native-protocol-unix socket=" +
                                                (dir_ / "native").string() + " auth-anonymous=1"},
                   std::map<std::string, std::string>{{"HOME", dir_.string()}, {"XDG_RUNTIME_DIR", dir_.string()}},
                   dir_ / "pulse.txt");
  for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

PulseServer::~PulseServer() {
  process_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool PulseServer::ready() const { return !dir_.empty() && fs::exists(dir_ / "native"); }

std::string PulseServer::address() const { return "unix:" + (dir_ / "native").string(); }

}  // namespace vorla::testing_support
