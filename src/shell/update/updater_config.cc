/*
 * Fills an updater configuration from three build-time macros, without which compilation stops,
 * and from two callables that look up paths only when invoked. A failed data-folder lookup
 * therefore surfaces from update_staging_dir, not while the configuration is built.
 */
#include "base/folders.h"
#include "shell/update/updater.h"

#ifndef VORLA_VERSION
#error "VORLA_VERSION must be defined by the build"
#endif
#ifndef VORLA_RELEASE_ORIGIN
#error "VORLA_RELEASE_ORIGIN must be defined by the build"
#endif
#ifndef VORLA_RELEASE_PUBLIC_KEY
#error "VORLA_RELEASE_PUBLIC_KEY must be defined by the build"
#endif

namespace vorla::update {

UpdaterConfig default_updater_config() {
  UpdaterConfig c;
  c.release_origin = VORLA_RELEASE_ORIGIN;
  c.public_key = VORLA_RELEASE_PUBLIC_KEY;
  c.current_version = VORLA_VERSION;
  c.staging_dir = []() -> ErrorOr<std::filesystem::path> {
    auto base = TRY(app_local_data_dir());
    return base / "update";
  };
  c.executable_path = [] { return vorla::executable_path(); };
  return c;
}

ErrorOr<std::filesystem::path> update_staging_dir(const UpdaterConfig& config) {
  // A configuration assembled without this callable yields an ordinary error.
  if (!config.staging_dir) return fail("unknown path: no staging folder");
  return config.staging_dir();
}

}  // namespace vorla::update
