// Wiring for session plugins that put a watcher on every BitTorrent
// connection of every torrent. libtorrent calls them on its network thread.
#pragma once

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include <memory>

namespace vorla::torrent {

// Puts a `Watch` on every BitTorrent connection of every torrent. `Watch`
// has a static `attach(connection)` that returns its peer plugin, or none
// to leave the connection alone.
template <typename Watch>
struct EachConnection final : lt::torrent_plugin {
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override {
    if (connection.type() != lt::connection_type::bittorrent) return nullptr;
    return Watch::attach(connection);
  }
};

template <typename Watch>
struct EachTorrent final : lt::plugin {
  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
    return std::make_shared<EachConnection<Watch>>();
  }
};

}  // namespace vorla::torrent
