// Two hosts of one user at once: both stream torrents into the same local
// data folder, and neither may take the other's downloads. Everything runs
// in a network of the test's own, since a host's BitTorrent session also
// looks for peers beyond the machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "host_process.h"
#include "optional_capability.h"
#include "private_network.h"
#include "support/http_client.h"
#include "support/seeder.h"
#include "support/tracker.h"
#include "temp_dir.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Host;
using testing_support::HostOptions;
using torrent::testing::http_request;

// Opens the magnet in the host's page; the reply of torrent_open.
nlohmann::json open_in(Host& host, const std::string& magnet) {
  host.eval_and_log("open", "__WEFT__.core.invoke('torrent_open', {magnet: '" + magnet + "'})");
  if (!host.wait_for_log("ui: open: ", 120s)) return nullptr;
  auto line = host.log_lines_with("ui: open: ").at(0);
  return nlohmann::json::parse(line.substr(line.find("ui: open: ") + 10));
}

// The folder the host's engine downloads into, as its log names it.
std::optional<fs::path> cache_of(const Host& host) {
  auto lines = host.log_lines_with("torrent: starting engine, cache ");
  if (lines.size() != 1) return std::nullopt;
  const std::string marker = "cache ";
  return fs::path(lines[0].substr(lines[0].find(marker) + marker.size()));
}

TEST(TwoInstances, ASecondHostLeavesTheFirstOnesStreamWhole) {
  testing_support::PrivateNetwork network;
  if (!network.entered()) SKIP_FOR_OPTIONAL_CAPABILITY() << "no network of the test's own: " << network.error();

  vorla::testing::TempDir dir;
  const fs::path data = dir / "seed" / "data.bin";
  fs::create_directories(data.parent_path());
  torrent::testing::write_pattern_file(data, 6 * 1000 * 1000 + 321, 11);
  const std::string source = torrent::testing::read_file(data);
  torrent::testing::Seeder seeder;
  const std::string hash = seeder.seed(data, 64 * 1024);
  torrent::testing::Tracker tracker({seeder.port()});
  const std::string magnet = "magnet:?xt=urn:btih:" + hash + "&tr=" + tracker.announce_url();
  const std::map<std::string, std::string> shared_data = {{"LOCALAPPDATA", (dir / "local").string()}};

  Host first(HostOptions{.env = shared_data});
  auto streamed = open_in(first, magnet);
  ASSERT_TRUE(streamed.contains("ok")) << streamed.dump() << first.log();
  const std::string url = streamed["ok"]["url"];
  ASSERT_TRUE(http_request(url).body == source);
  auto first_cache = cache_of(first);
  ASSERT_TRUE(first_cache) << first.log();

  {
    Host second(HostOptions{.env = shared_data, .display = first.display()});
    auto again = open_in(second, magnet);
    ASSERT_TRUE(again.contains("ok")) << again.dump() << second.log();
    auto second_cache = cache_of(second);
    ASSERT_TRUE(second_cache) << second.log();
    EXPECT_NE(*second_cache, *first_cache);
    ASSERT_TRUE(second.wait_for_log("ctl: polling"));
    second.send({"js __WEFT__.window.close()"});
    ASSERT_EQ(second.wait_exit(60s), 0) << second.log();
    // Its own downloads went with it.
    EXPECT_FALSE(fs::exists(*second_cache));
  }

  // Read anew: every request opens the downloaded file again.
  auto after = http_request(url);
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body == source) << "got " << after.body.size() << " of " << source.size() << " bytes";
  EXPECT_TRUE(fs::exists(*first_cache / hash / "data.bin"));
}

}  // namespace
}  // namespace vorla
