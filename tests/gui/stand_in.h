// A stand-in for a program the host starts: the browser for a web page
// (xdg-open found on PATH), or the new executable that an applied update
// put in place of the host's and restarts. The stand-in is a shell script
// that records what it was started with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "host_process.h"
#include "temp_dir.h"
#include "time_factor.h"

namespace vorla::testing_support {

enum class Starter { Browser, Restart };
struct StarterCase {
  const char* name;
  Starter starter;
};

inline void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

inline const StarterCase kStarters[] = {{"BrowserForAPage", Starter::Browser},
                                        {"RestartAfterAnUpdate", Starter::Restart}};

// An executable shell script that runs `body`.
inline void write_script(const std::filesystem::path& script, const std::string& body) {
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// Sets `options` up, with `dir` as scratch, so that the host starts the
// stand-in running `body` where `starter` says.
inline void place_stand_in(Starter starter, const std::filesystem::path& dir, const std::string& body,
                           HostOptions& options) {
  if (starter == Starter::Browser) {
    write_script(dir / "bin" / "xdg-open", body);
    const char* path = std::getenv("PATH");
    options.env["PATH"] = (dir / "bin").string() + ':' + (path ? path : "/usr/bin:/bin");
  } else {
    // Applying writes beside the executable: a copy in a folder of its own.
    std::filesystem::create_directories(dir / "app");
    options.executable = dir / "app" / "vorla";
    std::filesystem::copy_file(host_executable(), options.executable);
  }
}

// Has the host start the stand-in: it opens a page, or it applies an
// update whose new executable is the stand-in, and ends.
inline void start_stand_in(Starter starter, Host& host, const std::string& body) {
  using namespace std::chrono_literals;
  if (starter == Starter::Browser) {
    host.eval_and_log("url", "__WEFT__.core.invoke('open_url', {url: 'https://example.test/'})");
    ASSERT_TRUE(host.wait_for_log("ui: url: {\"ok\":null}")) << host.log();
  } else {
    auto staging = host.dir() / "local" / "app.vorla.desktop" / "update";
    write_script(staging / "files" / "vorla", body);
    std::ofstream(staging / "version") << "0.1.39";
    host.eval_and_log("apply", "__WEFT__.core.invoke('update_apply')");
    ASSERT_EQ(host.wait_exit(30s), 0) << host.log();
  }
}

// Shell lines that run the simple command `command` and move what it wrote
// to `record` once it is all there, so that a reader never sees half of it.
inline std::string record_command(const std::string& command, const std::filesystem::path& record) {
  return command + " > '" + record.string() + ".tmp' 2>&1\nmv '" + record.string() + ".tmp' '" + record.string() +
         "'\n";
}

inline std::optional<std::string> wait_for_file(const std::filesystem::path& file, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + vorla::testing::scaled(timeout);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return vorla::testing::read_file(file);
}

}  // namespace vorla::testing_support
