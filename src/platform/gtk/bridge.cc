// The command bridge: pages POST calls to ipc://localhost/<command>; each
// call is admitted by where it comes from (the engine's Origin header and
// the calling view's page), its body is read only when the page's interface
// vouches for it, parsed on a worker, and the call then runs, in the order
// of arrival, as a built-in operation or goes to the application's command
// handler.
#include <cstring>

#include "base/text.h"
#include "platform/gtk/internal.h"
#include "platform/interface_script.h"
#include "platform/ipc_body.h"
#include "platform/runtime.h"

namespace weft {

namespace detail {
namespace {

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body) {
  // The bytes take the reply's text over instead of copying it.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_string, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Without this header the page's fetch fails ("Load failed"); with
  // custom headers the content type must be among them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The body, or one byte more than `limit` when it is longer. Main thread:
// the stream is the engine's object; the limit bounds the copy.
std::string read_body(GInputStream* stream, std::size_t limit) {
  std::string body;
  if (!stream) return body;
  char buf[16384];
  while (body.size() <= limit) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  if (body.size() > limit) body.resize(limit + 1);
  return body;
}

// Answers the page's request on the main thread.
class SchemeReplySink final : public ReplySink {
 public:
  SchemeReplySink(std::weak_ptr<AppCore> app, WebKitURISchemeRequest* request)
      : app_(std::move(app)), request_(GRef<WebKitURISchemeRequest>::ref(request)) {}

  void deliver(int status, const std::string& content_type, std::string body) override {
    auto core = app_.lock();
    if (!core) return;
    // The closure takes the only reference, so the request is released on
    // the main thread, never on a task's thread.
    GRef<WebKitURISchemeRequest> req = std::move(request_);
    if (core->on_main_thread()) return finish(req.get(), status, content_type.c_str(), std::move(body));
    (void)core->post([req, status, type = content_type, body = std::move(body)]() mutable {
      finish(req.get(), status, type.c_str(), std::move(body));
    });
  }

 private:
  std::weak_ptr<AppCore> app_;
  GRef<WebKitURISchemeRequest> request_;
};

bool is_local_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string_view page = uri ? uri : "";
  // The origin itself, or a path below it; compared in place, as this runs
  // for every call.
  constexpr std::string_view origin = kAppOrigin;
  return page.starts_with(origin) && (page.size() == origin.size() || page[origin.size()] == '/');
}

// Bodies above this size are freed off the main thread too.
constexpr std::size_t kLargeBody = 64 * 1024;
// Bodies up to this size are parsed on the main thread.
constexpr std::size_t kInlineBody = 16 * 1024;

// A call's body, parsed, and an event's payload written out.
struct PreparedCall {
  ErrorOr<CallBody> parsed = vorla::fail(kBodyTooLarge);
  std::string payload_json = "null";
  std::size_t size = 0;
};

// Marks a call run inside the engine's request callback.
class EngineCallScope {
 public:
  explicit EngineCallScope(AppCore& app) : app_(app) { ++app_.engine_calls; }
  ~EngineCallScope() { --app_.engine_calls; }
  EngineCallScope(const EngineCallScope&) = delete;
  EngineCallScope& operator=(const EngineCallScope&) = delete;

 private:
  AppCore& app_;
};

// Runs calls on the main thread in the order in which they arrived,
// whatever order their bodies were read in.
void dispatch_in_order(AppCore& app, std::uint64_t seq, std::function<void()> run) {
  app.ipc_ready.emplace(seq, std::move(run));
  for (;;) {
    auto next = app.ipc_ready.find(app.ipc_dispatched);
    if (next == app.ipc_ready.end()) return;
    auto fn = std::move(next->second);
    app.ipc_ready.erase(next);
    ++app.ipc_dispatched;
    fn();
  }
}

// Main thread: hands an admitted call with its arguments to its handler.
void run_call(AppCore& app, const std::shared_ptr<WindowCore>& window, const std::string& command,
              AccessAuthority::Decision decision, const Reply& reply, ErrorOr<CallBody>& parsed,
              const std::string& payload_json, std::size_t body_size) {
  if (!parsed) return reply.err(parsed.error());
  CommandCall call;
  call.name = command;
  call.window = Window(window);
  call.app = app.handle();
  call.reply = reply;
  call.args = std::move(parsed->args);
  call.bytes = std::move(parsed->bytes);
  call.payload = std::move(parsed->payload);
  if (decision == AccessAuthority::Decision::Builtin) {
    if (call.bytes) reply.err("command " + vorla::cut_with_ellipsis(command) + " expects a JSON payload");
    else run_builtin(app, *window, command, *call.args, payload_json, reply);
  } else if (!app.command_handler || !app.command_handler(call)) {
    reply.err("Command " + vorla::cut_with_ellipsis(command) + " not found");
  }
  // What the handler left behind goes on a worker when it is large.
  if (body_size > kLargeBody && (call.args || call.bytes))
    Runtime::global().spawn([args = std::shared_ptr<Json>(std::move(call.args)),
                             bytes = std::make_shared<std::optional<std::vector<std::uint8_t>>>(
                                 std::move(call.bytes))] {});
}

}  // namespace

Origin call_origin(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // The engine writes the Origin header of every call from the page's own
  // scripts, and a page cannot set it. Frames of other sites, whatever
  // they are (sandboxed, srcdoc, data:, blob:, workers), show their own
  // origin, "null", or no header at all (no-cors requests): none of that
  // is the application. The view's page must be the application's too.
  if (origin && std::string_view(origin) == kAppOrigin && is_local_page(view)) return Origin::Local();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return Origin::Remote(origin ? origin : (uri ? uri : ""));
}

void handle_ipc_request(AppCore& app, WebKitURISchemeRequest* request) {
  Reply reply(std::make_unique<SchemeReplySink>(app.weak_from_this(), request));

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = vorla::percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
  // Admission comes before any other answer: a page that is not the
  // application's learns nothing else.
  auto refuse = [&] { reply.err("Command " + vorla::cut_with_ellipsis(command) + " not allowed by ACL"); };
  auto window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return refuse();
  auto decision = app.context.authority->admit(command, window->label, window->label, call_origin(request));
  if (decision == AccessAuthority::Decision::Refused) return refuse();

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) return reply.err("commands are sent as POST requests");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // WebKit ends the process when it is asked for a body that holds a Blob
  // or a File (it resolves them through a registry that only its network
  // process has), and no header or property of the call shows such a body.
  // The body key vouches for a body of text or bytes.
  const char* key = headers ? soup_message_headers_get_one(headers, kBodyKeyHeader) : nullptr;
  if (!key || !is_body_key(key)) return reply.err(kBodyNotRead);
  const char* content_type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  bool raw = content_type && std::strncmp(content_type, "application/octet-stream", 24) == 0;

  // The body is copied out here, at most one byte past the limit, and
  // parsed on a worker when it is large; the call comes back to the main
  // thread, in its turn, only to run. A small body is parsed here: that
  // takes microseconds, and the hop to a worker and back would delay the
  // reply by more than that, on a busy machine by far more.
  auto body = std::make_shared<std::string>();
  {
    GRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    *body = read_body(stream.get(), kMaxBodyBytes);
  }
  std::uint64_t seq = app.ipc_arrived++;
  auto prepare = [body, raw, command] {
    auto prepared = std::make_shared<PreparedCall>();
    prepared->size = body->size();
    try {
      prepared->parsed = parse_call_body(std::move(*body), raw);
      // An event's payload is written out here, not on the main thread.
      if (prepared->parsed && emits_event(command) && prepared->parsed->args && prepared->parsed->args->is_object()) {
        const Json& args = *prepared->parsed->args;
        if (auto it = args.find("payload"); it != args.end())
          prepared->payload_json = it->dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    } catch (const std::bad_alloc&) {
    }
    return prepared;
  };
  auto run = [weak = app.weak_from_this(), seq, command, window, decision, reply](std::shared_ptr<PreparedCall> prepared) {
    auto app = weak.lock();
    if (!app) return;
    dispatch_in_order(*app, seq, [app, prepared, command, window, decision, reply] {
      run_call(*app, window, command, decision, reply, prepared->parsed, prepared->payload_json, prepared->size);
    });
  };
  if (body->size() <= kInlineBody) {
    // Run at once, inside the engine's callback: a hop through the loop
    // would cost every call a turn of it. A handler that closes the very
    // view whose request this is gets that done in a later turn.
    EngineCallScope scope(app);
    run(prepare());
    return;
  }
  Runtime::global().spawn([weak = app.weak_from_this(), prepare, run] {
    auto prepared = prepare();
    auto core = weak.lock();
    if (!core) return;
    (void)core->post([run, prepared] { run(prepared); });
  });
}

void deliver_event(AppCore& app, const std::string& event, const std::string& payload_json, WindowCore* only) {
  std::vector<std::shared_ptr<WindowCore>> targets;
  {
    std::lock_guard lock(app.windows_mutex);
    targets = app.windows;
  }
  std::string script;
  for (auto& w : targets) {
    if (only && w.get() != only) continue;
    if (!w->alive()) continue;
    auto it = w->listeners.find(event);
    if (it == w->listeners.end() || it->second.empty()) continue;
    if (script.empty())
      script = "window.__WEFT_IPC__&&window.__WEFT_IPC__.dispatch(" +
               Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) + "," + payload_json + ")";
    webkit_web_view_evaluate_javascript(w->webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

namespace {

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<AppCore>*>(data);
  if (auto app = weak->lock()) {
    handle_ipc_request(*app, request);
  } else {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<AppCore>*>(data);
  if (auto app = weak->lock()) serve_app_request(*app, request);
}

void delete_weak(gpointer data) {
  std::unique_ptr<std::weak_ptr<AppCore>> owned(static_cast<std::weak_ptr<AppCore>*>(data));
}

}  // namespace

void register_schemes(const std::shared_ptr<AppCore>& app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  // GLib owns the user data and frees it with the context.
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme,
                                         std::make_unique<std::weak_ptr<AppCore>>(app).release(), delete_weak);
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme,
                                         std::make_unique<std::weak_ptr<AppCore>>(app).release(), delete_weak);
}

}  // namespace detail

namespace {

void emit_text(const std::shared_ptr<detail::AppCore>& core, const std::string& event, std::string json) {
  auto deliver = [core, event, json] { detail::deliver_event(*core, event, json); };
  // A failed emission is ignored.
  if (core->on_main_thread())
    deliver();
  else
    (void)core->post(deliver);
}

}  // namespace

void AppHandle::emit(const std::string& event, const Json& payload) const {
  emit_text(core_, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void AppHandle::emit(const std::string& event, const OrderedJson& payload) const {
  emit_text(core_, event, payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

}  // namespace weft
