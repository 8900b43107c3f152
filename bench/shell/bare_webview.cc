// Reference for the start-up and playback benchmarks: a bare WebKitGTK
// window that loads the embedded entry page from a custom scheme.
//
//   vorla_bare_webview            prints the wall-clock time (ms since the
//                                 epoch) of the load's end, and exits;
//   vorla_bare_webview --commands FIFO
//                                 answers every POST to ipc://localhost/
//                                 with a constant (JSON null), prints
//                                 "ready" once the page has loaded, then
//                                 runs each line read from FIFO in the
//                                 page as a script; the body of a POST to
//                                 ipc://localhost/__print is printed after
//                                 "print ". It runs until it is ended.
//   --size WxH (first)            opens the window at that size rather
//                                 than 1600x900, to match a reference
//                                 player's window.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/assets.h"
#include "platform/asset_protocol.h"

namespace {

vorla::config::AssetTable* g_assets;
bool g_commands = false;
WebKitWebView* g_view = nullptr;
std::string g_pending;  // the part of a command line read so far

void finish_bytes(WebKitURISchemeRequest* request, const std::string& body, const char* type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto asset = weft::serve_asset(*g_assets, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->body.size()),
                                   asset->content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The floor of a command: the body is read as the host reads it, the
// answer is a constant.
void answer(WebKitURISchemeRequest* request, gpointer) {
  std::string body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, std::size_t(n));
    g_object_unref(stream);
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strcmp(path, "/__print") == 0) {
    std::printf("print %s\n", body.c_str());
    std::fflush(stdout);
  }
  finish_bytes(request, "null", "application/json");
}

// Runs each whole line that has arrived on the command channel.
gboolean on_command(gint fd, GIOCondition, gpointer) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) g_pending.append(buf, std::size_t(n));
  for (auto end = g_pending.find('\n'); end != std::string::npos; end = g_pending.find('\n')) {
    std::string line = g_pending.substr(0, end);
    g_pending.erase(0, end + 1);
    webkit_web_view_evaluate_javascript(g_view, line.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (g_commands) {
    std::printf("ready\n");
    std::fflush(stdout);
    return;
  }
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::printf("loaded %lld\n", static_cast<long long>(now.count()));
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = 1600, height = 900;
  if (argc >= 3 && std::strcmp(argv[1], "--size") == 0) {
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
      std::fprintf(stderr, "--size wants WxH, got %s\n", argv[2]);
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc == 3 && std::strcmp(argv[1], "--commands") == 0) {
    // Read and write: the channel then never reads as ended while the
    // writer reopens it.
    int fd = ::open(argv[2], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "cannot open %s\n", argv[2]);
      return 2;
    }
    g_unix_fd_add(fd, G_IO_IN, on_command, nullptr);
    g_commands = true;
  }
  vorla::config::AssetTable assets = vorla::config::AssetTable::embedded();
  g_assets = &assets;
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  if (g_commands) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_web_context_register_uri_scheme(context, "ipc", answer, nullptr, nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  g_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
