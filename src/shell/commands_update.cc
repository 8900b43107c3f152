// Self-update commands, the remote file identity, the settings import and
// the addon configure window.
#include "shell/command_args.h"
#include "shell/commands.h"
#include "shell/update/release_json.h"
#include "shell/update/updater.h"

namespace vorla {

namespace {

update::UpdaterConfig updater_config(const weft::CommandCall& call) {
  update::UpdaterConfig config = update::default_updater_config();
  weft::AppHandle app = call.app;
  config.restart = [app] { app.restart(); };
  return config;
}

}  // namespace

ErrorOr<ReplyValue> cmd_update_check(weft::CommandCall& call) {
  auto release = TRY(update::update_check(updater_config(call)));
  if (!release) return ReplyValue{};
  return ReplyValue{update::release_to_json(*release)};
}

ErrorOr<ReplyValue> cmd_update_download(weft::CommandCall& call) {
  ArgReader args(call);
  auto release = TRY(args.record<update::Release>("release", update::release_from_json));
  weft::AppHandle app = call.app;
  auto progress = [app](double fraction) { app.emit("update://progress", nlohmann::json(fraction)); };
  return null_reply(update::update_download(updater_config(call), release, progress));
}

ErrorOr<ReplyValue> cmd_update_apply(weft::CommandCall& call) {
  // Runs on the main thread; on success the application restarts here.
  return null_reply(update::update_apply(updater_config(call)));
}

ErrorOr<ReplyValue> cmd_file_id(weft::CommandCall& call) {
  return fail("file_id: not available yet");
}

ErrorOr<ReplyValue> cmd_pavix_settings(weft::CommandCall& call) {
  return fail("pavix_settings: not available yet");
}

ErrorOr<ReplyValue> cmd_addon_configure(weft::CommandCall& call) {
  return fail("addon_configure: not available yet");
}

}  // namespace vorla
