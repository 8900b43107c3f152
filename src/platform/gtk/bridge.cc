// The command bridge: pages POST calls to ipc://localhost/<command>; each
// call is admitted from the calling view's page address, then runs as a
// built-in operation or goes to the application's command handler.
#include <cstring>

#include "base/text.h"
#include "platform/gtk/internal.h"

namespace weft {

namespace detail {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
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

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

namespace {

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
    if (core->on_main_thread()) return finish(req.get(), status, content_type.c_str(), body);
    (void)core->post([req, status, type = content_type, body = std::move(body)] {
      finish(req.get(), status, type.c_str(), body);
    });
  }

 private:
  std::weak_ptr<AppCore> app_;
  GRef<WebKitURISchemeRequest> request_;
};

}  // namespace

Origin origin_of(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string page = uri ? uri : "";
  std::string local = std::string(kAppOrigin) + "/";
  if (page == kAppOrigin || page.rfind(local, 0) == 0) return Origin::Local();
  return Origin::Remote(page);
}

void handle_ipc_request(AppCore& app, WebKitURISchemeRequest* request) {
  Reply reply(std::make_unique<SchemeReplySink>(app.weak_from_this(), request));

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = vorla::percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
  auto window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return reply.err("Command " + command + " not allowed by ACL");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) return reply.err("commands are sent as POST requests");

  // The page address of the calling view decides; a frame of another site
  // inside an application page shows up in the engine's Origin header.
  Origin origin = origin_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin.local && origin_header && std::strcmp(origin_header, kAppOrigin) != 0)
    origin = Origin::Remote(origin_header);

  auto decision = app.context.authority->admit(command, window->label, window->label, origin);
  if (decision == AccessAuthority::Decision::Refused)
    return reply.err("Command " + command + " not allowed by ACL");

  const char* content_type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  bool raw = content_type && std::strncmp(content_type, "application/octet-stream", 24) == 0;
  std::string body = read_body(request);

  CommandCall call;
  call.name = command;
  call.window = Window(window);
  call.app = app.handle();
  call.reply = reply;
  if (raw) {
    call.bytes = std::vector<std::uint8_t>(body.begin(), body.end());
    call.args = std::make_unique<Json>(nullptr);
  } else {
    try {
      call.args = std::make_unique<Json>(body.empty() ? Json::object() : Json::parse(body));
      // Parsed objects keep the last of two equal keys; a command that must
      // refuse them reads the text again.
      call.payload = std::move(body);
    } catch (const Json::exception& e) {
      return reply.err(std::string("invalid JSON payload: ") + e.what());
    }
  }

  if (decision == AccessAuthority::Decision::Builtin) {
    if (raw) return reply.err("command " + command + " expects a JSON payload");
    return run_builtin(app, *window, command, *call.args, reply);
  }
  if (!app.command_handler || !app.command_handler(call)) reply.err("Command " + command + " not found");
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
