// FileIdentity as the command's reply: {"hash", "size", "filename"} in
// this order (not alphabetical, hence the ordered form), null for none.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/fileid/file_id.h"

namespace vorla::fileid {

nlohmann::ordered_json file_identity_to_json(const FileIdentity& id);

}  // namespace vorla::fileid
