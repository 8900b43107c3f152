// Per-frame cost of the margin fills in a 2560x1080 window, against a plain
// copy of a 1920x1080 picture into the canvas (rows copied, margins
// cleared) measured in the same run. The continuation runs on the picture
// as libmpv renders it at its size on the screen, for a 1920x1080 source
// (as it is, filled, zoomed out) and for smaller sources (1280x720,
// 640x360) shown at the same size; each case also runs the way before, on
// the source at its own size scaled here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "player/ambient/compositor.h"
#include "player/ambient/geometry.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorla::ambient;

struct Buffer {
  int w, h;
  std::vector<std::uint8_t> px;
  Buffer(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4) {}
  ImageView view() const { return {px.data(), w, h, std::size_t(w) * 4}; }
  MutableImageView mut() { return {px.data(), w, h, std::size_t(w) * 4}; }
};

// A picture with structure at every scale: gradients plus a grid of
// coloured blocks.
void paint(Buffer& b) {
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      std::uint8_t* p = &b.px[(std::size_t(y) * b.w + x) * 4];
      bool block = ((x / 97) + (y / 61)) % 2;
      p[0] = std::uint8_t(x * 255 / b.w);
      p[1] = std::uint8_t(block ? 200 : y * 255 / b.h);
      p[2] = std::uint8_t((x ^ y) & 0xff);
      p[3] = 0;
    }
}

// Median of several batches, in milliseconds per call.
double ms_per_frame(const std::function<void()>& fn) {
  for (int i = 0; i < 5; ++i) fn();  // warm up: storage, caches, threads
  std::vector<double> batches;
  for (int b = 0; b < 7; ++b) {
    const int calls = 20;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    batches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls);
  }
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
}

}  // namespace

int main() {
  Buffer picture(1920, 1080), out(2560, 1080);
  paint(picture);

  // Reference: the picture copied into the middle of the canvas, margins cleared.
  const double reference = ms_per_frame([&] {
    for (int y = 0; y < 1080; ++y) {
      std::uint8_t* o = &out.px[std::size_t(y) * 2560 * 4];
      std::memset(o, 0, 320 * 4);
      std::memcpy(o + 320 * 4, &picture.px[std::size_t(y) * 1920 * 4], 1920 * 4);
      std::memset(o + 2240 * 4, 0, 320 * 4);
    }
  });
  std::printf("reference: plain copy into the canvas                        %7.3f ms/frame\n", reference);

  for (int workers : {0, 3}) {
    AmbientCompositor compositor(workers);
    std::printf("\n%d thread%s:\n", workers + 1, workers ? "s" : "");
    auto report = [&](const char* what, double ms) {
      std::printf("  %-58s %7.3f ms/frame  %6.2fx reference\n", what, ms, ms / reference);
    };
    // Each case as the player runs it: libmpv renders the picture at its
    // size on the screen (picture_render_size), the continuation places it
    // and fills the margins. Then, for comparison, the way before: the
    // source at its own size, placed and scaled here.
    struct Case {
      const char* what;
      int w, h;
      ContinuationParams p;
    };
    ContinuationParams fill;
    fill.fill = 0.5;
    ContinuationParams zoomed;
    zoomed.zoom = -1;
    for (const Case& c : {Case{"continuation (k = 1)", 1920, 1080, {}}, Case{"continuation, fill 0.5", 1920, 1080, fill},
                          Case{"continuation, zoom -1 (all sides)", 1920, 1080, zoomed},
                          Case{"continuation, 1280x720 source", 1280, 720, {}},
                          Case{"continuation, 640x360 source", 640, 360, {}}}) {
      auto size = picture_render_size(picture_on_output(continuation_geometry(c.w, c.h, 2560, 1080, c.p), 2560, 1080),
                                      max_picture_pixels(2560, 1080));
      Buffer shown(size.w, size.h), source(c.w, c.h);
      paint(shown);
      paint(source);
      char what[80];
      std::snprintf(what, sizeof what, "%s, shown %dx%d", c.what, size.w, size.h);
      report(what, ms_per_frame([&] {
               if (!compositor.compose_continuation(shown.view(), c.w, c.h, out.mut(), c.p)) std::abort();
             }));
      report("  the source scaled here (before)", ms_per_frame([&] {
               if (!compositor.compose_continuation(source.view(), out.mut(), c.p)) std::abort();
             }));
    }
    Buffer frame(2560, 1080);
    for (int y = 0; y < 1080; ++y)
      std::memcpy(&frame.px[(std::size_t(y) * 2560 + 320) * 4], &picture.px[std::size_t(y) * 1920 * 4],
                  1920 * 4);
    for (double radius : {4.0, 43.0, 512.0}) {
      char what[64];
      std::snprintf(what, sizeof what, "blur fill, radius %g", radius);
      report(what, ms_per_frame([&] {
               compositor.fill_margins(frame.mut(), Rect{320, 0, 1920, 1080}, MarginMode::Blur, radius);
             }));
    }
    report("colour fill", ms_per_frame([&] {
             compositor.fill_margins(frame.mut(), Rect{320, 0, 1920, 1080}, MarginMode::Colour);
           }));
  }
  return 0;
}
