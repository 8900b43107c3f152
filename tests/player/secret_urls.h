// URLs whose user information, path, query and fragment each hold a word
// that must never reach a log, and a loopback port that refuses them.
#pragma once

#include <string>
#include <vector>

#include "refused_port.h"

namespace vorla::player::testing {

inline constexpr const char* kUrlSecrets[] = {"USERSECRET", "PWSECRET", "PATHSECRET", "QSECRET", "FRAGSECRET"};

inline std::string secret_url(int port) {
  return "http://USERSECRET:PWSECRET@127.0.0.1:" + std::to_string(port) +
         "/PATHSECRET/film.mp4?access_token=QSECRET#FRAGSECRET";
}

// The same secrets in URLs that libmpv repeats with a space and quotes in
// them: no pattern can tell where such a URL ends in a line.
inline std::vector<std::string> odd_secret_urls(int port) {
  std::string origin = "http://USERSECRET:PWSECRET@127.0.0.1:" + std::to_string(port);
  return {origin + "/PATHSECRET/it's my film.mp4?access_token=QSECRET#FRAGSECRET",
          origin + "/PATHSECRET.mp4?q=\"QSECRET\"&x=1#FRAGSECRET"};
}

// The port of a loopback URL.
inline int port_of(const std::string& url) { return std::stoi(url.substr(url.find("127.0.0.1:") + 10)); }

using vorla::testing::RefusedPort;

}  // namespace vorla::player::testing
