/*
 * Wraps two embedded GLSL arrays as views one byte shorter, so the closing null stays out of the
 * text.
 */
#include "player/picture/shaders/enhance_shaders.h"

#include "line_art_glsl.h"
#include "sharpen_glsl.h"

namespace vorla::shaders {

ShaderText sharpen_shader() {
  return {kSharpenShaderName, std::string_view(kSharpenGlsl, sizeof kSharpenGlsl - 1)};
}

ShaderText line_art_shader() {
  return {kLineArtShaderName, std::string_view(kLineArtGlsl, sizeof kLineArtGlsl - 1)};
}

}  // namespace vorla::shaders
