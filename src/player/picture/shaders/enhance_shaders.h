// The enhancement shaders: this host's own texts in the user-shader format
// of libmpv's "gpu" renderer (the one the render API drives). They take
// effect on the OpenGL path; the software path runs no shaders.
#pragma once

#include <string_view>

namespace vorla::shaders {

struct ShaderText {
  std::string_view name;  // the name part of the file name
  std::string_view text;
};

inline constexpr std::string_view kSharpenShaderName = "CAS";
inline constexpr std::string_view kLineArtShaderName = "ArtCNN_C4F16_DS";

// Contrast-adaptive sharpening on LUMA, two passes (linearize, sharpen);
// runs when the output has at least as many pixels as the luma plane.
ShaderText sharpen_shader();

// Line-art luma doubler: gradient, tensor smoothing and sub-pixel passes on
// LUMA, ending in a pass that doubles width and height; runs when the
// output is more than 1.3 times the luma plane in both directions.
ShaderText line_art_shader();

}  // namespace vorla::shaders
