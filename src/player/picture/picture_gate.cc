/*
 * Decides between picture and black with a blank flag and a counter that grows with each blank.
 * Renderers take a View and later compare its count, which tells them whether a blank came while
 * they were drawing. State changes under the mutex, and the redraw request follows once it is
 * released.
 */
#include "player/picture/picture_gate.h"

#include <utility>

namespace vorla::player {

PictureGate::PictureGate(std::function<void()> redraw) : redraw_(std::move(redraw)) {}

PictureGate::View PictureGate::view() const {
  std::lock_guard lock(mutex_);
  return {blank_, raised_};
}

PictureGate::View PictureGate::new_picture() {
  std::lock_guard lock(mutex_);
  if (blank_ && open_) blank_ = false;
  return {blank_, raised_};
}

bool PictureGate::present_unless_raised(const View& seen, const std::function<void()>& present) {
  std::lock_guard lock(mutex_);
  if (raised_ != seen.raised) return false;
  // Runs under the mutex, so start_load waits until it returns; `present` must not call the gate.
  present();
  return true;
}

bool PictureGate::raised_since(const View& seen) const {
  std::lock_guard lock(mutex_);
  return raised_ != seen.raised;
}

// The caller holds the mutex.
void PictureGate::raise(std::int64_t after) {
  blank_ = true;
  open_ = false;
  after_ = after;
  ++raised_;
}

PictureGate::Hold PictureGate::start_load(std::int64_t playing) {
  Hold hold;
  {
    std::lock_guard lock(mutex_);
    hold = {blank_, after_, open_, 0};
    raise(playing);
    hold.raised = raised_;
  }
  if (redraw_) redraw_();
  return hold;
}

void PictureGate::cancel_load(const Hold& hold) {
  {
    std::lock_guard lock(mutex_);
    // A different count means a later blank, which must stay.
    if (raised_ != hold.raised) return;
    blank_ = hold.blank;
    after_ = hold.after;
    open_ = hold.open;
  }
  if (redraw_) redraw_();
}

void PictureGate::file_opened(std::int64_t entry) {
  std::lock_guard lock(mutex_);
  // After start_load(3), entry 3 changes nothing and entry 4 opens the gate.
  if (blank_ && entry > after_) open_ = true;
}

void PictureGate::file_failed(std::int64_t entry) {
  {
    std::lock_guard lock(mutex_);
    // An entry up to `after_` is one that a later load replaced.
    if (entry <= after_) return;
    raise(entry);
  }
  if (redraw_) redraw_();
}

}  // namespace vorla::player
