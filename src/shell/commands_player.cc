// Player commands: each looks up the shared Player, reads its arguments
// and runs the player's operation.
#include "player/player.h"
#include "player/records_json.h"
#include "shell/command_args.h"
#include "shell/commands.h"

namespace vorla {

using player::Player;

namespace {

ErrorOr<std::shared_ptr<Player>> the_player(const weft::CommandCall& call) {
  return managed<Player>(call, "player");
}

}  // namespace

ErrorOr<ReplyValue> cmd_player_load(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  std::string url = TRY(args.text("url"));
  auto start = TRY(args.opt_number("start"));
  auto headers = TRY(args.opt_text_map("headers"));
  auto subtitles = TRY(args.opt_record<std::vector<player::Subtitle>>("subtitles", player::read_subtitles));
  return null_reply(p->load(call.app, call.window, url, start, std::move(headers), std::move(subtitles)));
}

ErrorOr<ReplyValue> cmd_player_play(weft::CommandCall& call) { return null_reply(TRY(the_player(call))->play()); }
ErrorOr<ReplyValue> cmd_player_pause(weft::CommandCall& call) { return null_reply(TRY(the_player(call))->pause()); }
ErrorOr<ReplyValue> cmd_player_stop(weft::CommandCall& call) { return null_reply(TRY(the_player(call))->stop()); }

ErrorOr<ReplyValue> cmd_player_seek(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  double seconds = TRY(args.number("seconds"));
  auto mode = TRY(args.opt_text("mode"));
  return null_reply(p->seek(seconds, mode));
}

ErrorOr<ReplyValue> cmd_player_destroy(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  return null_reply(p->destroy(call.app));
}

ErrorOr<ReplyValue> cmd_player_set_volume(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  return null_reply(p->set_volume(TRY(args.number("volume"))));
}

ErrorOr<ReplyValue> cmd_player_set_framing(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  player::Framing framing;
  framing.crop = TRY(args.opt_text("crop"));
  framing.zoom = TRY(args.opt_number("zoom"));
  framing.panscan = TRY(args.opt_number("panscan"));
  framing.pan_x = TRY(args.opt_number("panX"));
  framing.pan_y = TRY(args.opt_number("panY"));
  framing.aspect = TRY(args.opt_text("aspect"));
  return null_reply(p->set_framing(framing));
}

ErrorOr<ReplyValue> cmd_player_thumbs_close(weft::CommandCall& call) {
  TRY(the_player(call))->thumbs_close();
  return ReplyValue{};
}

#define NOT_YET(name)                                        \
  ErrorOr<ReplyValue> cmd_##name(weft::CommandCall& call) {  \
    TRY(the_player(call));                                   \
    return fail(#name ": not available yet");                \
  }
NOT_YET(player_set_muted)
NOT_YET(player_set_speed)
NOT_YET(player_set_sub_pos)
NOT_YET(player_set_sub_delay)
NOT_YET(player_set_sub_speed)
NOT_YET(player_add_subtitles)
NOT_YET(player_select_track)
NOT_YET(player_set_ambient)
NOT_YET(player_set_enhance)
NOT_YET(player_scan_speech)
NOT_YET(player_thumbs_open)
NOT_YET(player_thumbnail)
#undef NOT_YET

}  // namespace vorla
