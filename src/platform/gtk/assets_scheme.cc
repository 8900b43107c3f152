// The application protocol: app://localhost/<path> served from the
// embedded assets.
#include "platform/asset_protocol.h"
#include "platform/gtk/internal.h"

namespace weft::detail {

void serve_app_request(AppCore& app, WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(*app.context.assets, path ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto bytes = std::make_unique<std::vector<std::uint8_t>>(std::move(asset->body));
  std::size_t size = bytes->size();
  const void* data = bytes->data();
  // The stream keeps the buffer alive until WebKit has read it.
  GBytes* gbytes = g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<std::vector<std::uint8_t>> owned(static_cast<std::vector<std::uint8_t>*>(p)); },
      bytes.release());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The MIME type above is WebKit's own: without the header too, a page's
  // fetch() sees no Content-Type at all. The response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

}  // namespace weft::detail
