#include "shell/update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/text.h"
#include "shell/update/curl_handles.h"

#ifndef VORLA_VERSION
#error "VORLA_VERSION must be defined by the build"
#endif

namespace vorla::http {

const char* const kUserAgent = "vorla/" VORLA_VERSION;

namespace {

// Body bytes held while the caller has not taken them; beyond this the
// transfer pauses, so a large body never piles up in memory.
constexpr std::size_t kMaxPending = 512 * 1024;
constexpr long kMaxRedirects = 10;

// Only these answers send the request elsewhere; 300, 304, 305, 306 and the
// rest of 3xx are final answers even when they carry a Location.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that must not travel to another origin on a redirect.
bool is_sensitive_header(std::string_view name) {
  return iequals_ascii(name, "authorization") || iequals_ascii(name, "cookie") ||
         iequals_ascii(name, "proxy-authorization");
}

// "60", "0.25": seconds without trailing zeros.
std::string seconds_text(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms.count()) / 1000.0);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The URL as libcurl will request it, or none when it is no absolute URL.
struct CheckedUrl {
  std::string text;
  std::string scheme;
  bool has_host = false;
  std::string origin;  // scheme, host and port
};

std::optional<CheckedUrl> check_url(const std::string& url) {
  UrlHandle h(curl_url());
  if (!h) return std::nullopt;
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) !=
      CURLUE_OK)
    return std::nullopt;
  CheckedUrl out;
  char* part = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) return std::nullopt;
  out.text = CurlString(part).get();
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  out.scheme = CurlString(part).get();
  if (curl_url_get(h.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    CurlString host(part);
    out.has_host = host && *host.get() != '\0';
    if (out.has_host) out.origin = out.scheme + "://" + host.get();
  }
  if (curl_url_get(h.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out.origin += ':' + std::string(CurlString(part).get());
  return out;
}

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string error_for_url(std::string_view kind, std::string_view url) {
  std::string text(kind);
  text += " for url (";
  // The URL may be a page's text of any length: only its beginning.
  text += cut_with_ellipsis(url);
  text += ")";
  return text;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// ------------------------------------------------------------ builder

ClientBuilder& ClientBuilder::user_agent(std::string value) {
  if (!is_valid_header_value(value)) invalid_ = true;
  user_agent_ = std::move(value);
  return *this;
}

ClientBuilder& ClientBuilder::timeout(std::chrono::milliseconds total) {
  timeout_ = total;
  return *this;
}

ClientBuilder& ClientBuilder::stall_timeout(std::chrono::milliseconds idle) {
  stall_timeout_ = idle;
  return *this;
}

ClientBuilder& ClientBuilder::ca_file(std::filesystem::path pem_file) {
  ca_file_ = std::move(pem_file);
  return *this;
}

ErrorOr<Client> ClientBuilder::build() const {
  if (invalid_) return fail(kBuilderError);
  ensure_curl_initialised();
  return Client(std::make_shared<const ClientBuilder>(*this));
}

ClientBuilder with_user_agent(ClientBuilder builder) {
  builder.user_agent(kUserAgent);
  return builder;
}

ErrorOr<Client> http_client(const std::optional<std::filesystem::path>& ca_file) {
  ClientBuilder b = with_user_agent(ClientBuilder());
  if (ca_file) b.ca_file(*ca_file);
  return b.build();
}

Request& Request::header(std::string name, std::string value) {
  if (!is_valid_header_name(name) || !is_valid_header_value(value)) invalid_header_ = true;
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ------------------------------------------------------------ transfer

struct Transfer {
  using Clock = std::chrono::steady_clock;

  MultiHandle multi;
  EasyHandle easy;
  HeaderList request_headers;
  std::vector<std::pair<std::string, std::string>> caller_headers;
  std::string url;        // as requested
  std::string origin;     // of the URL requested last
  std::string final_url;  // after redirects
  char curl_error[CURL_ERROR_SIZE] = {};

  // Response head of the response being received.
  std::vector<std::pair<std::string, std::string>> headers;
  bool saw_location = false;
  bool head_done = false;
  int status = 0;

  // A redirect's head has ended: its body is dropped and the request goes
  // to the Location next.
  bool redirect_ready = false;
  long redirects = 0;

  // The total time-out covers every redirect of the request.
  Clock::time_point started = Clock::now();
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> stall_timeout;
  Clock::time_point last_received = Clock::now();
  bool stalled = false;

  std::string pending;  // body bytes not yet handed out
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  // The caller's header lines, without those that must not cross to another
  // origin once the request has left its first one.
  bool set_request_headers(bool drop_sensitive) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : caller_headers) {
      if (drop_sensitive && is_sensitive_header(name)) continue;
      // "Name;" sends an empty value ("Name:" alone would remove the header).
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next) {
        curl_slist_free_all(list);
        return false;
      }
      list = next;
    }
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list);
    request_headers.reset(list);
    return true;
  }

  void finish_head() {
    head_done = true;
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    char* eff = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) final_url = eff;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t len = size * n;
    self->last_received = Clock::now();
    if (self->head_done || self->redirect_ready) return len;  // trailers: not part of the head
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {  // a new response begins (after 1xx)
      self->headers.clear();
      self->saw_location = false;
      return len;
    }
    if (trim_ows(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) return len;  // interim
      if (is_followed_redirect(code) && self->saw_location) self->redirect_ready = true;
      else self->finish_head();
      return len;
    }
    if (line.front() == ' ' || line.front() == '\t') {  // folded continuation line
      if (!self->headers.empty()) {
        self->headers.back().second += ' ';
        self->headers.back().second += trim_ows(line);
      }
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(line.substr(0, colon));
    std::string value(trim_ows(line.substr(colon + 1)));
    if (iequals_ascii(name, "location") && !value.empty()) self->saw_location = true;
    self->headers.emplace_back(std::move(name), std::move(value));
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t len = size * n;
    self->last_received = Clock::now();
    if (self->redirect_ready) return len;  // a redirect's body is never read
    if (!self->head_done) self->finish_head();
    if (self->pending.size() >= kMaxPending) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and delivers it again
    }
    self->pending.append(data, len);
    return len;
  }

  void end(CURLcode code) {
    done = true;
    result = code;
  }

  // Sends the request on to the redirect's Location, on the same handle.
  void follow_redirect() {
    redirect_ready = false;
    // libcurl resolves the Location only once the redirect's body has
    // ended; it is resolved here against the URL that answered.
    const std::string* location = nullptr;
    for (const auto& [name, value] : headers)
      if (iequals_ascii(name, "location")) {
        location = &value;
        break;
      }
    char* current = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &current);
    UrlHandle resolver(curl_url());
    char* resolved = nullptr;
    if (!location || !current || !resolver ||
        curl_url_set(resolver.get(), CURLUPART_URL, current, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(resolver.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) !=
            CURLUE_OK ||
        curl_url_get(resolver.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
      return end(CURLE_URL_MALFORMAT);
    auto next = check_url(CurlString(resolved).get());
    if (!next || (next->scheme != "http" && next->scheme != "https") || !next->has_host)
      return end(CURLE_UNSUPPORTED_PROTOCOL);
    if (++redirects > kMaxRedirects) return end(CURLE_TOO_MANY_REDIRECTS);
    curl_multi_remove_handle(multi.get(), easy.get());
    if (total_timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*total_timeout - (Clock::now() - started)).count();
      if (left <= 0) return end(CURLE_OPERATION_TIMEDOUT);
      curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    curl_easy_setopt(easy.get(), CURLOPT_URL, next->text.c_str());  // libcurl copies the text
    if (next->origin != origin && !set_request_headers(/*drop_sensitive=*/true)) return end(CURLE_OUT_OF_MEMORY);
    origin = next->origin;
    headers.clear();
    saw_location = false;
    pending.clear();
    paused = false;
    done = false;
    result = CURLE_OK;
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) end(CURLE_SEND_ERROR);
  }

  // Drives the transfer until `ready` holds or the transfer has ended.
  template <typename Pred>
  void pump(Pred ready) {
    // Time the caller spends between calls does not count as a stall.
    const Clock::time_point wait_start = Clock::now();
    while (!ready() && !done) {
      if (paused && pending.size() < kMaxPending) {
        paused = false;
        curl_easy_pause(easy.get(), CURLPAUSE_CONT);
        if (ready()) break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) end(msg->data.result);
      }
      if (mc != CURLM_OK && !done) end(CURLE_SEND_ERROR);
      if (redirect_ready) {
        follow_redirect();
        continue;
      }
      if (ready() || done) break;
      // While paused with a full buffer nothing moves; the caller drains it.
      if (paused && pending.size() >= kMaxPending) break;
      int wait_ms = 1000;
      if (stall_timeout) {
        const auto since = std::max(wait_start, last_received);
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*stall_timeout - (Clock::now() - since)).count();
        if (left_ms <= 0) {
          stalled = true;
          end(CURLE_OPERATION_TIMEDOUT);
          break;
        }
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left_ms));
      }
      curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    if (done && result == CURLE_OK && !head_done) finish_head();
  }

  std::string error_url() const {
    char* eff = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff && *eff) return eff;
    return url;
  }

  // The client text of a failed transfer.
  std::string failure_text() const {
    if (stalled)
      return error_for_url("stalled: nothing received for " + seconds_text(*stall_timeout) + " s",
                           head_done && !final_url.empty() ? final_url : error_url());
    if (head_done) return error_for_url(kBodyError, final_url.empty() ? error_url() : final_url);
    switch (result) {
      case CURLE_TOO_MANY_REDIRECTS:
      case CURLE_UNSUPPORTED_PROTOCOL:  // the first URL was checked: a redirect led elsewhere
      case CURLE_URL_MALFORMAT:
        return error_for_url(kRedirectError, error_url());
      default:
        return error_for_url(kSendError, error_url());
    }
  }
};

ErrorOr<Response> Request::send() const {
  if (invalid_header_) return fail(kBuilderError);
  auto checked = check_url(url_);
  if (!checked) return fail(kBuilderError);
  if ((checked->scheme != "http" && checked->scheme != "https") || !checked->has_host)
    return fail(error_for_url(kBuilderError, checked->text));

  ensure_curl_initialised();
  auto t = std::make_unique<Transfer>();
  t->url = checked->text;
  t->origin = checked->origin;
  t->caller_headers = headers_;
  t->stall_timeout = config_->stall_timeout_;
  t->total_timeout = config_->timeout_;
  t->multi.reset(curl_multi_init());
  t->easy.reset(curl_easy_init());
  if (!t->multi || !t->easy) return fail(kBuilderError);
  CURL* e = t->easy.get();

  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by libcurl, which would follow any 3xx.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->curl_error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (config_->user_agent_) curl_easy_setopt(e, CURLOPT_USERAGENT, config_->user_agent_->c_str());
  if (config_->timeout_) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(config_->timeout_->count()));
  if (config_->ca_file_) {
    const std::string ca = config_->ca_file_->string();
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the text
  }

  // libcurl sends the default "Accept: */*" and the user agent unless a
  // header of the same name replaces them.
  if (!t->set_request_headers(/*drop_sensitive=*/false)) return fail(kBuilderError);

  if (curl_multi_add_handle(t->multi.get(), e) != CURLM_OK) {
    t->easy.reset();  // never added: nothing to remove
    return fail(error_for_url(kSendError, t->url));
  }
  Transfer* raw = t.get();
  raw->pump([raw] { return raw->head_done; });
  if (!raw->head_done) return fail(raw->failure_text());
  return Response(std::move(t));
}

// ------------------------------------------------------------ response

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return transfer_->status; }
const std::string& Response::url() const { return transfer_->final_url; }

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : transfer_->headers)
    if (iequals_ascii(n, name)) return std::string_view(v);
  return std::nullopt;
}

ErrorOr<std::optional<std::string>> Response::chunk() {
  Transfer* t = transfer_.get();
  t->pump([t] { return !t->pending.empty(); });
  if (!t->pending.empty()) {
    std::string out;
    out.swap(t->pending);
    return std::optional<std::string>(std::move(out));
  }
  if (t->done && t->result != CURLE_OK) return fail(t->failure_text());
  return std::optional<std::string>();
}

ErrorOr<std::string> Response::text() {
  std::string body;
  for (;;) {
    auto piece = TRY(chunk());
    if (!piece) return body;
    body += *piece;
  }
}

}  // namespace vorla::http
