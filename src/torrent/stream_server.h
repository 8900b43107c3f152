// The loopback HTTP server that serves torrent files to the player. Binds
// 127.0.0.1 with a system-chosen port; each connection is served on a task
// of its own, requests of one connection one after another.
//
// Clients that are not ours cannot stall it:
// - a connection waits for a request at most `idle_timeout`, so idle
//   kept-alive connections (and requests that never finish) close;
// - at most `max_connections` are served at once; beyond them the connection
//   that has waited longest for a request is closed to make room, and when
//   every one is busy the newcomer is answered 503 and closed;
// - when the system refuses an accept (descriptors exhausted) the server
//   closes an idle connection if it has one and backs off before it tries
//   again, instead of retrying at once;
// - a body that waits for pieces gives up as soon as its client hangs up,
//   freeing its task and socket.
// Sockets carry TCP_NODELAY. Bytes already on disk are sent with sendfile in
// large spans; bytes still arriving in chunks of STREAM_CHUNK_BYTES.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "torrent/stream_request.h"

namespace vorla::torrent {

struct StreamServerLimits {
  std::size_t max_connections = 64;
  // How long a connection may wait for the whole header of its next request.
  std::chrono::milliseconds idle_timeout{30'000};
  // The longest pause between two accepts after the system refused one.
  std::chrono::milliseconds accept_backoff_max{1'000};
};

class StreamServer {
 public:
  // `source` is held weakly: the server never keeps the torrents alive.
  StreamServer(std::string token, std::weak_ptr<StreamSource> source, StreamServerLimits limits = {});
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
  // Closes the listener and every open connection, and makes bodies that
  // wait for pieces give up. Idempotent.
  void stop();

  // Connections being served at this moment (diagnostics and tests).
  std::size_t connection_count() const;

 private:
  std::string token_;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorla::torrent
