// Player commands: each looks up the shared Player, reads its arguments in
// order and runs the player's command.
#include "player/commands.h"
#include "player/player.h"
#include "player/records/records_json.h"
#include "shell/command_args.h"
#include "shell/commands.h"

namespace vorla {

using player::Player;

namespace {

// Every command here starts with this lookup, so an unregistered player is reported before any
// argument error.
ErrorOr<std::shared_ptr<Player>> the_player(const weft::CommandCall& call) {
  return managed<Player>(call, "player");
}

}  // namespace

// All four arguments are read before the player is called, so a bad one leaves the player
// untouched. The first that fails, in the order below, decides the error text.
ErrorOr<ReplyValue> cmd_player_load(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  std::string url = TRY(args.text("url"));
  // Absent and null both arrive at the player as no value, so no default is chosen here.
  auto start = TRY(args.opt_number("start"));
  auto headers = TRY(args.opt_text_map("headers"));
  // The reader checks the list itself; its reason is wrapped in the usual text naming "subtitles".
  auto subtitles = TRY(args.opt_record<std::vector<player::Subtitle>>("subtitles", player::read_subtitles));
  return null_reply(
      player::player_load(call.app, *p, call.window, url, start, std::move(headers), std::move(subtitles)));
}

// Reads no arguments, so whatever the call carries is ignored.
ErrorOr<ReplyValue> cmd_player_play(weft::CommandCall& call) {
  return null_reply(player::player_play(*TRY(the_player(call))));
}

ErrorOr<ReplyValue> cmd_player_pause(weft::CommandCall& call) {
  return null_reply(player::player_pause(*TRY(the_player(call))));
}

ErrorOr<ReplyValue> cmd_player_stop(weft::CommandCall& call) {
  return null_reply(player::player_stop(*TRY(the_player(call))));
}

ErrorOr<ReplyValue> cmd_player_seek(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  double seconds = TRY(args.number("seconds"));
  // The mode is passed on as plain text or as no value; its spelling is not checked here.
  auto mode = TRY(args.opt_text("mode"));
  return null_reply(player::player_seek(*p, seconds, mode));
}

ErrorOr<ReplyValue> cmd_player_destroy(weft::CommandCall& call) {
  return null_reply(player::player_destroy(call.app, *TRY(the_player(call))));
}

// Commands of one number argument.
#define NUMBER_COMMAND(name, key)                                      \
  ErrorOr<ReplyValue> cmd_##name(weft::CommandCall& call) {            \
    auto p = TRY(the_player(call));                                    \
    ArgReader args(call);                                              \
    return null_reply(player::name(*p, TRY(args.number(key))));        \
  }
// Each line defines a whole command: the first one creates cmd_player_set_volume, which reads
// "volume" and calls player::player_set_volume. The name must therefore match both the declaration
// in commands.h and the player's function. Only the JSON type is checked, not the range.
NUMBER_COMMAND(player_set_volume, "volume")
NUMBER_COMMAND(player_set_speed, "speed")
NUMBER_COMMAND(player_set_sub_pos, "pos")
NUMBER_COMMAND(player_set_sub_delay, "seconds")
NUMBER_COMMAND(player_set_sub_speed, "speed")
#undef NUMBER_COMMAND

ErrorOr<ReplyValue> cmd_player_set_muted(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  // Only true and false are accepted; 0, 1 or "true" fail with the wrong-type text.
  return null_reply(player::player_set_muted(*p, TRY(args.boolean("muted"))));
}

ErrorOr<ReplyValue> cmd_player_add_subtitles(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  // The list is required here, whereas player_load accepts a call without it.
  auto subtitles = TRY(args.record<std::vector<player::Subtitle>>("subtitles", player::read_subtitles));
  return null_reply(player::player_add_subtitles(*p, subtitles));
}

ErrorOr<ReplyValue> cmd_player_select_track(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  std::string type = TRY(args.text("type"));
  // A missing or null id reaches the player as no value, so "no track given" is distinct from id
  // 0.
  auto id = TRY(args.opt_integer("id"));
  return null_reply(player::player_select_track(*p, type, id));
}

// Every field is optional, and one left out stays without a value in the record handed to the
// player. A single wrong type, such as "zoom": "2", fails the command before any framing is
// applied.
ErrorOr<ReplyValue> cmd_player_set_framing(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  player::Framing framing;
  framing.crop = TRY(args.opt_text("crop"));
  framing.zoom = TRY(args.opt_number("zoom"));
  framing.panscan = TRY(args.opt_number("panscan"));
  // The JSON keys are camel case while the record's fields are not, so a rename on either side
  // must be matched here.
  framing.pan_x = TRY(args.opt_number("panX"));
  framing.pan_y = TRY(args.opt_number("panY"));
  framing.aspect = TRY(args.opt_text("aspect"));
  return null_reply(player::player_set_framing(*p, framing));
}

ErrorOr<ReplyValue> cmd_player_set_ambient(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  std::string mode = TRY(args.text("mode"));
  // Unlike the mode, the radius may be left out.
  auto radius = TRY(args.opt_number("radius"));
  return null_reply(player::player_set_ambient(*p, mode, radius));
}

ErrorOr<ReplyValue> cmd_player_set_enhance(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  auto effects = TRY(args.record<player::Effects>("effects", player::read_effects));
  return null_reply(player::player_set_enhance(*p, effects));
}

// Replies with an array of arrays, one per span. Spans with bounds 1.5 to 4 and 7 to no value
// become [[1.5,4.0],[7.0,null]].
ErrorOr<ReplyValue> cmd_player_scan_speech(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  double from = TRY(args.number("from"));
  double len = TRY(args.number("len"));
  auto spans = TRY(player::player_scan_speech(*p, from, len));
  // Bounds that are not finite numbers are written as null.
  nlohmann::json out = nlohmann::json::array();
  // With no spans the loop adds nothing and the reply is [] rather than null, because the result
  // starts as an array.
  for (const auto& span : spans) {
    nlohmann::json pair = nlohmann::json::array();
    // An absent bound still takes its place as null, so the positions within a pair keep their
    // meaning.
    for (const auto& bound : span) pair.push_back(bound ? nlohmann::json(*bound) : nlohmann::json(nullptr));
    out.push_back(std::move(pair));
  }
  return ReplyValue{std::move(out)};
}

ErrorOr<ReplyValue> cmd_player_thumbs_open(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  std::string url = TRY(args.text("url"));
  // No headers and an empty header map are passed on as different values.
  auto headers = TRY(args.opt_text_map("headers"));
  return null_reply(player::player_thumbs_open(*p, url, std::move(headers)));
}

ErrorOr<ReplyValue> cmd_player_thumbs_close(weft::CommandCall& call) {
  return null_reply(player::player_thumbs_close(*TRY(the_player(call))));
}

ErrorOr<ReplyValue> cmd_player_thumbnail(weft::CommandCall& call) {
  auto p = TRY(the_player(call));
  ArgReader args(call);
  double time = TRY(args.number("time"));
  // Read as u32, so -1, 1.5 and 4294967296 all fail before the player is asked for an image.
  std::uint32_t width = TRY(args.u32("width"));
  return ReplyValue{TRY(player::player_thumbnail(*p, time, width))};
}

}  // namespace vorla
