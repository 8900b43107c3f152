// A network of the test's own with nothing but the loopback interface.
// Entered by the calling thread, it holds every thread and process that
// thread starts afterwards: a host whose BitTorrent session looks for peers
// on the internet (DHT, local discovery) then reaches nothing beyond
// 127.0.0.1, while the test's seeders and the hosts still meet there.
#pragma once

#include <string>

namespace vorla::testing_support {

class PrivateNetwork {
 public:
  PrivateNetwork();
  // Back to the earlier network where the system allows it.
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool entered() const { return error_.empty(); }
  // Why it could not be entered.
  const std::string& error() const { return error_; }

 private:
  int earlier_ = -1;
  std::string error_;
};

}  // namespace vorla::testing_support
