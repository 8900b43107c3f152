// The bodies of the host's 34 commands as the router runs them: each reads
// its arguments from the call and runs its subsystem's operation.
#pragma once

#include "shell/command_reply.h"

namespace vorla {

#define VORLA_COMMAND(name) ErrorOr<ReplyValue> cmd_##name(weft::CommandCall& call)

// The shell's own commands.
VORLA_COMMAND(ui_log);
VORLA_COMMAND(open_url);
VORLA_COMMAND(shell_args);
VORLA_COMMAND(feedback_context);

// Torrent streaming.
VORLA_COMMAND(torrent_open);
VORLA_COMMAND(torrent_status);
VORLA_COMMAND(torrent_release);

// Updater and auxiliary commands.
VORLA_COMMAND(update_check);
VORLA_COMMAND(update_download);
VORLA_COMMAND(update_apply);
VORLA_COMMAND(file_id);
VORLA_COMMAND(pavix_settings);
VORLA_COMMAND(addon_configure);

// The player.
VORLA_COMMAND(player_load);
VORLA_COMMAND(player_play);
VORLA_COMMAND(player_pause);
VORLA_COMMAND(player_stop);
VORLA_COMMAND(player_seek);
VORLA_COMMAND(player_destroy);
VORLA_COMMAND(player_set_volume);
VORLA_COMMAND(player_set_muted);
VORLA_COMMAND(player_set_speed);
VORLA_COMMAND(player_set_sub_pos);
VORLA_COMMAND(player_set_sub_delay);
VORLA_COMMAND(player_set_sub_speed);
VORLA_COMMAND(player_add_subtitles);
VORLA_COMMAND(player_select_track);
VORLA_COMMAND(player_set_framing);
VORLA_COMMAND(player_set_ambient);
VORLA_COMMAND(player_set_enhance);
VORLA_COMMAND(player_scan_speech);
VORLA_COMMAND(player_thumbs_open);
VORLA_COMMAND(player_thumbs_close);
VORLA_COMMAND(player_thumbnail);

#undef VORLA_COMMAND

}  // namespace vorla
