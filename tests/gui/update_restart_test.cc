// An applied update replaces the files beside the executable, restarts the
// host with the same arguments, and the new start sweeps the ".old" files.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "host_process.h"
#include "temp_dir.h"
#include "time_factor.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HostOptions;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The processes running `exe`.
std::vector<pid_t> running(const std::filesystem::path& exe) {
  std::vector<pid_t> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// The sockets a process holds beyond the standard descriptors ("socket:[inode]").
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::stoi(e.path().filename().string()) <= 2) continue;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:")) out.insert(target);
  }
  return out;
}

// A copy of the host in `work`/bin: applying writes beside the executable.
std::filesystem::path copy_host_into(const vorla::testing::TempDir& work) {
  std::filesystem::create_directories(work / "bin");
  const std::filesystem::path exe = work / "bin" / "vorla";
  std::filesystem::copy_file(testing_support::host_executable(), exe);
  return exe;
}

// An update to 0.1.39 staged where `host` looks for one, with no files yet;
// returns its folder.
std::filesystem::path stage_update(const Host& host) {
  auto staging = host.dir() / "local" / "app.vorla.desktop" / "update";
  std::filesystem::create_directories(staging / "files");
  std::ofstream(staging / "version") << "0.1.39";
  return staging;
}

// The restarted host starts with the standard descriptors only: none of
// the old process's sockets, its own or inherited, stays open (and bound)
// in the new one.
TEST(Update, TheRestartedHostHoldsNoneOfTheOldOnesSockets) {
  namespace fs = std::filesystem;
  vorla::testing::TempDir work;
  const fs::path exe = copy_host_into(work);

  // A listening socket without close-on-exec that the host inherits from
  // whoever started it, as a shell or launcher may hand down.
  const int inherited = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(inherited, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(inherited, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(inherited, 4), 0);
  const std::string inherited_link = fs::read_symlink("/proc/self/fd/" + std::to_string(inherited)).string();

  Host host(HostOptions{{}, {}, {}, exe});
  ::close(inherited);
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  auto old = running(exe);
  ASSERT_EQ(old.size(), 1u);
  const std::set<std::string> old_sockets = sockets_of(old[0]);
  ASSERT_TRUE(old_sockets.contains(inherited_link)) << "the old host did not inherit the test's socket";

  stage_update(host);
  host.eval_and_log("apply", "__WEFT__.core.invoke('update_apply')");
  auto code = host.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code) << host.log();

  std::vector<pid_t> now;
  for (int i = 0; i < 400 && now.empty(); ++i) {
    now = running(exe);
    if (now.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(now.size(), 1u) << host.log();
  ASSERT_NE(now[0], old[0]);
  for (const auto& link : sockets_of(now[0])) EXPECT_FALSE(old_sockets.contains(link)) << link;

  // The new process truncates the log at its start.
  for (int i = 0; i < 200; ++i) {
    const std::string log = host.log();
    if (log.find("ctl: polling") != std::string::npos && log.find("update: applied") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  host.send({"js __WEFT__.window.close()"});
  for (int i = 0; i < 200 && !running(exe).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(Update, ApplyRestartsWithTheSameArgumentsAndTheNextStartSweeps) {
  namespace fs = std::filesystem;
  // The host runs from a folder of its own, since apply writes beside it.
  vorla::testing::TempDir work;
  copy_host_into(work);
  std::ofstream(work / "bin" / "notes.txt") << "old";

  Host host(HostOptions{{"--zoom", "2"}, {}, {}, work / "bin" / "vorla"});
  auto staging = stage_update(host);
  std::ofstream(staging / "files" / "notes.txt") << "new";

  host.eval_and_log("apply", "__WEFT__.core.invoke('update_apply')");
  // The first process ends with 0 and the new one truncates the same log.
  auto code = host.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
  bool restarted = false;
  const auto started_by = std::chrono::steady_clock::now() + vorla::testing::scaled(std::chrono::seconds(10));
  while (!restarted && std::chrono::steady_clock::now() < started_by) {
    std::string log = host.log();
    restarted = log.find("ctl: polling") != std::string::npos && log.find("update: applied") == std::string::npos;
    if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(restarted) << host.log();
  EXPECT_NE(host.log().find("zoom: Some(2.0)"), std::string::npos) << host.log();
  EXPECT_EQ(read(work / "bin" / "notes.txt"), "new");
  EXPECT_FALSE(fs::exists(work / "bin" / "notes.txt.old"));
  EXPECT_FALSE(fs::exists(staging));

  // The restarted host is not ours to wait for: close its window.
  host.send({"js __WEFT__.window.close()"});
  for (int i = 0; i < 200 && fs::exists(host.dir() / "ctl.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// A host that logs to its data folder lets go of its log before it starts
// the new process, which takes that log over as its previous run.
TEST(Update, TheRestartedHostKeepsTheRunBeforeItAsThePreviousRun) {
  namespace fs = std::filesystem;
  vorla::testing::TempDir work;
  const fs::path exe = copy_host_into(work);

  Host host(HostOptions{.executable = exe, .log_option = false});
  ASSERT_TRUE(host.wait_for_log("ctl: polling")) << host.log();
  const fs::path folder = host.dir() / "local" / "Vorla";
  stage_update(host);
  host.eval_and_log("apply", "__WEFT__.core.invoke('update_apply')");
  auto code = host.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code) << host.log();

  bool restarted = false;
  const auto started_by = std::chrono::steady_clock::now() + vorla::testing::scaled(std::chrono::seconds(10));
  while (!restarted && std::chrono::steady_clock::now() < started_by) {
    const std::string log = read(folder / "vorla.log");
    restarted = log.find("ctl: polling") != std::string::npos && log.find("update: applied") == std::string::npos;
    if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(restarted) << host.log();
  EXPECT_NE(read(folder / "vorla.old.log").find("update: applied, restarting"), std::string::npos);
  std::set<std::string> logs;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) logs.insert(e.path().filename().string());
  EXPECT_EQ(logs, (std::set<std::string>{"vorla.log", "vorla.old.log"}));

  // The restarted host is not ours to wait for: close its window.
  host.send({"js __WEFT__.window.close()"});
  for (int i = 0; i < 200 && !running(exe).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace vorla
