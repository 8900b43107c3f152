// A streaming server in a process of its own, with a lowered open-file
// limit, for tests that flood it from outside. Serves two files of 1000
// bytes: file 0 of hash "a"*40 at once, file 0 of hash "b"*40 never (its
// reads wait for pieces until cancelled).
//
//   server_child NOFILE MAX_CONNECTIONS IDLE_MS
//
// Prints "port N" once listening. Then, for each line "stats" on standard
// input: "connections C waiting W cancelled K". Ends at the end of input.
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "torrent/stream_server.h"

namespace {

using namespace vorla;
using namespace vorla::torrent;

std::atomic<int> waiting{0};
std::atomic<int> cancelled{0};

class MemoryStream final : public ByteStream {
 public:
  std::uint64_t length() const override { return 1000; }
  ErrorOr<void> seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  ErrorOr<std::size_t> read(char* buffer, std::size_t size) override {
    std::size_t n = std::min<std::size_t>(size, 1000 - pos_);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (pos_ + i) % 26);
    pos_ += n;
    return n;
  }

 private:
  std::size_t pos_ = 0;
};

class NeverStream final : public ByteStream {
 public:
  NeverStream() { ++waiting; }
  ~NeverStream() override { --waiting; }
  std::uint64_t length() const override { return 1000; }
  ErrorOr<void> seek(std::uint64_t) override { return {}; }
  ErrorOr<std::size_t> read(char*, std::size_t) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return cancelled_; });
    ++cancelled;
    return fail("the read was cancelled");
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

class Source final : public StreamSource {
 public:
  Answer open_stream(const std::string& hash, std::uint64_t idx) override {
    if (hash == std::string(40, 'a') && idx == 0) return std::make_unique<MemoryStream>();
    if (hash == std::string(40, 'b') && idx == 0) return std::make_unique<NeverStream>();
    return NotFound{};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(std::atoll(argv[1]));
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  StreamServerLimits limits;
  limits.max_connections = static_cast<std::size_t>(std::atoll(argv[2]));
  limits.idle_timeout = std::chrono::milliseconds(std::atoll(argv[3]));
  auto source = std::make_shared<Source>();
  StreamServer server(std::string(32, 'T'), source, limits);
  if (!server.bind() || !server.read_addr()) return 4;
  server.start();
  std::string addr = *server.addr();
  std::cout << "port " << addr.substr(addr.find(':') + 1) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stats")
      std::cout << "connections " << server.connection_count() << " waiting " << waiting.load() << " cancelled "
                << cancelled.load() << std::endl;
  }
  server.stop();
  return 0;
}
