#include "base/text.h"
#include "shell/update/http_client.h"
#include "shell/update/release_json.h"
#include "shell/update/semver.h"
#include "shell/update/updater.h"

namespace vorla::update {

ErrorOr<std::optional<Release>> update_check(const UpdaterConfig& config) {
  // Each part goes in as it stands: the origin and version are our own.
  const std::string url =
      config.release_origin + "/updates/" + config.platform_key + "?current=" + config.current_version;
  auto client = TRY(http::http_client(config.ca_file));
  auto response = TRY(client.get(url).send());
  const int status = response.status();
  if (status == 204) return std::optional<Release>();
  if (status < 200 || status > 299) return fail("update check: HTTP " + http::status_text(status));

  // The answer is read only up to the limit: a server that keeps sending
  // never fills the memory.
  if (auto length = response.header("Content-Length");
      length && parse_decimal_u64(*length).value_or(0) > kMaxCheckAnswer)
    return fail(kCheckAnswerTooLarge);
  std::string body;
  for (;;) {
    auto piece = TRY(response.chunk());
    if (!piece) break;
    if (piece->size() > kMaxCheckAnswer - body.size()) return fail(kCheckAnswerTooLarge);
    body += *piece;
  }
  auto release = release_from_text(body);
  if (!release) return fail(http::kDecodeError);
  if (!*release) return std::optional<Release>();
  if (!is_offered((*release)->version, config.current_version)) return std::optional<Release>();
  return std::move(*release);
}

}  // namespace vorla::update
