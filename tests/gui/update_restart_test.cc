// An applied update replaces the files beside the executable, restarts the
// host with the same arguments, and the new start sweeps the ".old" files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "host_process.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HostOptions;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Update, ApplyRestartsWithTheSameArgumentsAndTheNextStartSweeps) {
  namespace fs = std::filesystem;
  // The host runs from a folder of its own, since apply writes beside it.
  auto work = fs::temp_directory_path() / ("vorla-update-e2e-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "bin");
  fs::copy_file(testing_support::host_executable(), work / "bin" / "vorla");
  std::ofstream(work / "bin" / "notes.txt") << "old";

  Host host(HostOptions{{"--zoom", "2"}, {}, {}, work / "bin" / "vorla"});
  auto staging = host.dir() / "local" / "app.vorla.desktop" / "update";
  fs::create_directories(staging / "files");
  std::ofstream(staging / "files" / "notes.txt") << "new";
  std::ofstream(staging / "version") << "0.1.39";

  host.eval_and_log("apply", "__WEFT__.core.invoke('update_apply')");
  // The first process ends with 0 and the new one truncates the same log.
  auto code = host.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code) << host.log();
  EXPECT_EQ(*code, 0);
  bool restarted = false;
  for (int i = 0; i < 200 && !restarted; ++i) {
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
  fs::remove_all(work);
}

}  // namespace
}  // namespace vorla
