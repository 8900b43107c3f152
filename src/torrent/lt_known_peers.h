// Entries of libtorrent's list of the peers it knows for a torrent, for the
// session's plugins.
//
// libtorrent keeps per peer what it knows of it (among others whether to try
// it over uTP, and when it last connected) in an entry of the torrent's peer
// list. It exports no call that reaches an entry, so these reach the list
// through the torrent itself. Call them only on libtorrent's network thread,
// and keep no entry past the call that found it: libtorrent frees entries
// when it prunes the list or removes the torrent.
#pragma once

#include <libtorrent/extensions.hpp>

#include <functional>

namespace libtorrent {
struct torrent_peer;
}

namespace vorla::torrent {

// The entry of `peer` in the torrent's list, or none.
lt::torrent_peer* known_peer(const lt::torrent_handle& torrent, const lt::tcp::endpoint& peer);

// Calls `visit` with every entry of the torrent's list.
void for_each_known_peer(const lt::torrent_handle& torrent, const std::function<void(lt::torrent_peer&)>& visit);

// The address and port that libtorrent dials for an entry.
lt::tcp::endpoint endpoint_of(const lt::torrent_peer& entry);

// The entry of a connection's peer while the connection is attached to its
// torrent (from its start, or from the handshake for one the peer opened,
// until its on_disconnect has returned), or none.
lt::torrent_peer* entry_of(const lt::peer_connection_handle& connection);

// Whether libtorrent tries the peer again at its next connect round once
// this connection has ended, whatever the reconnect time: it does so after
// a connection that tried the encrypted handshake, to try the plain one.
bool reconnects_at_once(const lt::peer_connection_handle& connection);

}  // namespace vorla::torrent
