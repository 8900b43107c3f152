#include "torrent/lt_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace vorla::torrent {
namespace {

class LtFileStream final : public ByteStream {
 public:
  LtFileStream(std::shared_ptr<LtTorrent> torrent, std::shared_ptr<const lt::torrent_info> info, int file_index,
               std::uint64_t readahead)
      : torrent_(std::move(torrent)), info_(std::move(info)) {
    const auto& fs = info_->files();
    lt::file_index_t idx(file_index);
    length_ = static_cast<std::uint64_t>(fs.file_size(idx));
    file_offset_ = static_cast<std::uint64_t>(fs.file_offset(idx));
    piece_length_ = static_cast<std::uint64_t>(info_->piece_length());
    path_ = fs.file_path(idx, torrent_->save_path().string());
    readahead_pieces_ = static_cast<int>(std::max<std::uint64_t>(2, readahead / piece_length_));
    first_piece_ = static_cast<int>(file_offset_ / piece_length_);
  }
  ~LtFileStream() override {
    if (fd_ >= 0) ::close(fd_);
    if (window_to_ > window_from_) torrent_->unprefer(window_from_, window_to_);
    if (jumped_) torrent_->unpark();
  }

  std::uint64_t length() const override { return length_; }

  ErrorOr<void> seek(std::uint64_t offset) override {
    if (offset > length_) return fail("offset " + std::to_string(offset) + " is past the end of the file");
    if (offset != pos_ && window_to_ > window_from_) {
      // The old position's read-ahead would compete with the new one.
      torrent_->unprefer(window_from_, window_to_);
      window_from_ = window_to_ = 0;
    }
    pos_ = offset;
    return {};
  }

  ErrorOr<std::size_t> read(char* buffer, std::size_t size) override {
    if (pos_ >= length_ || size == 0) return 0;
    std::uint64_t abs = file_offset_ + pos_;
    int piece = static_cast<int>(abs / piece_length_);
    int last_piece = static_cast<int>((file_offset_ + length_ - 1) / piece_length_);
    int window_end = std::min(last_piece + 1, piece + readahead_pieces_);
    // The read-ahead is fetched first only where the torrent's sequential
    // download would not bring the reader's pieces next: after a seek past
    // pieces still missing. There the requests in flight for the old
    // position are withdrawn first, so that the peers serve the new one
    // next; then the read-ahead rolls along with the reader, each piece
    // that enters it raised once.
    bool fresh = false;
    if (piece < window_from_ || piece > window_to_) {
      if (window_to_ > window_from_) torrent_->unprefer(window_from_, window_to_);
      window_from_ = window_to_ = piece;
      fresh = true;
    }
    window_from_ = piece;  // what lies behind the reader is on disk
    bool ahead = !torrent_->complete(first_piece_, piece);
    if (window_end > window_to_) {
      if (ahead && fresh) {
        torrent_->jump(window_to_, window_end);
        jumped_ = true;
      } else if (ahead) {
        torrent_->prefer(window_to_, window_end);
      }
      window_to_ = window_end;
    }
    TRY(torrent_->wait_piece(piece, ahead, cancelled_));
    if (jumped_) {
      torrent_->unpark();
      jumped_ = false;
    }
    // Serve as much as the pieces already on disk allow.
    std::uint64_t want = std::min<std::uint64_t>(size, length_ - pos_);
    std::uint64_t avail_end = (static_cast<std::uint64_t>(piece) + 1) * piece_length_;
    while (avail_end < abs + want && torrent_->have_cached(static_cast<int>(avail_end / piece_length_)))
      avail_end += piece_length_;
    std::size_t count = static_cast<std::size_t>(std::min(want, avail_end - abs));
    TRY(open_file());
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(pos_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(path_ + ": " + os_error_text(errno));
      }
      if (n == 0) return fail(path_ + ": unexpected end of file");
      done += static_cast<std::size_t>(n);
    }
    pos_ += done;
    return done;
  }

  // Complete pieces from the position on, as far as they reach in a row.
  std::optional<ReadySpan> ready_span(std::size_t max) override {
    if (pos_ >= length_ || max == 0) return std::nullopt;
    std::uint64_t abs = file_offset_ + pos_;
    std::uint64_t want = std::min<std::uint64_t>(max, length_ - pos_);
    std::uint64_t end = abs;
    while (end < abs + want && torrent_->on_disk(static_cast<int>(end / piece_length_)))
      end = (end / piece_length_ + 1) * piece_length_;
    if (end == abs || !open_file()) return std::nullopt;
    return ReadySpan{fd_, pos_, static_cast<std::size_t>(std::min(want, end - abs))};
  }

  void consume(std::size_t count) override { pos_ = std::min(length_, pos_ + count); }

  void cancel() override {
    cancelled_.store(true);
    torrent_->wake();
  }

 private:
  ErrorOr<void> open_file() {
    if (fd_ >= 0) return {};
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(path_ + ": " + os_error_text(errno));
    return {};
  }

  std::shared_ptr<LtTorrent> torrent_;
  std::shared_ptr<const lt::torrent_info> info_;
  std::uint64_t length_ = 0, file_offset_ = 0, piece_length_ = 1, pos_ = 0;
  std::string path_;
  int fd_ = -1;
  int readahead_pieces_ = 2;
  int first_piece_ = 0;
  int window_from_ = 0, window_to_ = 0;
  bool jumped_ = false;  // pieces are set aside until the jump's first piece is here
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<ByteStream> make_file_stream(std::shared_ptr<LtTorrent> torrent,
                                             std::shared_ptr<const lt::torrent_info> info, int file_index,
                                             std::uint64_t readahead) {
  return std::make_unique<LtFileStream>(std::move(torrent), std::move(info), file_index, readahead);
}

}  // namespace vorla::torrent
