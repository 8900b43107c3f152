// The streaming server against clients that are not ours, in a process of
// its own with a lowered open-file limit (server_child): idle connections,
// clients that hang up while their body waits for pieces, floods past the
// connection cap and past the descriptor limit. What the server holds is
// read from outside, from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace vorla::torrent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::connect_loopback;
using testing::http_raw;

const std::string kToken(32, 'T');
const std::string kReady = "/" + kToken + "/" + std::string(40, 'a') + "/0/film.mkv";
// Requests for this path are expected to wait for pieces without end, which keeps their connection
// busy instead of idle.
const std::string kNever = "/" + kToken + "/" + std::string(40, 'b') + "/0/film.mkv";

// Checks every 20 ms until the limit, then once more, so a change during the last sleep still
// counts. The limit is only looked at between checks: a condition that blocks can overrun it.
template <typename F>
bool eventually(F condition, std::chrono::seconds limit = 60s) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Used on /proc directories, where a descriptor or thread is one entry. Names starting with a dot
// are skipped, which drops . and .. from the count; a directory that can't be opened counts as 0.
std::size_t count_entries(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

struct Stats {
  // A failed or unparsed answer leaves -1, which can't be mistaken for the 0 the tests wait for.
  int connections = -1, waiting = -1, cancelled = -1;
};

// Starts the server in a child process and talks to it in lines: the child first prints its port,
// then answers a stats request on stdin with one line on stdout. An answer is matched to its
// request only by order.
class ServerChild {
 public:
  ServerChild(int nofile, int max_connections, int idle_ms) {
    int in[2], out[2];
    // dup2 clears close-on-exec on its copies, so of these pipes only descriptors 0 and 1 survive
    // execl. A leaked pipe end would count against the child's low limit and could hide an end of
    // stream.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string a = std::to_string(nofile), b = std::to_string(max_connections), c = std::to_string(idle_ms);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(SERVER_CHILD, SERVER_CHILD, a.c_str(), b.c_str(), c.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
    // Blocks until the child reports its port. If execl fails, the child exits with 127, the pipe
    // ends, the line is empty and port_ stays 0, which each test checks first.
    std::string line = read_line();
    if (line.starts_with("port ")) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  ~ServerChild() {
    ::close(to_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    if (from_) ::fclose(from_);
  }

  std::uint16_t port() const { return port_; }
  Stats stats() {
    Stats s;
    if (::write(to_, "stats\n", 6) != 6) return s;
    std::sscanf(read_line().c_str(), "connections %d waiting %d cancelled %d", &s.connections, &s.waiting,
                &s.cancelled);
    return s;
  }
  std::size_t descriptors() const { return count_entries("/proc/" + std::to_string(pid_) + "/fd"); }
  std::size_t threads() const { return count_entries("/proc/" + std::to_string(pid_) + "/task"); }
  // CPU time the accepting thread has used so far.
  double server_thread_cpu() const {
    std::string task = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = ::opendir(task.c_str());
    if (!d) return -1;
    double seconds = -1;
    while (dirent* e = ::readdir(d)) {
      std::string dir = task + "/" + e->d_name;
      std::string comm;
      std::getline(std::ifstream(dir + "/comm"), comm);
      if (comm != "stream-server") continue;
      std::string stat;
      std::getline(std::ifstream(dir + "/stat"), stat);
      // The second field is the thread name in parentheses, which may itself hold spaces or
      // parentheses. Counting starts after the last one: + 2 steps over it and the space, to the
      // state field.
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      std::string skip;
      for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
      long utime = 0, stime = 0;
      fields >> utime >> stime;
      // The kernel counts in clock ticks: with 100 ticks a second, utime 30 and stime 20 make 0.5
      // seconds.
      seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    ::closedir(d);
    return seconds;
  }

 private:
  std::string read_line() {
    char buf[256];
    if (!from_ || !std::fgets(buf, sizeof buf, from_)) return "";
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  std::uint16_t port_ = 0;
};

std::string get(const std::string& path, bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Connected sockets, closed at the end of the test.
struct Clients {
  std::vector<int> fds;
  ~Clients() { close_all(); }
  // Returns -1 and keeps nothing when the connection fails. MSG_NOSIGNAL turns a send to a closed
  // connection into an error instead of a SIGPIPE that would end the test process.
  int open(std::uint16_t port, const std::string& request = "") {
    int fd = connect_loopback(port);
    if (fd >= 0 && !request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  // Without waiting for the server to accept.
  void open_nonblocking(std::uint16_t port) {
    // Once the listen queue is full, a blocking connect could hang here. Its result is not looked
    // at: a connection still in progress is part of the flood too.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  void close_all() {
    for (int fd : fds) ::close(fd);
    // The destructor calls this again; without clear() it would close numbers that may belong to
    // other descriptors by then.
    fds.clear();
  }
};

// True when the server closed the connection (end of stream or reset).
bool closed_by_server(int fd) {
  // A server that keeps the connection open makes recv fail with EAGAIN after 60 s, which gives
  // false instead of a hang.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

TEST(StreamServerLimits, IdleConnectionsCloseAfterTheTimeout) {
  // The 21 connections stay below the cap of 64, so the 300 ms idle timeout is what has to close
  // them.
  ServerChild child(256, 64, 300);
  ASSERT_NE(child.port(), 0);
  Clients clients;
  for (int i = 0; i < 20; ++i) ASSERT_GE(clients.open(child.port()), 0);
  // One that was served and kept alive.
  int kept = clients.open(child.port(), "HEAD " + kReady + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_GE(kept, 0);
  for (int fd : clients.fds) EXPECT_TRUE(closed_by_server(fd));
  EXPECT_TRUE(eventually([&] { return child.stats().connections == 0; }));
}

TEST(StreamServerLimits, PastTheCapIdleConnectionsMakeRoomAndBusyOnesGet503) {
  // With a cap of 4 and an idle timeout of a minute, room for the request after 200 idle
  // connections has to come from the cap, not from the timeout.
  ServerChild child(256, 4, 60'000);
  ASSERT_NE(child.port(), 0);
  std::size_t threads_before = child.threads();
  Clients idle;
  for (int i = 0; i < 200; ++i) ASSERT_GE(idle.open(child.port()), 0);
  auto served = http_raw(child.port(), get(kReady));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), 1000u);
  EXPECT_LE(child.stats().connections, 4);
  // Threads follow the connections served, not the connections made.
  EXPECT_LT(child.threads(), threads_before + 50);
  idle.close_all();
  ASSERT_TRUE(eventually([&] { return child.stats().connections == 0; }));

  // Every connection waits for pieces: nothing can make room.
  Clients busy;
  for (int i = 0; i < 4; ++i) ASSERT_GE(busy.open(child.port(), get(kNever)), 0);
  // All four must be waiting before the next request: one that still counted as idle could be
  // dropped to make room, and the answer would be 200.
  ASSERT_TRUE(eventually([&] { return child.stats().waiting == 4; }));
  auto refused = http_raw(child.port(), get(kReady));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "too many connections");
  busy.close_all();
  EXPECT_TRUE(eventually([&] { return child.stats().connections == 0; }));
  EXPECT_EQ(http_raw(child.port(), get(kReady)).status, 200);
}

TEST(StreamServerLimits, ClientsThatHangUpWhileTheirBodyWaitsFreeTaskAndSocket) {
  ServerChild child(256, 64, 60'000);
  ASSERT_NE(child.port(), 0);
  std::size_t fds_before = child.descriptors();
  std::size_t threads_before = child.threads();
  Clients clients;
  for (int i = 0; i < 50; ++i) ASSERT_GE(clients.open(child.port(), get(kNever)), 0);
  // Hanging up earlier could hit requests that do not wait yet, and the cancelled count below
  // would miss them.
  ASSERT_TRUE(eventually([&] { return child.stats().waiting == 50; }));
  EXPECT_GE(child.descriptors(), fds_before + 50);
  clients.close_all();
  EXPECT_TRUE(eventually([&] {
    Stats s = child.stats();
    return s.waiting == 0 && s.connections == 0;
  }));
  EXPECT_EQ(child.stats().cancelled, 50);
  EXPECT_TRUE(eventually([&] { return child.descriptors() <= fds_before; }));
  // Idle pool threads end by themselves after a while.
  EXPECT_TRUE(eventually([&] { return child.threads() <= threads_before + 1; }, 90s));
}

struct FloodCase {
  const char* name;
  std::string request;  // what each flooding client sends; empty: nothing
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class DescriptorLimit : public ::testing::TestWithParam<FloodCase> {};

TEST_P(DescriptorLimit, TheServerBacksOffAndAnswersOnceItCan) {
  // 40 descriptors: far fewer than the flood, far more than the cap needs.
  ServerChild child(40, 1000, 60'000);
  ASSERT_NE(child.port(), 0);
  Clients flood;
  for (int i = 0; i < 60; ++i) flood.open(child.port(), GetParam().request);
  for (int i = 0; i < 300; ++i) flood.open_nonblocking(child.port());
  // Close to the limit of 40 is enough: the flood of 360 connections keeps more waiting to be
  // accepted.
  ASSERT_TRUE(eventually([&] { return child.descriptors() >= 38; }));
  std::this_thread::sleep_for(500ms);
  // Refused accepts are retried after a pause, not at once.
  double cpu_before = child.server_thread_cpu();
  auto wall_before = Clock::now();
  std::this_thread::sleep_for(2s);
  double cpu = child.server_thread_cpu() - cpu_before;
  double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  EXPECT_GE(cpu_before, 0);
  // Over the 2 s window this allows about 0.5 s of CPU time; a loop that retries a failing accept
  // at once would use nearly all of it.
  EXPECT_LT(cpu, 0.25 * wall) << "the accepting thread spins";

  if (!GetParam().request.empty()) flood.close_all();  // busy clients must leave to make room
  EXPECT_TRUE(eventually([&] { return http_raw(child.port(), get(kReady)).status == 200; }));
}

INSTANTIATE_TEST_SUITE_P(Floods, DescriptorLimit,
                         ::testing::Values(FloodCase{"idle_connections", ""},
                                           FloodCase{"requests_waiting_for_pieces", get(kNever, false)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::torrent
