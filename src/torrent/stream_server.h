// The loopback HTTP server that serves torrent files to the player. Binds
// 127.0.0.1 with a system-chosen port; each connection is served on a task
// of its own, requests of one connection one after another.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "torrent/stream_request.h"

namespace vorla::torrent {

class StreamServer {
 public:
  // `source` is held weakly: the server never keeps the torrents alive.
  StreamServer(std::string token, std::weak_ptr<StreamSource> source);
  ~StreamServer();  // stops the server
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  const std::string& token() const { return token_; }

  // Listens on 127.0.0.1, port 0, backlog 128. The error is the system's text.
  ErrorOr<void> bind();
  // Reads the bound address once (later calls keep it); the system's text on failure.
  ErrorOr<void> read_addr();
  // "127.0.0.1:{port}" once read.
  std::optional<std::string> addr() const;
  // Starts accepting on the run time; does nothing unless bound.
  void start();
  // Closes the listener and every open connection. Idempotent.
  void stop();

 private:
  std::string token_;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorla::torrent
