#include "torrent/lt_known_peers.h"

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_list.hpp>
#include <libtorrent/torrent.hpp>
#include <libtorrent/torrent_peer.hpp>

#include <algorithm>
#include <memory>

namespace vorla::torrent {
namespace {

// The torrent's peer list is a protected member of a private base of the
// torrent. An explicit instantiation may name any member whatever its access,
// and the template keeps the member's pointer where a friend function can
// hand it out.
template <typename Tag, typename Tag::type Member>
struct Reach {
  friend typename Tag::type member_of(Tag) { return Member; }
};

struct PeerListMember {
  using type = std::unique_ptr<lt::peer_list> lt::torrent_hot_members::*;
  friend type member_of(PeerListMember);
};

template struct Reach<PeerListMember, &lt::torrent_hot_members::m_peer_list>;

lt::peer_list* peer_list_of(const lt::torrent_handle& torrent) {
  std::shared_ptr<lt::torrent> t = torrent.native_handle();
  if (!t) return nullptr;
  // A cast in the old style is the one that may name an inaccessible base.
  auto& members = (lt::torrent_hot_members&)*t;
  return (members.*member_of(PeerListMember{})).get();
}

// As libtorrent's own torrent_peer::address(), which it does not export; the
// list is kept sorted by it.
lt::address address_of(const lt::torrent_peer& entry) {
  if (entry.is_v6_addr) return lt::address_v6(static_cast<const lt::ipv6_peer&>(entry).addr);
#if TORRENT_USE_I2P
  if (entry.is_i2p_addr) return {};
#endif
  return static_cast<const lt::ipv4_peer&>(entry).addr;
}

struct ByAddress {
  bool operator()(const lt::torrent_peer* entry, const lt::address& a) const { return address_of(*entry) < a; }
  bool operator()(const lt::address& a, const lt::torrent_peer* entry) const { return a < address_of(*entry); }
};

}  // namespace

lt::torrent_peer* known_peer(const lt::torrent_handle& torrent, const lt::tcp::endpoint& peer) {
  lt::peer_list* list = peer_list_of(torrent);
  if (!list) return nullptr;
  auto [first, last] = std::equal_range(list->begin(), list->end(), peer.address(), ByAddress{});
  auto it = std::find_if(first, last, [&](const lt::torrent_peer* entry) { return entry->port == peer.port(); });
  return it == last ? nullptr : *it;
}

void for_each_known_peer(const lt::torrent_handle& torrent, const std::function<void(lt::torrent_peer&)>& visit) {
  lt::peer_list* list = peer_list_of(torrent);
  if (!list) return;
  for (lt::torrent_peer* entry : *list) visit(*entry);
}

lt::tcp::endpoint endpoint_of(const lt::torrent_peer& entry) { return {address_of(entry), entry.port}; }

lt::torrent_peer* entry_of(const lt::peer_connection_handle& connection) {
  std::shared_ptr<lt::peer_connection> c = connection.native_handle();
  return c ? c->peer_info_struct() : nullptr;
}

bool reconnects_at_once(const lt::peer_connection_handle& connection) {
  std::shared_ptr<lt::peer_connection> c = connection.native_handle();
  return c && c->fast_reconnect();
}

}  // namespace vorla::torrent
