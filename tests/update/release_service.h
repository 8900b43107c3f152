// A loopback HTTPS release service for the updater's tests: a fresh
// certificate trusted through the config's CA file, and a handler each
// test sets.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "shell/update/updater.h"
#include "temp_dir.h"
#include "test_crypto.h"
#include "test_server.h"

namespace vorla::update {

class ReleaseService {
 public:
  ReleaseService() : identity_(testing::TlsIdentity::self_signed_localhost()) {
    testing::write_file(dir_ / "ca.pem", identity_.cert_pem);
    server_ = std::make_unique<testing::TestServer>(
        [this](const testing::HttpRequest& r) {
          std::function<testing::HttpReply(const testing::HttpRequest&)> h;
          {
            std::lock_guard lock(mutex_);
            h = handler_;
          }
          return h ? h(r) : testing::HttpReply{404};
        },
        identity_);
  }

  void answer(std::function<testing::HttpReply(const testing::HttpRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::string origin() const { return server_->origin(); }
  std::vector<testing::HttpRequest> requests() const { return server_->requests(); }
  const testing::TestServer& server() const { return *server_; }

  // A config against this service; folders inside `root`.
  UpdaterConfig config(const std::filesystem::path& root) const {
    UpdaterConfig c;
    c.release_origin = origin();
    c.current_version = "0.1.38";
    c.ca_file = dir_ / "ca.pem";
    c.staging_dir = [root]() -> ErrorOr<std::filesystem::path> { return root / "data" / "update"; };
    c.executable_path = [root]() -> ErrorOr<std::filesystem::path> { return root / "app" / "vorla"; };
    return c;
  }

 private:
  testing::TlsIdentity identity_;
  testing::TempDir dir_;
  std::mutex mutex_;
  std::function<testing::HttpReply(const testing::HttpRequest&)> handler_;
  std::unique_ptr<testing::TestServer> server_;
};

inline testing::HttpReply reply(int status, std::string body) {
  testing::HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A server that floods: 3 GiB of body, its length announced or not.
inline testing::HttpReply flood(bool announced) {
  testing::HttpReply r;
  r.streamed_length = std::uint64_t(3) << 30;
  r.stream_unannounced = !announced;
  return r;
}

}  // namespace vorla::update
