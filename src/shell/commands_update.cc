// Self-update commands, the remote file identity, the settings import and
// the addon configure window.
#include "shell/command_args.h"
#include "shell/commands.h"
#include "shell/configure/configure_window.h"
#include "shell/fileid/file_id.h"
#include "shell/fileid/file_identity_json.h"
#include "shell/import/pavix_settings.h"
#include "shell/import/settings_file_json.h"
#include "shell/update/release_json.h"
#include "shell/update/updater.h"

namespace vorla {

namespace {

// Builds a fresh configuration for each call from the defaults, adding only the restart action.
update::UpdaterConfig updater_config(const weft::CommandCall& call) {
  update::UpdaterConfig config = update::default_updater_config();
  // The action holds its own copy of the handle, so it does not depend on the call still existing.
  weft::AppHandle app = call.app;
  config.restart = [app] { app.restart(); };
  return config;
}

}  // namespace

ErrorOr<ReplyValue> cmd_update_check(weft::CommandCall& call) {
  auto release = TRY(update::update_check(updater_config(call)));
  // No release to report is a success with null, distinct from a failed check.
  if (!release) return ReplyValue{};
  return ReplyValue{update::release_to_json(*release)};
}

ErrorOr<ReplyValue> cmd_update_download(weft::CommandCall& call) {
  ArgReader args(call);
  // A key given twice in the release fails the command instead of letting the last one win
  // unnoticed.
  auto release = TRY(args.unique_record<update::Release>("release", update::release_from_json));
  weft::AppHandle app = call.app;
  // Progress reaches the page as events carrying a bare number; the command's own reply comes only
  // after the download returns.
  auto progress = [app](double fraction) { app.emit("update://progress", nlohmann::json(fraction)); };
  return null_reply(update::update_download(updater_config(call), release, progress));
}

ErrorOr<ReplyValue> cmd_update_apply(weft::CommandCall& call) {
  // Runs on the main thread; on success the application restarts here.
  return null_reply(update::update_apply(updater_config(call)));
}

ErrorOr<ReplyValue> cmd_file_id(weft::CommandCall& call) {
  ArgReader args(call);
  std::string url = TRY(args.text("url"));
  auto headers = TRY(args.opt_text_map("headers"));
  // Missing headers become an empty map, so here they mean the same as {}.
  auto identity = TRY(fileid::file_id(url, headers.value_or(std::map<std::string, std::string>{})));
  return ReplyValue{fileid::file_identity_to_json(identity)};
}

ErrorOr<ReplyValue> cmd_pavix_settings(weft::CommandCall&) {
  return ReplyValue{import::settings_files_to_json(import::pavix_settings())};
}

ErrorOr<ReplyValue> cmd_addon_configure(weft::CommandCall& call) {
  ArgReader args(call);
  // Success means the window was created; the configured addon arrives later as an event.
  return null_reply(configure::addon_configure(call.app, TRY(args.text("url"))));
}

}  // namespace vorla
