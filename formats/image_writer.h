// Writers of BMP and Sun raster image files in every variant the scene library reads, for tests,
// fuzz seeds and the data generator. Host code: images are built in memory and returned as bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace image_writer {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A picture as the writer is given it, top row first: palette indices (1, 4 or 8 bits) or colours.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 24;             // bits per pixel in the file: 1, 4, 8, 24 or 32
  std::vector<uint8_t> indices;  // width x height palette indices, for 1, 4 and 8 bits
  std::vector<Rgb> pixels;       // width x height colours, for 24 and 32 bits
  std::vector<Rgb> palette;      // the colour map of an indexed image

  // The colour of a pixel, through the palette for an indexed image.
  Rgb at(int32_t x, int32_t y) const;
};

// An indexed or colour image filled by a function of the pixel position.
template <class F>
Image indexedImage(int32_t width, int32_t height, int32_t bits, std::vector<Rgb> palette, F index) {
  Image im{width, height, bits, {}, {}, std::move(palette)};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) im.indices.push_back(uint8_t(index(x, y)));
  return im;
}
template <class F>
Image colourImage(int32_t width, int32_t height, F colour, int32_t bits = 24) {
  Image im{width, height, bits, {}, {}, {}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) im.pixels.push_back(colour(x, y));
  return im;
}

struct BmpOptions {
  uint32_t headerSize = 40;  // 12 (core header: 16-bit sizes, 3-byte palette entries), 40, or larger
  bool runLength = false;    // 8-bit run-length rows (compression 1); indexed images only
  bool deltas = false;       // with runLength: skip runs of index 0 with deltas and end of bitmap
  bool writeColoursUsed = false;  // give the palette size in the header instead of 0
  bool absoluteBlocks = true;     // with runLength: copy mixed pixels as absolute blocks
};

// A BMP file, bottom row first, rows padded to 4 bytes.
std::vector<uint8_t> writeBmp(const Image& image, const BmpOptions& options = {});

enum class SunMap { None, Rgb, Raw };

struct SunOptions {
  uint32_t type = 1;         // 0 old, 1 standard, 2 byte-encoded runs, 3 RGB order
  SunMap map = SunMap::Rgb;  // Rgb: three planes; Raw: one grey byte per entry; None: no map
};

// A Sun raster file, top row first, rows padded to 2 bytes.
std::vector<uint8_t> writeSun(const Image& image, const SunOptions& options = {});

// The byte-encoded form of Sun raster type 2: 0x80 0 for one 0x80, 0x80 n v for n + 1 bytes v.
std::vector<uint8_t> encodeSunRuns(const std::vector<uint8_t>& data);

}  // namespace image_writer
