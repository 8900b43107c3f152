/*
 * Fills a frame with the picture and its margins in a chain of full-viewport shader passes. init
 * resolves the GL functions and links the programs; draw then reads the margin mode and takes the
 * continuation or the blur path, where libmpv first renders into a texture kept here and the
 * passes read from it. The textures live from frame to frame and are reallocated only when their
 * size changes. Each call that touches GL needs the same context current, and release has to run
 * before that context goes.
 */
#include "player/picture/gl_margins.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/log.h"
#include "player/ambient/blur_pyramid.h"
#include "player/ambient/geometry.h"
#include "player/picture/compositor.h"

namespace vorla::player {
namespace {

// The GL entry points used here, resolved through the surface's loader.
struct Gl {
  PFNGLACTIVETEXTUREPROC ActiveTexture;
  PFNGLATTACHSHADERPROC AttachShader;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLBINDTEXTUREPROC BindTexture;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
  PFNGLCLEARPROC Clear;
  PFNGLCLEARCOLORPROC ClearColor;
  PFNGLCOMPILESHADERPROC CompileShader;
  PFNGLCREATEPROGRAMPROC CreateProgram;
  PFNGLCREATESHADERPROC CreateShader;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLDELETEPROGRAMPROC DeleteProgram;
  PFNGLDELETESHADERPROC DeleteShader;
  PFNGLDELETETEXTURESPROC DeleteTextures;
  PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays;
  PFNGLDISABLEPROC Disable;
  PFNGLDRAWARRAYSPROC DrawArrays;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLGENTEXTURESPROC GenTextures;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
  PFNGLGETPROGRAMIVPROC GetProgramiv;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
  PFNGLGETSHADERIVPROC GetShaderiv;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
  PFNGLLINKPROGRAMPROC LinkProgram;
  PFNGLSHADERSOURCEPROC ShaderSource;
  PFNGLTEXIMAGE2DPROC TexImage2D;
  PFNGLTEXPARAMETERIPROC TexParameteri;
  PFNGLUNIFORM1FPROC Uniform1f;
  PFNGLUNIFORM1IPROC Uniform1i;
  PFNGLUNIFORM2FPROC Uniform2f;
  PFNGLUNIFORM4FPROC Uniform4f;
  PFNGLUSEPROGRAMPROC UseProgram;
  PFNGLVIEWPORTPROC Viewport;
};

// Goes through the whole list even after a lookup came back null; the result is true only when
// every pointer was found.
bool load(Gl& gl, GlMargins::ProcAddress get_proc, void* ctx) {
  bool ok = true;
  auto get = [&](auto& fn, const char* name) {
    // decltype(fn) is a reference to the pointer type, so the reference is stripped to get the
    // type to cast to.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(get_proc(ctx, name));
    ok = ok && fn;
  };
  get(gl.ActiveTexture, "glActiveTexture");
  get(gl.AttachShader, "glAttachShader");
  get(gl.BindFramebuffer, "glBindFramebuffer");
  get(gl.BindTexture, "glBindTexture");
  get(gl.BindVertexArray, "glBindVertexArray");
  get(gl.CheckFramebufferStatus, "glCheckFramebufferStatus");
  get(gl.Clear, "glClear");
  get(gl.ClearColor, "glClearColor");
  get(gl.CompileShader, "glCompileShader");
  get(gl.CreateProgram, "glCreateProgram");
  get(gl.CreateShader, "glCreateShader");
  get(gl.DeleteFramebuffers, "glDeleteFramebuffers");
  get(gl.DeleteProgram, "glDeleteProgram");
  get(gl.DeleteShader, "glDeleteShader");
  get(gl.DeleteTextures, "glDeleteTextures");
  get(gl.DeleteVertexArrays, "glDeleteVertexArrays");
  get(gl.Disable, "glDisable");
  get(gl.DrawArrays, "glDrawArrays");
  get(gl.FramebufferTexture2D, "glFramebufferTexture2D");
  get(gl.GenFramebuffers, "glGenFramebuffers");
  get(gl.GenTextures, "glGenTextures");
  get(gl.GenVertexArrays, "glGenVertexArrays");
  get(gl.GetProgramInfoLog, "glGetProgramInfoLog");
  get(gl.GetProgramiv, "glGetProgramiv");
  get(gl.GetShaderInfoLog, "glGetShaderInfoLog");
  get(gl.GetShaderiv, "glGetShaderiv");
  get(gl.GetUniformLocation, "glGetUniformLocation");
  get(gl.LinkProgram, "glLinkProgram");
  get(gl.ShaderSource, "glShaderSource");
  get(gl.TexImage2D, "glTexImage2D");
  get(gl.TexParameteri, "glTexParameteri");
  get(gl.Uniform1f, "glUniform1f");
  get(gl.Uniform1i, "glUniform1i");
  get(gl.Uniform2f, "glUniform2f");
  get(gl.Uniform4f, "glUniform4f");
  get(gl.UseProgram, "glUseProgram");
  get(gl.Viewport, "glViewport");
  return ok;
}

// One triangle over the whole viewport; `uv` runs 0..1 across it (bottom
// up, as GL textures do).
constexpr const char* kVertex = R"(
out vec2 uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The mean of the 4x4 block under the texel: four bilinear samples.
constexpr const char* kBox = R"(
in vec2 uv;
out vec4 color;
uniform sampler2D src;
uniform vec2 src_px;
void main() {
  color = 0.25 * (texture(src, uv + vec2(-1.0, -1.0) * src_px) + texture(src, uv + vec2(1.0, -1.0) * src_px) +
                  texture(src, uv + vec2(-1.0, 1.0) * src_px) + texture(src, uv + vec2(1.0, 1.0) * src_px));
}
)";

// Gaussian of sigma about 2 texels along `step` from five bilinear samples.
constexpr const char* kGauss = R"(
in vec2 uv;
out vec4 color;
uniform sampler2D src;
uniform vec2 step;
void main() {
  color = 0.2270 * texture(src, uv) +
          0.3162 * (texture(src, uv + 1.3846 * step) + texture(src, uv - 1.3846 * step)) +
          0.0703 * (texture(src, uv + 3.2308 * step) + texture(src, uv - 3.2308 * step));
}
)";

// The continuation. Positions are top-down fractions here; the textures
// are bottom-up, hence the flips at every lookup. `rect` is the picture's
// place on the output (x, y, w, h in output pixels, top down), computed on
// the CPU as the software path does; `pic` shows the whole picture at
// any resolution (at its size on the screen).
constexpr const char* kContinuation = R"(
in vec2 uv;
out vec4 color;
uniform sampler2D pic, near_blur, far_blur;
uniform vec2 out_size;
uniform vec4 rect;
uniform float pic_aspect, strength, dim, reach;
vec4 at(sampler2D t, vec2 q) { return texture(t, vec2(q.x, 1.0 - q.y)); }
void main() {
  vec2 p = vec2(uv.x, 1.0 - uv.y) * out_size;
  vec2 q = (p - rect.xy) / rect.zw;
  if (all(greaterThanEqual(q, vec2(0.0))) && all(lessThanEqual(q, vec2(1.0)))) {
    color = vec4(at(pic, q).rgb, 1.0);
    return;
  }
  vec2 e = clamp(q, 0.0, 1.0);
  float d = length((q - e) * vec2(pic_aspect, 1.0));
  vec2 m = clamp(2.0 * e - q, 0.0, 1.0);
  vec4 c = mix(at(near_blur, m), at(far_blur, m), smoothstep(0.0, 0.5, d));
  c = mix(at(pic, m), c, smoothstep(0.0, 0.035, d));
  float fade = 1.0 - smoothstep(0.0, reach, d);
  c.rgb *= mix(strength, 0.92, exp(-14.0 * d)) * fade * fade * dim;
  color = vec4(c.rgb, 1.0);
}
)";

// The blur's cells: each cell of the frame takes the mean of the picture
// under it, the picture scaled to cover the frame (rect: x, y, w, h of the
// picture in the frame, top down, in pixels).
constexpr const char* kCells = R"(
in vec2 uv;
out vec4 color;
uniform sampler2D frame;
uniform vec2 frame_size, cells_px;
uniform vec4 rect;
uniform float cell;
vec4 at(vec2 fp) {
  fp = clamp(fp, rect.xy + 0.5, rect.xy + rect.zw - 0.5);
  return texture(frame, vec2(fp.x / frame_size.x, 1.0 - fp.y / frame_size.y));
}
void main() {
  vec2 fp = vec2(uv.x, 1.0 - uv.y) * cells_px;
  float s = max(frame_size.x / rect.z, frame_size.y / rect.w);
  vec2 pp = rect.xy + (fp - 0.5 * (frame_size - rect.zw * s)) / s;
  vec2 r = vec2(0.25 * cell / s);
  color = 0.25 * (at(pp + vec2(-r.x, -r.y)) + at(pp + vec2(r.x, -r.y)) + at(pp + vec2(-r.x, r.y)) + at(pp + r));
}
)";

// The picture where it is, the blurred cells around it.
constexpr const char* kBlurFrame = R"(
in vec2 uv;
out vec4 color;
uniform sampler2D frame, cells;
uniform vec2 frame_size, cells_px;
uniform vec4 rect;
void main() {
  vec2 fp = vec2(uv.x, 1.0 - uv.y) * frame_size;
  bool inside = all(greaterThanEqual(fp, rect.xy)) && all(lessThan(fp, rect.xy + rect.zw));
  vec4 c = inside ? texture(frame, uv) : texture(cells, vec2(fp.x / cells_px.x, 1.0 - fp.y / cells_px.y));
  color = vec4(c.rgb, 1.0);
}
)";

// An id of 0 means not built. loc gives -1 for a name the linked program does not use, and GL
// ignores a uniform set at -1.
struct Program {
  GLuint id = 0;
  GLint loc(const Gl& gl, const char* name) const { return gl.GetUniformLocation(id, name); }
};

// A texture with its framebuffer, reallocated when the size changes.
struct Image {
  // w and h are the size of the storage now allocated, which ensure compares against.
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
};

}  // namespace

struct GlMargins::Impl {
  Gl gl{};
  // Set once the programs and the vertex array exist; draw and release do nothing without it.
  bool ready = false;
  GLuint vao = 0;
  Program box, gauss, continuation, cells, blur_frame;
  // q, s and e hold the picture reduced by 4, 16 and 64 per side. sh and eh take the horizontal
  // half of a blur, near_blur and far_blur its result. In blur mode frame, cells_a, cells_b and
  // blurred play the matching parts: input, reduced, half blurred, done.
  Image pic, q, s, e, sh, near_blur, eh, far_blur, frame, cells_a, cells_b, blurred;

  // The header goes in front of the body because GLSL wants #version ahead of all other code. On
  // failure the shader is deleted and the log, cut to the buffer, is left in last_error.
  std::optional<GLuint> compile(GLenum type, const std::string& body, const std::string& header) {
    GLuint sh = gl.CreateShader(type);
    std::string text = header + body;
    const char* src = text.c_str();
    gl.ShaderSource(sh, 1, &src, nullptr);
    gl.CompileShader(sh);
    GLint ok = 0;
    gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char info[512] = {0};
      gl.GetShaderInfoLog(sh, sizeof info, nullptr, info);
      last_error = info;
      gl.DeleteShader(sh);
      return std::nullopt;
    }
    return sh;
  }

  bool link(Program& p, const char* fragment, const std::string& header) {
    auto vs = compile(GL_VERTEX_SHADER, kVertex, header);
    if (!vs) return false;
    auto fs = compile(GL_FRAGMENT_SHADER, fragment, header);
    if (!fs) {
      gl.DeleteShader(*vs);
      return false;
    }
    // The id is stored before the link result is known, so after a failed link free_programs still
    // finds the program and deletes it.
    p.id = gl.CreateProgram();
    gl.AttachShader(p.id, *vs);
    gl.AttachShader(p.id, *fs);
    gl.LinkProgram(p.id);
    // GL only marks an attached shader for deletion; it goes when the program does.
    gl.DeleteShader(*vs);
    gl.DeleteShader(*fs);
    GLint ok = 0;
    gl.GetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
      char info[512] = {0};
      gl.GetProgramInfoLog(p.id, sizeof info, nullptr, info);
      last_error = info;
    }
    return ok;
  }

  // Stops at the first failure, so last_error tells of that one. Programs linked before it stay
  // until free_programs is called.
  bool build(const std::string& header) {
    return link(box, kBox, header) && link(gauss, kGauss, header) && link(continuation, kContinuation, header) &&
           link(cells, kCells, header) && link(blur_frame, kBlurFrame, header);
  }

  void free_programs() {
    for (Program* p : {&box, &gauss, &continuation, &cells, &blur_frame}) {
      if (p->id) gl.DeleteProgram(p->id);
      // Cleared so that a second build or release does not delete the same id again.
      p->id = 0;
    }
  }

  // Makes the image at least 1 x 1 and w x h otherwise; at an unchanged size it touches no GL
  // state. After a reallocation the contents are undefined, so a pass or libmpv has to draw into
  // the image before it is read. It also leaves this image's framebuffer bound, which is why pass
  // and clear bind their own target.
  bool ensure(Image& img, int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (img.tex && img.w == w && img.h == h) return true;
    if (!img.tex) gl.GenTextures(1, &img.tex);
    if (!img.fbo) gl.GenFramebuffers(1, &img.fbo);
    gl.BindTexture(GL_TEXTURE_2D, img.tex);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The shaders count on linear filtering: they sample between texels to get several in one
    // lookup. Clamping to the edge makes samples outside the image repeat its border instead of
    // wrapping to the far side.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.BindFramebuffer(GL_FRAMEBUFFER, img.fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, img.tex, 0);
    img.w = w;
    img.h = h;
    return gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }

  void free_image(Image& img) {
    if (img.tex) gl.DeleteTextures(1, &img.tex);
    if (img.fbo) gl.DeleteFramebuffers(1, &img.fbo);
    // Back to zero ids and sizes, so a later ensure starts from nothing.
    img = {};
  }

  // Binds `textures` to units 0.. and draws `p` into the framebuffer.
  void pass(const Program& p, GLuint fbo, int w, int h, std::initializer_list<GLuint> textures) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, w, h);
    // libmpv draws on the same context and may leave these on. Blending would mix the result with
    // old contents, and a scissor box would cut it off.
    gl.Disable(GL_BLEND);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_DEPTH_TEST);
    gl.UseProgram(p.id);
    int unit = 0;
    // The order given here must match the unit numbers the caller set on the samplers.
    for (GLuint t : textures) {
      gl.ActiveTexture(GL_TEXTURE0 + unit);
      gl.BindTexture(GL_TEXTURE_2D, t);
      ++unit;
    }
    // A core profile draws nothing without a vertex array bound, even though this one has no
    // attributes: the vertex shader makes the corners from gl_VertexID. Ids 0, 1 and 2 give
    // (-1,-1), (3,-1) and (-1,3), a triangle that covers the whole viewport.
    gl.BindVertexArray(vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    // Unit 0 is left active, so the texture binding in ensure lands there.
    gl.ActiveTexture(GL_TEXTURE0);
  }

  // A 4x4 box reduction of `from` into `to` of w x h; the samples lie one
  // texel of the level above apart: `texel` is that texel's size in
  // texture coordinates of `from`.
  void reduce(const Image& from, Image& to, int w, int h, float texel_x, float texel_y) {
    ensure(to, w, h);
    // Uniforms go to the program in use, so it is selected before they are set. They stay with the
    // program, and pass selecting it again does not lose them.
    gl.UseProgram(box.id);
    gl.Uniform1i(box.loc(gl, "src"), 0);
    // With a level 1920 wide reduced to 480, the centre of target texel 0 lies at 2 source texels.
    // One texel to either side gives 1 and 3, each on the border between two texels, so each
    // sample averages 2 x 2 and the four together cover the 4 x 4 block.
    gl.Uniform2f(box.loc(gl, "src_px"), texel_x, texel_y);
    // The size comes from the image rather than the arguments, as ensure may have raised it to 1.
    pass(box, to.fbo, to.w, to.h, {from.tex});
  }
  void reduce(const Image& from, Image& to) {
    reduce(from, to, ambient::quarter(from.w), ambient::quarter(from.h), 1.0f / from.w, 1.0f / from.h);
  }

  // Blurs in two passes, across and then down, which costs five samples a pass instead of a full
  // square. `across` must be an image other than the two ends, since a texture cannot be read
  // while it is drawn into. The weights add up to one (0.2270 + 2 * 0.3162 + 2 * 0.0703), so
  // brightness is kept.
  void blur(const Image& from, Image& across, Image& to) {
    ensure(across, from.w, from.h);
    ensure(to, from.w, from.h);
    gl.UseProgram(gauss.id);
    gl.Uniform1i(gauss.loc(gl, "src"), 0);
    gl.Uniform2f(gauss.loc(gl, "step"), 1.0f / from.w, 0.0f);
    pass(gauss, across.fbo, across.w, across.h, {from.tex});
    gl.UseProgram(gauss.id);
    // Only the direction changes; `src` still points at unit 0 from the first pass.
    gl.Uniform2f(gauss.loc(gl, "step"), 0.0f, 1.0f / from.h);
    pass(gauss, to.fbo, to.w, to.h, {across.tex});
  }

  void clear(int fbo, int w, int h) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, w, h);
    // glClear obeys the scissor box, so it has to be off for the whole target to turn black.
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
  }

  // The source is src_w x src_h texels; libmpv renders the picture at its
  // size on the output (as the software path does) and the blurs keep
  // the source's sizes.
  void draw_continuation(const ambient::ContinuationParams& p, int fbo, int w, int h, int src_w, int src_h,
                         const RenderPicture& render_picture) {
    auto g = ambient::continuation_geometry(src_w, src_h, w, h, p);
    ambient::OutputRect r = ambient::picture_on_output(g, w, h);
    auto px = ambient::picture_render_size(r, ambient::max_picture_pixels(w, h));
    ambient::OutputRect whole = ambient::snapped(r);
    // When libmpv renders at just the rounded size, the rectangle moves to whole pixels and each
    // texel meets one output pixel. With x 240 and width 1440, pixel centre 240.5 gives 0.5 /
    // 1440, the centre of texel 0. In the other case the exact rectangle stays and the picture is
    // scaled by the linear filter.
    if (px.w == int(whole.w) && px.h == int(whole.h)) r = whole;
    // draw reports this frame as done, so it must be filled even when the buffer cannot be had.
    if (!ensure(pic, px.w, px.h)) return clear(fbo, w, h);
    render_picture(pic.fbo, pic.w, pic.h);
    // pic has its size on the screen, but the step is one texel of the source. A 1920 wide source
    // thus always gives levels 480, 120 and 30 wide, and the blur keeps its look when the window
    // is resized.
    reduce(pic, q, ambient::quarter(src_w), ambient::quarter(src_h), 1.0f / src_w, 1.0f / src_h);
    reduce(q, s);
    reduce(s, e);
    // Near blur from the 1/16 level, far blur from the 1/64 level; the shader goes from one to the
    // other over the first half picture height outside the edge.
    blur(s, sh, near_blur);
    blur(e, eh, far_blur);
    const Program& c = continuation;
    gl.UseProgram(c.id);
    gl.Uniform1i(c.loc(gl, "pic"), 0);
    gl.Uniform1i(c.loc(gl, "near_blur"), 1);
    gl.Uniform1i(c.loc(gl, "far_blur"), 2);
    gl.Uniform2f(c.loc(gl, "out_size"), float(w), float(h));
    // The shader turns an output position into a fraction q of this rectangle; outside 0..1 it
    // mirrors at the edge. A point at -0.1 reads the picture at 0.1, and one more than a whole
    // picture away stays at the opposite edge.
    gl.Uniform4f(c.loc(gl, "rect"), float(r.x), float(r.y), float(r.w), float(r.h));
    // Scales horizontal distance so that d counts in picture heights both ways: at 16:9, a tenth
    // of the width outside is about 0.18.
    gl.Uniform1f(c.loc(gl, "pic_aspect"), float(g.psz.x / g.psz.y));
    // The margin starts at 0.92 of the picture's brightness at the edge and settles towards
    // strength within a fraction of the picture height; dim then scales all of it.
    gl.Uniform1f(c.loc(gl, "strength"), float(p.strength));
    gl.Uniform1f(c.loc(gl, "dim"), float(p.dim));
    // The distance, in picture heights, at which the margin has become black. The fade is squared,
    // so half way there a quarter of the light is left.
    gl.Uniform1f(c.loc(gl, "reach"), float(p.reach));
    pass(c, fbo, w, h, {pic.tex, near_blur.tex, far_blur.tex});
  }

  void draw_blur(std::optional<ambient::Rect> rect, double radius, int fbo, int w, int h,
                 const RenderPicture& render_picture) {
    if (!ensure(frame, w, h)) return clear(fbo, w, h);
    render_picture(frame.fbo, w, h);
    // Margins of another size are a frame late: the picture alone until
    // they come.
    ambient::Rect r = rect.value_or(ambient::Rect{0, 0, w, h});
    // The Gaussian's outermost samples reach into the fourth cell on either side, so cells of a
    // quarter radius make the blur reach about one radius. A clamped radius of 40 gives cells of
    // 10 pixels; small ones stop at 4.
    int cell = std::max(4, int(std::lround(ambient::clamp_blur_radius(radius) / 4)));
    // Rounded up so the cells cover the frame: 1920 pixels at 7 a cell need 275 cells, which span
    // 1925. cells_px carries that larger span, and both shaders map positions through it rather
    // than through the frame size.
    int cw = (w + cell - 1) / cell, ch = (h + cell - 1) / cell;
    ensure(cells_a, cw, ch);
    float cells_px[2] = {float(cw * cell), float(ch * cell)};
    if (rect) {
      // The cell shader scales the picture to cover the frame and centres it. For 1440 x 1080 in
      // 1920 x 1080 the factor is 4/3, so the top cells start 135 picture rows down. Its samples
      // are held half a pixel inside the rectangle, or the black bars would darken the blur.
      gl.UseProgram(cells.id);
      gl.Uniform1i(cells.loc(gl, "frame"), 0);
      gl.Uniform2f(cells.loc(gl, "frame_size"), float(w), float(h));
      gl.Uniform2f(cells.loc(gl, "cells_px"), cells_px[0], cells_px[1]);
      gl.Uniform4f(cells.loc(gl, "rect"), float(r.x), float(r.y), float(r.w), float(r.h));
      gl.Uniform1f(cells.loc(gl, "cell"), float(cell));
      pass(cells, cells_a.fbo, cw, ch, {frame.tex});
      blur(cells_a, cells_b, blurred);
    }
    const Program& b = blur_frame;
    gl.UseProgram(b.id);
    gl.Uniform1i(b.loc(gl, "frame"), 0);
    gl.Uniform1i(b.loc(gl, "cells"), 1);
    gl.Uniform2f(b.loc(gl, "frame_size"), float(w), float(h));
    gl.Uniform2f(b.loc(gl, "cells_px"), cells_px[0], cells_px[1]);
    gl.Uniform4f(b.loc(gl, "rect"), float(r.x), float(r.y), float(r.w), float(r.h));
    // Without a rectangle the blur passes were skipped and `blurred` may be old or not yet made.
    // That does no harm, as r is then the whole frame and the shader takes each pixel from
    // `frame`.
    pass(b, fbo, w, h, {frame.tex, blurred.tex});
  }

  std::string last_error;
};

// Makes no GL call, so the object can exist before there is a context.
GlMargins::GlMargins() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it. It frees no GL objects;
// that is left to release.
GlMargins::~GlMargins() = default;

bool GlMargins::init(ProcAddress get_proc, void* ctx) {
  Impl& m = *impl_;
  if (!load(m.gl, get_proc, ctx)) {
    write_log_line("surface: GL margins: missing GL functions; margins stay black");
    return false;
  }
  // Desktop GL 3.2 core first, then OpenGL ES 3.
  for (const char* header : {"#version 150\n", "#version 300 es\nprecision highp float;\n"}) {
    if (m.build(header)) {
      m.gl.GenVertexArrays(1, &m.vao);
      m.ready = true;
      return true;
    }
    // Clears what the failed attempt had linked, so the next header starts empty and a final
    // failure leaves nothing behind.
    m.free_programs();
  }
  write_log_line("surface: GL margins: " + m.last_error + "; margins stay black");
  return false;
}

// True means `fbo` has been filled, if only with black; false means nothing was drawn and the
// caller has to have libmpv render the frame itself.
bool GlMargins::draw(const PictureCompositor& pictures, int fbo, int w, int h, const RenderPicture& render_picture) {
  Impl& m = *impl_;
  if (!m.ready || w <= 0 || h <= 0) return false;
  // One snapshot for the whole frame, so the mode and its parameters belong together even if a
  // command changes them meanwhile.
  auto snap = pictures.margins();
  switch (snap.mode) {
    case ambient::MarginMode::Colour:
      return false;
    case ambient::MarginMode::Continuation:
      if (auto size = pictures.video_size()) {
        m.draw_continuation(snap.params, fbo, w, h, size->first, size->second, render_picture);
      } else {
        // The geometry needs the picture's size, which is not known before the first picture.
        m.clear(fbo, w, h);
      }
      return true;
    case ambient::MarginMode::Blur:
      m.draw_blur(pictures.picture_rect(w, h), snap.blur_radius, fbo, w, h, render_picture);
      return true;
  }
  return false;
}

void GlMargins::release() {
  Impl& m = *impl_;
  // A failed init has already deleted its programs and made no vertex array, so there is nothing
  // to free. This also makes a second call harmless.
  if (!m.ready) return;
  m.free_programs();
  for (Image* img : {&m.pic, &m.q, &m.s, &m.e, &m.sh, &m.near_blur, &m.eh, &m.far_blur, &m.frame, &m.cells_a,
                     &m.cells_b, &m.blurred})
    m.free_image(*img);
  if (m.vao) m.gl.DeleteVertexArrays(1, &m.vao);
  m.vao = 0;
  m.ready = false;
}

}  // namespace vorla::player
