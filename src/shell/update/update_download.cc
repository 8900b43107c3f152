#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "shell/update/base64.h"
#include "shell/update/crypto.h"
#include "shell/update/extract_release.h"
#include "shell/update/http_client.h"
#include "shell/update/progress_gate.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "shell/update/staging_lock.h"
#include "shell/update/updater.h"

namespace vorla::update {
namespace {

namespace fs = std::filesystem;

ErrorOr<UniqueFd> create_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

// "version" marks a complete download, so it appears whole or not at all.
ErrorOr<void> write_version_file(const fs::path& staging, const std::string& version) {
  const fs::path tmp = staging / "version.tmp";
  auto file = TRY(create_file(tmp));
  TRY(write_all(file.get(), version));
  TRY(file.close_checked());
  if (::rename(tmp.c_str(), (staging / "version").c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

ErrorOr<void> update_download(const UpdaterConfig& config, const Release& release,
                              const std::function<void(double)>& progress) {
  // 1. Only archives of our own release service.
  if (!release.url.starts_with(config.release_origin + "/")) return fail("update: unexpected download origin");

  std::unique_lock lock(staging_folder_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return fail(kDownloadRunning);

  // 2. A fresh staging folder.
  const fs::path staging = TRY(update_staging_dir(config));
  std::error_code ec;
  fs::remove_all(staging, ec);  // absent is fine
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const fs::path archive_path = staging / "release.zip";

  // 3. Request.
  http::ClientBuilder builder = http::with_user_agent(http::ClientBuilder());
  if (config.ca_file) builder.ca_file(*config.ca_file);
  builder.stall_timeout(config.download_stall_timeout);
  auto client = TRY(builder.build());
  auto response = TRY(client.get(release.url).send());
  const int status = response.status();
  if (status < 200 || status > 299) return fail("update download: HTTP " + http::status_text(status));

  // 4.-5. Stream the body through the digest into the archive file.
  auto archive = TRY(create_file(archive_path));
  Sha256 digest;
  ProgressGate gate(release.size);
  for (;;) {
    auto piece = TRY(response.chunk());
    if (!piece) break;
    if (piece->empty()) continue;
    // Nothing beyond the declared size is written: a server that keeps
    // sending is cut off here, not after it has filled the disk.
    if (piece->size() > release.size - gate.downloaded()) return fail(kDownloadTooLarge);
    digest.update(*piece);
    TRY(write_all(archive.get(), *piece));
    if (auto payload = gate.add(piece->size()); payload && progress) progress(*payload);
  }
  // 6. Digest.
  TRY(archive.close_checked());
  const Sha256Digest sum = digest.finish();
  if (to_hex(sum) != ascii_lower(release.sha256)) return fail("update: checksum mismatch");

  // 7.-9. Signature over the raw digest bytes.
  auto key = base64_decode_strict(config.public_key);
  if (!key || key->size() != 32) return fail("update: no public key in this build");
  std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
  if (!is_ed25519_point(key_bytes)) return fail("update: the public key in this build is no Ed25519 key");
  auto signature = base64_decode_strict(release.signature);
  if (!signature || signature->size() != 64) return fail("update: bad signature");
  if (!ed25519_verify(key_bytes, std::span<const std::uint8_t, 64>(signature->data(), 64), sum))
    return fail("update: signature does not verify");

  // 10.-11. Unpack, then mark the download complete.
  TRY(extract_release(archive_path, staging / "files"));
  TRY(write_version_file(staging, release.version));

  write_log_line("update: " + release.version + " downloaded and verified");
  return {};
}

}  // namespace vorla::update
