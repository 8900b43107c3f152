// Engine options for tests and benchmarks: a session on 127.0.0.1 that
// finds no peers by itself (no DHT, local discovery or port mapping) and
// accepts several peers from the one loopback address.
#pragma once

#include <filesystem>

#include "torrent/engine_config.h"

namespace vorla::torrent::testing {

inline EngineOptions loopback_options(const std::filesystem::path& cache) {
  EngineOptions options;
  options.cache_dir = cache;
  options.session.listen_interfaces = "127.0.0.1:0";
  options.session.enable_dht = false;
  options.session.enable_lsd = false;
  options.session.enable_upnp = false;
  options.session.enable_natpmp = false;
  options.session.allow_multiple_connections_per_ip = true;
  return options;
}

}  // namespace vorla::torrent::testing
