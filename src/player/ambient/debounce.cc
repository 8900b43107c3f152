#include "player/ambient/debounce.h"

#include "player/ambient/fade.h"
#include "player/ambient/log_text.h"

namespace vorla::ambient {
namespace {

// Dims, settles and fades; returns when the fade completed or the player
// went away.
void dim_settle_fade(DebounceHost& host) {
  auto quiet = [&] { return host.now() - host.last_resize() >= kResizeSettle; };
  for (;;) {
    if (!host.set_dim(kResizeDim)) return;
    while (!quiet()) host.sleep_for(kSettlePoll);
    bool interrupted = false;
    for (int i = 1; i <= kFadeSteps; ++i) {
      host.sleep_for(kFadeStep);
      if (!quiet()) {
        interrupted = true;
        break;
      }
      if (!host.set_dim(fade_dim(i))) return;
    }
    if (!interrupted) return;
  }
}

}  // namespace

void run_debounce(DebounceHost& host) {
  host.log(kResizeDimmedLine);
  auto start = host.now();
  dim_settle_fade(host);
  host.log(settled_log_line(host.now() - start));
}

}  // namespace vorla::ambient
