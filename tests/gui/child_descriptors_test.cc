// Programs the host starts, the browser for a web page and the new
// executable after an update, hold only standard input, output and error:
// never the torrent engine's listening sockets or the file it downloads
// into, which would otherwise stay bound and allocated until that program
// ends. Everything runs in a network of the test's own, since a host's
// BitTorrent session also looks for peers beyond the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "stand_in.h"
#include "optional_capability.h"
#include "private_network.h"
#include "support/seeder.h"
#include "support/tracker.h"
#include "temp_dir.h"
#include "time_factor.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Host;
using testing_support::HostOptions;

// "<fd> -> <target>" of every descriptor of process `pid`.
std::string descriptors_of(pid_t pid) {
  std::string out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    out += e.path().filename().string() + " -> " + fs::read_symlink(e.path(), ec).string() + "\n";
  return out;
}

// The lines of an `ls -l /proc/self/fd/` listing for descriptors above 2,
// leaving out the folder that `ls` itself opened to list them.
std::vector<std::string> beyond_standard(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto fd_start = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(fd_start, arrow - fd_start));
    const std::string target = line.substr(arrow + 4);
    const bool own_listing = target.starts_with("/proc/") && target.ends_with("/fd");
    if (fd > 2 && !own_listing) out.push_back(line);
  }
  return out;
}

class ChildDescriptors : public ::testing::TestWithParam<testing_support::StarterCase> {};

TEST_P(ChildDescriptors, AProgramStartedWhileATorrentDownloadsHoldsOnlyTheStandardOnes) {
  const auto& c = GetParam();
  testing_support::PrivateNetwork network;
  if (!network.entered()) SKIP_FOR_OPTIONAL_CAPABILITY() << "no network of the test's own: " << network.error();

  vorla::testing::TempDir dir;
  const fs::path data = dir / "seed" / "data.bin";
  fs::create_directories(data.parent_path());
  torrent::testing::write_pattern_file(data, 16 * 1000 * 1000, 5);
  // Slow enough that the download is still running when the program starts.
  torrent::testing::Seeder seeder(512 * 1024);
  const std::string hash = seeder.seed(data, 64 * 1024);
  torrent::testing::Tracker tracker({seeder.port()});
  const std::string magnet = "magnet:?xt=urn:btih:" + hash + "&tr=" + tracker.announce_url();

  const fs::path listing = dir / "descriptors.txt";
  // The descriptors the stand-in was started with, as its own `ls` sees them.
  const std::string stand_in = testing_support::record_command("ls -l /proc/self/fd/", listing);
  HostOptions options;
  testing_support::place_stand_in(c.starter, dir.path(), stand_in, options);
  Host host(options);

  host.eval_and_log("open", "__WEFT__.core.invoke('torrent_open', {magnet: '" + magnet + "'})");
  ASSERT_TRUE(host.wait_for_log("ui: open: ", 120s)) << host.log();
  ASSERT_NE(host.log().find("ui: open: {\"ok\""), std::string::npos) << host.log();
  auto engine = host.log_lines_with("torrent: starting engine, cache ");
  ASSERT_EQ(engine.size(), 1u) << host.log();
  const std::string download = engine[0].substr(engine[0].find("cache ") + 6) + '/' + hash + "/data.bin";

  // The fault needs something to leak: the host holds the file it
  // downloads into.
  std::string held;
  const auto deadline = std::chrono::steady_clock::now() + vorla::testing::scaled(60s);
  while ((held = descriptors_of(host.pid())).find(" -> " + download) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(held.find(" -> " + download), std::string::npos) << "the host does not hold " << download << ":\n" << held;

  testing_support::start_stand_in(c.starter, host, stand_in);
  if (HasFatalFailure()) return;

  auto seen = testing_support::wait_for_file(listing, 30s);
  ASSERT_TRUE(seen) << "the stand-in never ran\n" << host.log();
  EXPECT_TRUE(beyond_standard(*seen).empty())
      << "the started program holds:\n" << *seen << "while the host held:\n" << held;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildDescriptors, ::testing::ValuesIn(testing_support::kStarters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla
