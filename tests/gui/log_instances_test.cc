// Several hosts started on one data folder: no start moves, cuts or
// replaces the log of a host that still runs, every line of every host
// stays in a file on disk, and each host's feedback report shows its own
// lines as this run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "host_process.h"
#include "temp_dir.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using testing_support::Host;
using testing_support::HostOptions;

// The log file that `pid` has open in `folder`, as the system names it now
// (with " (deleted)" when its name is gone).
std::optional<std::string> open_log_of(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(folder.string() + "/") && target.find(".log") != std::string::npos) return target;
  }
  return std::nullopt;
}

// Everything in the regular files of `folder`, and their names.
std::string all_text_in(const fs::path& folder) {
  std::string out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out += testing::read_file(e.path());
  return out;
}

std::set<std::string> file_names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.insert(e.path().filename().string());
  return out;
}

// One host and the lines it was asked to log.
struct Instance {
  std::string name;
  std::unique_ptr<Host> host;
  std::string log_file{};  // as it was named right after the start
  std::vector<std::string> marks{};

  // A control line that the host logs as "ctl: mark-<name>-<n> -> Err(...)".
  void mark() {
    marks.push_back("mark-" + name + "-" + std::to_string(marks.size() + 1));
    host->send({marks.back()});
    ASSERT_TRUE(host->wait_for_log("ctl: " + marks.back() + " -> ")) << host->log();
  }
};

TEST(LogInstances, ThreeHostsOnOneDataFolderKeepEveryLineAndReportTheirOwnRun) {
  testing::TempDir shared;
  const fs::path folder = shared / "Vorla";
  fs::create_directories(folder);
  testing::write_file(folder / "vorla.log", "[   0.000] the last run\n");
  testing::write_file(folder / "vorla.old.log", "[   0.000] the run before\n");
  testing_support::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  auto start = [&](const std::string& name) {
    Instance i{name, std::make_unique<Host>(HostOptions{.env = {{"LOCALAPPDATA", shared.path().string()}},
                                                        .display = xvfb.display(),
                                                        .log_option = false})};
    EXPECT_TRUE(i.host->wait_for_log("ctl: polling")) << i.host->log();
    i.log_file = open_log_of(i.host->pid(), folder).value_or("none");
    return i;
  };

  std::vector<Instance> hosts;
  hosts.push_back(start("a"));
  ASSERT_NO_FATAL_FAILURE(hosts[0].mark());
  hosts.push_back(start("b"));
  hosts.push_back(start("c"));
  for (auto& i : hosts) ASSERT_NO_FATAL_FAILURE(i.mark());
  ASSERT_NO_FATAL_FAILURE(hosts[0].mark());

  const std::string on_disk = all_text_in(folder);
  for (auto& i : hosts) {
    SCOPED_TRACE(i.name);
    // Still under the name it had at its start, with its first line and
    // every mark: neither renamed nor cut nor replaced.
    EXPECT_EQ(open_log_of(i.host->pid(), folder).value_or("none"), i.log_file);
    std::string own = testing::read_file(i.log_file);
    EXPECT_EQ(own.find("] vorla-shell 0.1.38 Args { "), 9u) << own;
    for (const auto& m : i.marks) {
      EXPECT_NE(own.find("ctl: " + m + " -> "), std::string::npos) << m << " not in " << i.log_file << ":\n" << own;
      EXPECT_NE(on_disk.find("ctl: " + m + " -> "), std::string::npos) << m;
    }
  }

  // The report's "this run" part holds the host's own marks, and only those.
  for (auto& i : hosts) {
    SCOPED_TRACE(i.name);
    i.host->eval_and_log("report", "__WEFT__.core.invoke('feedback_context').then(r => "
                                   "r.log.split('=== this run ===\\n').pop().match(/ctl: mark-[a-z]-[0-9]/g))");
    ASSERT_TRUE(i.host->wait_for_log("ui: report: ")) << i.host->log();
    std::string expected;
    for (const auto& m : i.marks) expected += std::string(expected.empty() ? "" : ",") + "\"ctl: " + m + "\"";
    EXPECT_NE(i.host->log().find("ui: report: {\"ok\":[" + expected + "]}"), std::string::npos) << i.host->log();
  }

  // Once none runs, the next start rotates as with one instance: the log
  // that was "vorla.log" becomes "vorla.old.log", and the two are all.
  for (auto& i : hosts) {
    i.host->send({"js __WEFT__.window.close()"});
    ASSERT_EQ(i.host->wait_exit(), 0) << i.host->log();
  }
  const std::string last = testing::read_file(folder / "vorla.log");
  Instance next = start("d");
  EXPECT_EQ(next.log_file, (folder / "vorla.log").string());
  EXPECT_EQ(testing::read_file(folder / "vorla.old.log"), last);
  EXPECT_EQ(file_names_in(folder), (std::set<std::string>{"vorla.log", "vorla.old.log"}));
}

}  // namespace
}  // namespace vorla
