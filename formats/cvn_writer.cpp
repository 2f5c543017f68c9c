/*
 * Serialises a 24-bit image as .cvn. It checks that there are width × height colours, writes both
 * sizes as little-endian int32, then writes each colour reduced by pack555 as two little-endian
 * bytes.
 */
#include "formats/cvn_writer.h"

#include <stdexcept>

namespace cvn_writer {

std::vector<uint8_t> write555(const image_writer::Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * size_t(image.height))
    throw std::invalid_argument("cvn: the image needs width x height colours");
  std::vector<uint8_t> out;
  out.reserve(8 + image.pixels.size() * 2);
  for (int32_t v : {image.width, image.height})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  for (const image_writer::Rgb& c : image.pixels) {
    const uint16_t p = pack555(c);
    out.push_back(uint8_t(p));
    out.push_back(uint8_t(p >> 8));
  }
  return out;
}

}  // namespace cvn_writer
