/*
 * Turns a file identity into its JSON reply; a missing hash or filename keeps its key, with null
 * as the value.
 */
#include "shell/fileid/file_identity_json.h"

namespace vorla::fileid {

nlohmann::ordered_json file_identity_to_json(const FileIdentity& id) {
  nlohmann::ordered_json j;
  j["hash"] = id.hash ? nlohmann::ordered_json(*id.hash) : nlohmann::ordered_json(nullptr);
  j["size"] = id.size;
  j["filename"] = id.filename ? nlohmann::ordered_json(*id.filename) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace vorla::fileid
