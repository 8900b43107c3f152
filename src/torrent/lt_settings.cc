#include "torrent/lt_settings.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

#include <algorithm>
#include <cstdint>

namespace vorla::torrent {

lt::settings_pack session_settings_pack(const SessionSettings& settings) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, settings.listen_interfaces);
  pack.set_bool(lt::settings_pack::enable_dht, settings.enable_dht);
  pack.set_bool(lt::settings_pack::enable_lsd, settings.enable_lsd);
  pack.set_bool(lt::settings_pack::enable_upnp, settings.enable_upnp);
  pack.set_bool(lt::settings_pack::enable_natpmp, settings.enable_natpmp);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, settings.allow_multiple_connections_per_ip);
  int upload = settings.upload_limit ? static_cast<int>(std::clamp<std::uint64_t>(*settings.upload_limit, 1, INT32_MAX)) : 0;
  pack.set_int(lt::settings_pack::upload_rate_limit, upload);
  pack.set_int(lt::settings_pack::download_rate_limit, 0);
  // With every file at priority 0 a torrent counts as finished and would
  // drop its seeds right after the metadata arrives.
  pack.set_bool(lt::settings_pack::close_redundant_connections, false);
  // Metadata and time-critical piece requests move on the session tick.
  pack.set_int(lt::settings_pack::tick_interval, 100);
  // uTP arrives as many small datagrams, and the system's default receive
  // buffer of a UDP socket overflows under a fast local seeder: every loss
  // halves the sender's window, which took a uTP download on loopback to a
  // fifth of TCP's speed. Larger socket buffers (the system may cap them)
  // keep the datagrams; they apply to TCP peer sockets too.
  pack.set_int(lt::settings_pack::recv_socket_buffer_size, 4 << 20);
  pack.set_int(lt::settings_pack::send_socket_buffer_size, 4 << 20);
  // Outgoing uTP stays on, as by default: the transport plugin has our
  // connections go over TCP and keeps uTP for the peers that take no TCP
  // (lt_transport.cc). uTP attempts that meet a peer that takes no uTP give
  // up sooner than the default three seconds.
  pack.set_int(lt::settings_pack::utp_connect_timeout, 1000);
  // The reconnect time (two seconds unless a test raises it): libtorrent's
  // default minute kept a stream waiting for a seeder that had turned a
  // connection away (transmission accepts one connection per address and
  // ignores a second one).
  pack.set_int(lt::settings_pack::min_reconnect_time,
               static_cast<int>(std::clamp<std::int64_t>(settings.reconnect_time.count(), 0, INT32_MAX)));
  // A peer fast enough to send whole pieces within this many seconds is
  // asked for runs of contiguous pieces, up to 8 MiB, which libtorrent
  // extends backwards from the piece it picked: after a seek, the piece at
  // the new position was asked for behind thirty pieces before it (2 s to
  // the first byte instead of 0.5 s). Off: the picker's order stands.
  pack.set_int(lt::settings_pack::whole_pieces_threshold, 0);
  // request_queue_time stays at its default of three seconds: at one
  // second the request pipeline to a fast peer grew so slowly that a whole
  // download over TCP from a local seeder ran at three quarters of the
  // speed, and seeks were no quicker for it.
  pack.set_int(lt::settings_pack::alert_mask,
               static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::status | lt::alert_category::error |
                                                           lt::alert_category::storage |
                                                           lt::alert_category::piece_progress)));
  pack.set_int(lt::settings_pack::alert_queue_size, 100000);
  return pack;
}

}  // namespace vorla::torrent
