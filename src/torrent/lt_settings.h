// The libtorrent session options that the system sets; every other one keeps
// libtorrent's default.
#pragma once

#include <libtorrent/fwd.hpp>

#include "torrent/bt_engine.h"

namespace vorla::torrent {

lt::settings_pack session_settings_pack(const SessionSettings& settings);

}  // namespace vorla::torrent
