/*
 * Builds a PNG from a 24-bit image. Rows are laid out as a filter byte 0 followed by RGB triples,
 * compressed whole by zlib at level 9, then wrapped as the signature plus IHDR, one IDAT and IEND
 * chunks.
 */
#include "formats/png_writer.h"

#include <zlib.h>

#include <array>

namespace png_writer {

namespace {

void be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
  be32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and data but not the length, so it starts at `start`, just after the
  // length.
  be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

std::vector<uint8_t> png(const image_writer::Image& im) {
  // A bad or mismatched image, like a failed compression below, returns an empty vector rather
  // than throwing.
  if (im.width <= 0 || im.height <= 0 || im.pixels.size() != size_t(im.width) * size_t(im.height)) return {};
  std::vector<uint8_t> raw;
  raw.reserve(size_t(im.height) * (1 + 3 * size_t(im.width)));
  for (int32_t y = 0; y < im.height; ++y) {
    raw.push_back(0);  // no filter
    for (int32_t x = 0; x < im.width; ++x) {
      const image_writer::Rgb p = im.pixels[size_t(y) * size_t(im.width) + size_t(x)];
      raw.insert(raw.end(), {p.r, p.g, p.b});
    }
  }
  // compressBound gives the worst-case size. compress2 then sets packed_size to the real length.
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  be32(header, uint32_t(im.width));
  be32(header, uint32_t(im.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace png_writer
