/*
 * Dispatches commands by name. route_command looks the name up in a fixed table, and the route's
 * kind decides where the body runs: at once on the calling thread, or as a task on the runtime.
 * Either way the body's result, a value or an error, goes through send_reply to become the answer.
 * An unknown name returns false and leaves the call untouched.
 */
#include "shell/router.h"

#include <array>
#include <string_view>

#include "platform/runtime.h"
#include "shell/command_reply.h"
#include "shell/commands.h"

namespace vorla {
namespace {

// Only Task changes how route_command acts; a slow body under Inline or Sync holds up the calling
// thread until it returns.
enum class Kind { Inline, Sync, Task };

struct Route {
  std::string_view name;
  Kind kind;
  CommandBody body;
};

// The count must match the entries: a larger one would leave routes with an empty name at the end,
// and an empty command name would match them.
constexpr std::array<Route, 34> kRoutes{{
    {"ui_log", Kind::Inline, cmd_ui_log},
    {"open_url", Kind::Inline, cmd_open_url},
    {"shell_args", Kind::Inline, cmd_shell_args},
    {"torrent_release", Kind::Inline, cmd_torrent_release},
    {"feedback_context", Kind::Sync, cmd_feedback_context},
    {"torrent_status", Kind::Sync, cmd_torrent_status},
    {"update_apply", Kind::Sync, cmd_update_apply},
    {"player_load", Kind::Task, cmd_player_load},
    {"player_play", Kind::Task, cmd_player_play},
    {"player_pause", Kind::Task, cmd_player_pause},
    {"player_stop", Kind::Task, cmd_player_stop},
    {"player_seek", Kind::Task, cmd_player_seek},
    {"player_destroy", Kind::Task, cmd_player_destroy},
    {"player_set_volume", Kind::Task, cmd_player_set_volume},
    {"player_set_muted", Kind::Task, cmd_player_set_muted},
    {"player_set_speed", Kind::Task, cmd_player_set_speed},
    {"player_set_sub_pos", Kind::Task, cmd_player_set_sub_pos},
    {"player_set_sub_delay", Kind::Task, cmd_player_set_sub_delay},
    {"player_set_sub_speed", Kind::Task, cmd_player_set_sub_speed},
    {"player_add_subtitles", Kind::Task, cmd_player_add_subtitles},
    {"player_select_track", Kind::Task, cmd_player_select_track},
    {"player_set_framing", Kind::Task, cmd_player_set_framing},
    {"player_set_ambient", Kind::Task, cmd_player_set_ambient},
    {"player_set_enhance", Kind::Task, cmd_player_set_enhance},
    {"player_scan_speech", Kind::Task, cmd_player_scan_speech},
    {"player_thumbs_open", Kind::Task, cmd_player_thumbs_open},
    {"player_thumbs_close", Kind::Task, cmd_player_thumbs_close},
    {"player_thumbnail", Kind::Task, cmd_player_thumbnail},
    {"torrent_open", Kind::Task, cmd_torrent_open},
    {"update_check", Kind::Task, cmd_update_check},
    {"update_download", Kind::Task, cmd_update_download},
    {"file_id", Kind::Task, cmd_file_id},
    {"pavix_settings", Kind::Task, cmd_pavix_settings},
    {"addon_configure", Kind::Task, cmd_addon_configure},
}};

// Exact, case-sensitive; the length decides before any bytes are compared.
const Route* find_route(std::string_view name) {
  for (const Route& r : kRoutes)
    if (r.name.size() == name.size() && r.name == name) return &r;
  return nullptr;
}

}  // namespace

// For a Task the call is moved from, so after true the caller must not use its contents again.
bool route_command(weft::CommandCall& call) {
  const Route* route = find_route(call.name);
  if (!route) return false;
  if (route->kind != Kind::Task) {
    // update_apply restarts without replying when it succeeds.
    send_reply(call.reply, route->body(call));
    return true;
  }
  // Tasks own the call; nothing waits for them and nothing cancels them.
  auto owned = std::make_shared<weft::CommandCall>(std::move(call));
  CommandBody body = route->body;
  // The closure shares ownership of the call, so the reply is still there when the body ends after
  // this function has returned.
  weft::Runtime::global().spawn([owned, body] { send_reply(owned->reply, body(*owned)); });
  return true;
}

void send_reply(const weft::Reply& reply, const ErrorOr<ReplyValue>& result) {
  if (!result) return reply.err(result.error());
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // V has lost the const and the reference of v; compared with them, no type would match and
        // every value would go to the last branch.
        if constexpr (std::is_same_v<V, std::monostate>)
          reply.ok_null();
        else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
          reply.ok_bytes(v);
        else
          reply.ok(v);
      },
      *result);
}

}  // namespace vorla
