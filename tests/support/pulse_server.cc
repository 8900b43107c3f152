#include "pulse_server.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace vorla::testing_support {

namespace fs = std::filesystem;

PulseServer::PulseServer() : dir_(fs::temp_directory_path() / ("vorla-pulse-" + std::to_string(::getpid()))) {
  fs::create_directories(dir_);
  process_.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                            "--load=module-null-sink",
                                            "--load=module-native-protocol-unix socket=" +
                                                (dir_ / "native").string() + " auth-anonymous=1"},
                   std::map<std::string, std::string>{{"HOME", dir_.string()}}, dir_ / "pulse.txt");
  for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

PulseServer::~PulseServer() {
  process_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool PulseServer::ready() const { return fs::exists(dir_ / "native"); }

std::string PulseServer::address() const { return "unix:" + (dir_ / "native").string(); }

}  // namespace vorla::testing_support
