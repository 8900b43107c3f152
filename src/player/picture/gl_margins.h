// The margins on the OpenGL surface: the same three modes as the software
// compositor, drawn with shaders of the host's own on the surface's GL
// context (main thread). libmpv renders into a texture of ours (the picture
// at its own size, or the whole frame); the passes below build the
// continuation or the blur from it:
//
//   continuation: picture -> 1/4 -> 1/16 -> 1/64 box reductions, five-sample
//     Gaussians on 1/16 (near) and 1/64 (far), then one pass that places
//     the picture and continues it into the margins;
//   blur: the framed picture, cover-scaled onto cells of about radius / 4
//     pixels, the same Gaussian across cells, then picture inside, blur
//     outside.
#pragma once

#include <functional>
#include <memory>

namespace vorla::player {

class PictureCompositor;

class GlMargins {
 public:
  using ProcAddress = void* (*)(void* ctx, const char* name);
  // Has libmpv render its picture into framebuffer `fbo` of w x h.
  using RenderPicture = std::function<void(int fbo, int w, int h)>;

  GlMargins();
  ~GlMargins();
  GlMargins(const GlMargins&) = delete;
  GlMargins& operator=(const GlMargins&) = delete;

  // With the context current: resolves the GL functions and builds the
  // programs. False (and logged) where the context cannot run them; the
  // surface then shows libmpv's picture with black bars.
  bool init(ProcAddress get_proc, void* ctx);

  // Draws the whole frame into `fbo` (w x h) when the mode draws margins;
  // false in colour mode, where libmpv renders straight into the frame.
  bool draw(const PictureCompositor& pictures, int fbo, int w, int h, const RenderPicture& render_picture);

  // Frees the GL objects; the context must be current.
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorla::player
