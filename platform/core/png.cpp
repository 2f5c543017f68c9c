// PNG output of frames through libpng.
#include "platform/core/png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace pc {

// Writes the frame to path as an 8-bit RGB PNG without interlacing. It returns false for
// non-positive dimensions, for an rgb buffer that is not exactly width*height*3 bytes, for an open
// failure or for any libpng error; the file is closed by its unique_ptr on every return.
bool write_png(const std::string& path, const Frame& f) {
  if (f.width <= 0 || f.height <= 0 || f.rgb.size() != size_t(f.width) * size_t(f.height) * 3) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Row y starts y*width*3 bytes into rgb, so with width 4, row 2 starts at byte 24.
  std::vector<png_bytep> rows(size_t(f.height));
  for (int y = 0; y < f.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(&f.rgb[size_t(y) * size_t(f.width) * 3]);
  // libpng reports errors by longjmp; nothing with a destructor is created past this point.
  if (setjmp(png_jmpbuf(png))) {
    // The longjmp lands in this same frame, so returning here still destroys rows and file, which
    // were built before setjmp.
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, png_uint_32(f.width), png_uint_32(f.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  // Passing nullptr writes no chunks after the image data.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace pc
