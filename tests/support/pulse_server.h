// A private PulseAudio server with a null sink: it plays in real time, so
// players that use it pace their audio as with a sound card.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host_process.h"

namespace vorla::testing_support {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ready() const;
  // The value of PULSE_SERVER for its clients.
  std::string address() const;

 private:
  std::filesystem::path dir_;
  std::optional<Process> process_;
};

}  // namespace vorla::testing_support
