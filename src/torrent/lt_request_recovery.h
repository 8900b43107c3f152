// Requests that a peer has forgotten, asked again: a libtorrent session
// plugin that watches every peer connection.
#pragma once

#include <libtorrent/fwd.hpp>

#include <memory>

namespace vorla::torrent {

std::shared_ptr<lt::plugin> make_request_recovery_plugin();

}  // namespace vorla::torrent
