/*
 * Decodes a PNG with libpng's simplified API in two steps: the first call fills in the dimensions,
 * the second writes the pixels into a buffer sized from them.
 */
#include "tools/assetgen/png_reader.h"

#include <png.h>

#include <memory>

namespace vorla::assetgen {
namespace {

struct ImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

ErrorOr<RgbaPixels> read_png_rgba(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Frees libpng's read state on every return, including the failures.
  std::unique_ptr<png_image, ImageFree> guard(&image);
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return fail("cannot read the icon " + path.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  RgbaPixels out;
  out.width = image.width;
  out.height = image.height;
  // The size macro reads image.format, so the format has to be set first; a 16 x 16 icon needs 16
  // * 16 * 4 = 1024 bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    return fail("cannot decode the icon " + path.string() + ": " + image.message);
  return out;
}

}  // namespace vorla::assetgen
