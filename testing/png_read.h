// Reads a captured picture back from its PNG bytes, for tests that compare what a run wrote.
#pragma once

#include <png.h>

#include <string>

#include "platform/core/display.h"

namespace suite_testing {

// The picture of PNG bytes as 8-bit RGB; empty when they do not decode.
inline pc::Frame decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  pc::Frame f;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return f;
  image.format = PNG_FORMAT_RGB;
  f.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, f.rgb.data(), 0, nullptr)) return pc::Frame{};
  f.width = int(image.width), f.height = int(image.height);
  return f;
}

}  // namespace suite_testing
