// The JSON replies of the torrent commands, keys in their wire order.
#pragma once

#include <nlohmann/json.hpp>

#include "torrent/torrents.h"

namespace vorla::torrent {

// {"url", "infoHash", "fileIdx", "fileName", "fileLen", "mime"}
nlohmann::ordered_json to_json(const StreamInfo& info);

// {"state", "error", "peersLive", "peersSeen", "downloadBps", "uploadBps",
//  "fileDone", "fileLen"}
nlohmann::ordered_json to_json(const TorrentStatus& status);

// A status, or null for none.
nlohmann::ordered_json to_json(const std::optional<TorrentStatus>& status);

}  // namespace vorla::torrent
