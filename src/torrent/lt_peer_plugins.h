// The libtorrent session's plugins that watch every peer connection.
#pragma once

#include <libtorrent/fwd.hpp>

#include <memory>

namespace vorla::torrent {

// Requests that a peer has forgotten, asked again.
std::shared_ptr<lt::plugin> make_request_recovery_plugin();

// A seed hears at the handshake that we are interested, while the metadata
// is still on its way.
std::shared_ptr<lt::plugin> make_early_interest_plugin();

// The connections we open go without the fast extension, so that a peer
// that drops cancelled requests silently leaves no request behind.
std::shared_ptr<lt::plugin> make_no_fast_extension_plugin();

// Connections we open go over TCP first; a peer that takes no TCP gets a
// uTP attempt, and no other peer's connections change for it.
std::shared_ptr<lt::plugin> make_transport_plugin();

}  // namespace vorla::torrent
