/*
 * Turns command results into JSON objects that keep insertion order, so the order of the
 * assignments is the order of the keys in the reply.
 */
#include "torrent/torrent_json.h"

namespace vorla::torrent {

nlohmann::ordered_json to_json(const StreamInfo& info) {
  nlohmann::ordered_json j;
  j["url"] = info.url;
  j["infoHash"] = info.info_hash;
  j["fileIdx"] = info.file_idx;
  j["fileName"] = info.file_name;
  j["fileLen"] = info.file_len;
  // A missing value is written as null instead of being left out, so the reply has the same keys
  // either way.
  j["mime"] = info.mime ? nlohmann::ordered_json(*info.mime) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const TorrentStatus& status) {
  nlohmann::ordered_json j;
  j["state"] = status.state;
  j["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
  j["peersLive"] = status.peers_live;
  j["peersSeen"] = status.peers_seen;
  j["downloadBps"] = status.download_bps;
  j["uploadBps"] = status.upload_bps;
  j["fileDone"] = status.file_done;
  j["fileLen"] = status.file_len;
  return j;
}

nlohmann::ordered_json to_json(const std::optional<TorrentStatus>& status) {
  return status ? to_json(*status) : nlohmann::ordered_json(nullptr);
}

}  // namespace vorla::torrent
