// PNG files of 24-bit pictures: 8-bit RGB, one IDAT chunk compressed with zlib, no ancillary chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image_writer.h"

namespace png_writer {

// The file of a 24-bit image (its pixels, top row first); empty when the image holds no pixels.
std::vector<uint8_t> png(const image_writer::Image& rgb);

}  // namespace png_writer
