// Loopback HTTP servers for the thumbnail and scan tests, bound to
// 127.0.0.1 on a port the system picks:
// - FileServer serves one file with single byte ranges, records each
//   request's head, and can hold every connection at a gate until opened;
//   without ranges it always sends the whole file, so that the source
//   cannot be seeked;
// - SilentServer listens and never answers (its connections complete in
//   the backlog and then hang);
// - PythonHttpServer is Python's own http.server serving a folder: a
//   server that is not ours and sends no byte ranges.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorla::player::testing {

class FileServer {
 public:
  explicit FileServer(std::filesystem::path file, bool gated = false, bool ranges = true);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string url() const;
  // Lets held and later connections through.
  void open_gate();
  // Connections served from now on wait this long before they answer.
  void set_delay(std::chrono::milliseconds delay);
  std::vector<std::string> requests() const;
  // Connections accepted so far (held ones included).
  std::size_t connections() const;

 private:
  void accept_loop();
  void serve(int fd);
  std::filesystem::path file_;
  bool ranges_ = true;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable gate_cv_;
  bool gated_ = false;
  std::chrono::milliseconds delay_{0};
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

class PythonHttpServer {
 public:
  explicit PythonHttpServer(const std::filesystem::path& folder);
  ~PythonHttpServer();
  PythonHttpServer(const PythonHttpServer&) = delete;
  PythonHttpServer& operator=(const PythonHttpServer&) = delete;
  std::string url(const std::string& name) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vorla::player::testing
