// Our connections to peers go without the fast extension.
//
// With the fast extension agreed, a peer must answer a cancelled request
// with the block or a reject, and libtorrent keeps every cancelled request
// in the connection's queue until one of them comes. Many peers that are
// not libtorrent (transmission among them) drop a cancelled request without
// a word. A seek makes libtorrent cancel what it had asked for, and the
// dropped requests then fill the queue: the seek's own requests wait until
// something asks the lost ones again. Without the fast extension a cancel
// needs no answer, libtorrent forgets the request at once, and the seek's
// requests go out straight away (seeks against such a peer: 30-100 ms
// instead of 1-3 s). The engine uses nothing else of the extension that a
// streaming start needs: seeds send a bitfield instead of have-all, and
// libtorrent's own seeders unchoke without an allowed-fast set.
//
// libtorrent has no switch for it, so a pass-through filter on the bytes of
// each connection we open clears the extension's bit in both handshakes
// (ours and the peer's), and both sides agree that it is off. A connection
// that starts encrypted has no plaintext handshake: the filter leaves it
// alone and libtorrent's own encryption replaces it. Connections that peers
// open to us are attached to a torrent only after their handshake has been
// read, too late to change it; the request recovery watch covers them.
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include <cstdint>
#include <tuple>

#include "torrent/lt_each_connection.h"
#include "torrent/lt_peer_plugins.h"

namespace vorla::torrent {
namespace {

// Passes one direction of a connection through unchanged, except for the
// fast extension's bit in a plaintext BitTorrent handshake at its start.
class HandshakeFilter final : public lt::crypto_plugin {
 public:
  void set_incoming_key(lt::span<const char>) override {}
  void set_outgoing_key(lt::span<const char>) override {}

  std::tuple<int, lt::span<lt::span<const char>>> encrypt(lt::span<lt::span<char>> buffers) override {
    return {filter(buffers), {}};
  }
  std::tuple<int, int, int> decrypt(lt::span<lt::span<char>> buffers) override {
    return {0, filter(buffers), 0};  // consume nothing, hand on every byte
  }

 private:
  // "\x13BitTorrent protocol", then eight reserved bytes: the fast
  // extension is bit 0x04 of the last one.
  static constexpr char kProtocol[] = "\x13"
                                      "BitTorrent protocol";
  static constexpr std::int64_t kProtocolLength = 20;
  static constexpr std::int64_t kFastByte = 27;

  int filter(lt::span<lt::span<char>> buffers) {
    int total = 0;
    for (auto buffer : buffers) {
      total += static_cast<int>(buffer.size());
      for (std::int64_t i = 0; i < buffer.size() && watching_; ++i, ++offset_) {
        if (offset_ < kProtocolLength && buffer[i] != kProtocol[offset_]) {
          watching_ = false;  // not a plaintext handshake
        } else if (offset_ == kFastByte) {
          buffer[i] = static_cast<char>(buffer[i] & ~0x04);
          watching_ = false;
        }
      }
    }
    return total;
  }

  std::int64_t offset_ = 0;
  bool watching_ = true;
};

struct DeclineFastExtension {
  static std::shared_ptr<lt::peer_plugin> attach(const lt::peer_connection_handle& connection) {
    if (!connection.is_outgoing()) return nullptr;
    lt::bt_peer_connection_handle bt(connection);
    bt.switch_send_crypto(std::make_shared<HandshakeFilter>());
    bt.switch_recv_crypto(std::make_shared<HandshakeFilter>());
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<lt::plugin> make_no_fast_extension_plugin() {
  return std::make_shared<EachTorrent<DeclineFastExtension>>();
}

}  // namespace vorla::torrent
