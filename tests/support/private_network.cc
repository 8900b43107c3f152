/*
 * Moves the calling thread into a new network namespace and raises the loopback interface there.
 * The constructor first tries a plain unshare and falls back to one that adds a user namespace.
 * Each step returns an empty string on success, and that is what entered() tests.
 */
#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vorla::testing_support {
namespace {

std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool write_proc(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Without the right to make a network, a user namespace of our own gives
// it (the process must still be single-threaded for that).
std::string enter_as_user() {
  // Read before unshare, because the ids show as unmapped ones inside a new user namespace.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return errno_text("unshare");
  // The kernel wants setgroups denied before an unprivileged process writes gid_map. For user 1000
  // the uid line is "0 1000 1": id 0 inside is 1000 outside, for one id.
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "mapping the user";
  return {};
}

std::string loopback_up() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_text("socket");
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = errno_text("reading lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = errno_text("raising lo");
  }
  ::close(fd);
  return error;
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  // Namespaces belong to threads, and /proc/self would name the main thread's.
  earlier_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNET) != 0) {
    error_ = enter_as_user();
    if (!error_.empty()) return;
  }
  error_ = loopback_up();
}

PrivateNetwork::~PrivateNetwork() {
  if (earlier_ < 0) return;
  if (entered()) (void)::setns(earlier_, CLONE_NEWNET);
  ::close(earlier_);
}

}  // namespace vorla::testing_support
