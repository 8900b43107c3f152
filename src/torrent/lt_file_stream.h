// A reader of one file of a libtorrent torrent: it waits for the pieces it
// reads, has them fetched first after a seek, and reads them from disk.
#pragma once

#include <cstdint>
#include <memory>

#include "torrent/bt_engine.h"
#include "torrent/lt_torrent.h"

namespace vorla::torrent {

std::unique_ptr<ByteStream> make_file_stream(std::shared_ptr<LtTorrent> torrent,
                                             std::shared_ptr<const lt::torrent_info> info, int file_index,
                                             std::uint64_t readahead);

}  // namespace vorla::torrent
