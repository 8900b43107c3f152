// The HTTP client of the updater and the remote file identity: one libcurl
// set-up shared by every outgoing request of these commands. Requests go
// only to http and https URLs (redirects included), carry the user agent
// "vorla/<version>" and the accept header "*/*", follow real redirects
// (301, 302, 303, 307 and 308; any other 3xx is the final answer), and take
// proxy and TLS trust from the system's defaults.
//
// Failures read as the client's texts: "builder error", "error sending
// request", "error following redirect", "request or response body error"
// or "error decoding response body", followed by " for url (<url>)" when
// the failing request's URL is known (at most 80 characters of it, then "…").
//
// A Client, its Requests and Responses belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vorla::http {

// "vorla/0.1.38": the product's name, a slash and its version.
extern const char* const kUserAgent;

inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kRedirectError = "error following redirect";
inline constexpr const char* kBodyError = "request or response body error";
inline constexpr const char* kDecodeError = "error decoding response body";

// "{kind} for url ({url})", the URL cut to its first 80 characters and "…".
std::string error_for_url(std::string_view kind, std::string_view url);

// HTTP header syntax: a name is a non-empty token; a value holds no
// control character other than tab.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

class Client;

class ClientBuilder {
 public:
  // An invalid value is remembered and fails build() with "builder error".
  ClientBuilder& user_agent(std::string value);
  // Total time of each request, from connecting until its body is read.
  // None: a request waits as long as its connection stays open.
  ClientBuilder& timeout(std::chrono::milliseconds total);
  // Ends a request that receives nothing for this long while it waits for
  // its answer or body ("stalled: nothing received for {} s"). None: waits
  // as long as the connection stays open.
  ClientBuilder& stall_timeout(std::chrono::milliseconds idle);
  // Trusts the certificates of this PEM file instead of the system's store.
  // Only tests set it, for their own loopback servers.
  ClientBuilder& ca_file(std::filesystem::path pem_file);

  ErrorOr<Client> build() const;

 private:
  friend class Client;
  friend class Request;
  std::optional<std::string> user_agent_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::chrono::milliseconds> stall_timeout_;
  std::optional<std::filesystem::path> ca_file_;
  bool invalid_ = false;
};

// Sets the user agent to kUserAgent.
ClientBuilder with_user_agent(ClientBuilder builder);

// The plain client of the release check: with_user_agent and nothing else
// (no time-out; the download adds its stall time-out to the same builder).
// `ca_file` is for tests only.
ErrorOr<Client> http_client(const std::optional<std::filesystem::path>& ca_file = std::nullopt);

class Response;

// A GET request, not yet sent.
class Request {
 public:
  // Adds a header line after those added before; a name like one of the
  // client's defaults (User-Agent, Accept) replaces that default. An invalid
  // name or value makes send() fail with "builder error" before anything
  // goes out.
  Request& header(std::string name, std::string value);
  // Sends the request and waits for the head of the final response, after
  // any redirects.
  ErrorOr<Response> send() const;

 private:
  friend class Client;
  Request(std::shared_ptr<const ClientBuilder> config, std::string url)
      : config_(std::move(config)), url_(std::move(url)) {}
  std::shared_ptr<const ClientBuilder> config_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool invalid_header_ = false;
};

class Client {
 public:
  // http_get: a GET request for `url` on this client.
  Request get(std::string url) const { return Request(config_, std::move(url)); }

 private:
  friend class ClientBuilder;
  explicit Client(std::shared_ptr<const ClientBuilder> config) : config_(std::move(config)) {}
  std::shared_ptr<const ClientBuilder> config_;
};

struct Transfer;  // the running libcurl transfer

// The final response of a request. Dropping it before the body has been
// read to the end aborts the transfer: nothing more is downloaded.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The URL of the final response, after redirects.
  const std::string& url() const;
  // The first value of a header (name compared without case), as raw bytes
  // without the surrounding white space.
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body; none at its end.
  ErrorOr<std::optional<std::string>> chunk();
  // The rest of the body.
  ErrorOr<std::string> text();

 private:
  friend class Request;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

// "404 Not Found", "599 <unknown status code>": the status as three digits,
// a space and its standard reason phrase.
std::string status_text(int status);

}  // namespace vorla::http
