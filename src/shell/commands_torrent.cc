// Torrent streaming commands.
#include "shell/command_args.h"
#include "shell/commands.h"
#include "torrent/torrent_json.h"
#include "torrent/torrents.h"

namespace vorla {

using torrent::Torrents;

// The shared state is looked up first, so a missing registration is reported ahead of a missing
// "magnet".
ErrorOr<ReplyValue> cmd_torrent_open(weft::CommandCall& call) {
  auto torrents = TRY(managed<Torrents>(call, "torrents"));
  ArgReader args(call);
  auto info = TRY(torrent::torrent_open(*torrents, TRY(args.text("magnet"))));
  return ReplyValue{torrent::to_json(info)};
}

ErrorOr<ReplyValue> cmd_torrent_status(weft::CommandCall& call) {
  auto torrents = TRY(managed<Torrents>(call, "torrents"));
  ArgReader args(call);
  std::string hash = TRY(args.text("infoHash"));
  auto status = torrent::torrent_status(*torrents, hash);
  // Having no status for the hash is a successful null reply, not an error, so the caller must
  // expect null.
  if (!status) return ReplyValue{};
  return ReplyValue{torrent::to_json(*status)};
}

ErrorOr<ReplyValue> cmd_torrent_release(weft::CommandCall& call) {
  auto torrents = TRY(managed<Torrents>(call, "torrents"));
  ArgReader args(call);
  // Gives no result to check: once the hash has been read, the reply is null.
  torrent::torrent_release(*torrents, TRY(args.text("infoHash")));
  return ReplyValue{};
}

}  // namespace vorla
