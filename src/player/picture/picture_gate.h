// Whether the video surface shows libmpv's picture or black. A load blanks
// it from its start until the new file's first picture: until then libmpv
// holds on to the last picture of the file before (for a source that never
// answers, until it gives up on it a minute later), and pictures of that
// file that it had queued may still come. A file that fails blanks it
// until the next file's first picture.
//
// libmpv marks no picture with its file. A picture counts as the new
// file's once libmpv has opened that file and holds no picture of an
// earlier one: `file_opened` is called then (libmpv waits in a hook with
// the file opened and its decoders not yet made).
//
// Files are libmpv's playlist entry ids, which only grow.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace vorla::player {

class PictureGate {
 public:
  // `redraw` asks the surface to draw again (any thread).
  explicit PictureGate(std::function<void()> redraw = {});

  // What a renderer goes by: whether the surface is blank, and the count of
  // blanks raised so far.
  struct View {
    bool blank = false;
    std::uint64_t raised = 0;
  };
  View view() const;
  // libmpv hands over a new picture (not a redraw or a repeat): it ends the
  // blank if its file has opened since the blank was raised.
  View new_picture();
  // Runs `present` (showing a picture taken under `seen`) unless a blank
  // was raised since; whether it ran. A load that has started never sees a
  // picture of the file before it presented.
  bool present_unless_raised(const View& seen, const std::function<void()>& present);
  bool raised_since(const View& seen) const;

  // A load is about to replace the file of entry `playing` (0: none):
  // blank until a picture of a later file. The result undoes it.
  struct Hold {
    bool blank = false;  // the state before the load
    std::int64_t after = 0;
    bool open = false;
    std::uint64_t raised = 0;  // the load's own blank
  };
  Hold start_load(std::int64_t playing);
  // libmpv refused the load: the file before plays on, and its picture
  // shows as it did (unless a later blank came meanwhile).
  void cancel_load(const Hold& hold);
  // libmpv opened the file of `entry` and holds no picture of an earlier
  // file: the next new picture is that file's.
  void file_opened(std::int64_t entry);
  // The file of `entry` failed: blank until a later file's picture, unless
  // a load has replaced it already.
  void file_failed(std::int64_t entry);

 private:
  void raise(std::int64_t after);

  std::function<void()> redraw_;
  mutable std::mutex mutex_;
  bool blank_ = false;
  // Only a file after this entry ends the blank, once it has opened.
  std::int64_t after_ = 0;
  bool open_ = false;
  std::uint64_t raised_ = 0;
};

}  // namespace vorla::player
