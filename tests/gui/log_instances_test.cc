// Several hosts started on one data folder: no start moves, cuts or
// replaces the log of a host that still runs, every line of every host
// stays in a file on disk while it runs, each host's feedback report shows
// its own lines as this run, and the next start with none running keeps
// the log of the host that ended last as the previous run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <regex>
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

  // The window closed: an orderly end.
  void close() {
    host->send({"js __WEFT__.window.close()"});
    ASSERT_EQ(host->wait_exit(), 0) << host->log();
  }

  // Killed, as a crash ends a run: nothing of its own end runs.
  void crash() {
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    ASSERT_EQ(host->wait_exit(), 128 + SIGKILL) << host->log();
  }

  // The marks that the part of its feedback report before "=== this run ==="
  // holds, as the page received it, or "none" without a previous run.
  std::string reported_previous_marks() {
    host->eval_and_log("previous", "__WEFT__.core.invoke('feedback_context').then(r => "
                                   "r.log.includes('=== previous run ===\\n') ? "
                                   "(r.log.split('=== this run ===\\n')[0].match(/ctl: mark-[a-z]+-[0-9]+ -> /g) || [])"
                                   ".map(m => m.slice(5, -4)).join() "
                                   ": 'none')");
    const std::string tag = "ui: previous: {\"ok\":\"";
    if (!host->wait_for_log(tag)) return "no report: " + host->log();
    std::string log = host->log();
    std::size_t from = log.find(tag) + tag.size();
    return log.substr(from, log.find('"', from) - from);
  }
};

// The marks in a log's text, in their order, joined by commas.
std::string marks_in(const std::string& text) {
  static const std::regex mark("ctl: (mark-[a-z]+-[0-9]+) -> ");
  std::string out;
  for (std::sregex_iterator it(text.begin(), text.end(), mark), end; it != end; ++it) {
    if (!out.empty()) out += ',';
    out += (*it)[1].str();
  }
  return out;
}

std::string joined(const std::vector<std::string>& marks) {
  std::string out;
  for (const auto& m : marks) {
    if (!out.empty()) out += ',';
    out += m;
  }
  return out;
}

// Hosts on one data folder of their own. Each has a display of its own:
// an X server whose last client left resets, and may drop a host that
// connects meanwhile.
struct SharedDataFolder {
  testing::TempDir shared;
  fs::path folder = shared / "Vorla";

  SharedDataFolder() { fs::create_directories(folder); }

  // A host that logs to the data folder, or to `log` (--log) when given.
  Instance start(const std::string& name, const std::optional<fs::path>& log = std::nullopt) {
    HostOptions options{.env = {{"LOCALAPPDATA", shared.path().string()}}, .log_option = false};
    if (log) options.args = {"--log", log->string()};
    Instance i{name, std::make_unique<Host>(options)};
    EXPECT_TRUE(i.host->wait_for_log("ctl: polling")) << i.host->log();
    i.log_file = open_log_of(i.host->pid(), folder).value_or("none");
    return i;
  }
};

TEST(LogInstances, ThreeHostsOnOneDataFolderKeepEveryLineAndReportTheirOwnRun) {
  testing::TempDir shared;
  const fs::path folder = shared / "Vorla";
  fs::create_directories(folder);
  testing::write_file(folder / "vorla.log", "[   0.000] the last run\n");
  testing::write_file(folder / "vorla.old.log", "[   0.000] the run before\n");
  // Each host on a display of its own (see SharedDataFolder).
  auto start = [&](const std::string& name) {
    Instance i{name, std::make_unique<Host>(HostOptions{.env = {{"LOCALAPPDATA", shared.path().string()}},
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

enum class End { Close, Crash };

struct EndStep {
  std::size_t host;  // 0 for the first host started, which logs to "vorla.log"
  End how;
};

struct EndOrderCase {
  const char* name;
  std::size_t hosts;
  std::vector<EndStep> ends;  // every host, in the order they end
};

class LogEndOrder : public ::testing::TestWithParam<EndOrderCase> {};

// Whichever file it wrote and however it ended, the host that ended last
// is the previous run of the next start, and the only one left.
TEST_P(LogEndOrder, TheNextStartKeepsTheLogOfTheHostThatEndedLast) {
  SharedDataFolder data;
  std::vector<Instance> hosts;
  for (std::size_t n = 0; n < GetParam().hosts; ++n) {
    hosts.push_back(data.start(std::string(1, static_cast<char>('a' + n))));
    ASSERT_NO_FATAL_FAILURE(hosts.back().mark());
  }
  for (const auto& step : GetParam().ends) {
    auto& host = hosts.at(step.host);
    if (step.how == End::Close) ASSERT_NO_FATAL_FAILURE(host.close());
    else ASSERT_NO_FATAL_FAILURE(host.crash());
  }
  const Instance& last = hosts.at(GetParam().ends.back().host);

  Instance next = data.start("next");
  EXPECT_EQ(next.log_file, (data.folder / "vorla.log").string());
  EXPECT_EQ(marks_in(testing::read_file(data.folder / "vorla.old.log")), joined(last.marks));
  EXPECT_EQ(file_names_in(data.folder), (std::set<std::string>{"vorla.log", "vorla.old.log"}));
  EXPECT_EQ(next.reported_previous_marks(), joined(last.marks));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LogEndOrder,
    ::testing::Values(
        EndOrderCase{"FirstStartedClosesLast", 2, {{1, End::Close}, {0, End::Close}}},
        EndOrderCase{"SecondStartedClosesLast", 2, {{0, End::Close}, {1, End::Close}}},
        EndOrderCase{"SecondStartedCrashesLast", 2, {{0, End::Close}, {1, End::Crash}}},
        EndOrderCase{"FirstStartedCrashesThenTheSecondCloses", 2, {{0, End::Crash}, {1, End::Close}}},
        EndOrderCase{"MiddleOneClosesLastAfterACrash", 3, {{0, End::Close}, {2, End::Crash}, {1, End::Close}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NamedLogCase {
  const char* name;
  bool named_ends_last;
};

class LogNamedInTheDataFolder : public ::testing::TestWithParam<NamedLogCase> {};

// --log naming the data folder's own "vorla.log" while a plain host holds
// it: the named host logs to a file of its own there, which later starts
// never remove; runs named with --log are nobody's previous run.
TEST_P(LogNamedInTheDataFolder, KeepsItsOwnFileThroughLaterStarts) {
  SharedDataFolder data;
  Instance plain = data.start("plain");
  ASSERT_NO_FATAL_FAILURE(plain.mark());
  Instance named = data.start("named", data.folder / "vorla.log");
  ASSERT_NO_FATAL_FAILURE(named.mark());
  ASSERT_EQ(fs::path(named.log_file).parent_path(), data.folder) << named.log_file;
  ASSERT_NE(named.log_file, (data.folder / "vorla.log").string());
  if (GetParam().named_ends_last) {
    ASSERT_NO_FATAL_FAILURE(plain.close());
    ASSERT_NO_FATAL_FAILURE(named.close());
  } else {
    ASSERT_NO_FATAL_FAILURE(named.close());
    ASSERT_NO_FATAL_FAILURE(plain.close());
  }

  for (const char* later : {"next", "after-next"}) {
    SCOPED_TRACE(later);
    Instance next = data.start(later);
    EXPECT_EQ(next.log_file, (data.folder / "vorla.log").string());
    EXPECT_TRUE(fs::exists(named.log_file)) << named.log_file;
    EXPECT_EQ(marks_in(testing::read_file(named.log_file)), joined(named.marks));
    ASSERT_NO_FATAL_FAILURE(next.close());
  }
  EXPECT_EQ(file_names_in(data.folder),
            (std::set<std::string>{"vorla.log", "vorla.old.log", fs::path(named.log_file).filename().string()}));
}

INSTANTIATE_TEST_SUITE_P(Ends, LogNamedInTheDataFolder,
                         ::testing::Values(NamedLogCase{"NamedEndsFirst", false}, NamedLogCase{"NamedEndsLast", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla
