// The flight game's full-screen image (.cvn): int32 width, int32 height, then width x height 16-bit pixels
// row by row, 5:5:5 (bits 10-14 red, 5-9 green, 0-4 blue), little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image_writer.h"

namespace cvn_writer {

// A colour in 5:5:5: each channel's top five bits.
constexpr uint16_t pack555(image_writer::Rgb c) {
  return uint16_t(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
}
// A 5:5:5 pixel back to 8 bits a channel, the low three bits 0.
constexpr image_writer::Rgb unpack555(uint16_t p) {
  return {uint8_t(((p >> 10) & 31) << 3), uint8_t(((p >> 5) & 31) << 3), uint8_t((p & 31) << 3)};
}

// The file of a 24-bit image (Image::pixels, top row first).
std::vector<uint8_t> write555(const image_writer::Image& image);

}  // namespace cvn_writer
