// BMP and Sun raster writers.
#include "formats/image_writer.h"

#include <algorithm>
#include <stdexcept>

namespace image_writer {

namespace {

void le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void le32(std::vector<uint8_t>& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
void be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void put32At(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool indexed(const Image& im) { return im.bits <= 8; }

// One image row packed as the file stores it (most significant bits first), without padding.
// `rgbOrder` puts colour bytes R, G, B (else B, G, R); 32-bit pixels lead with a zero byte.
std::vector<uint8_t> packRow(const Image& im, int32_t y, bool rgbOrder, bool zeroFirst) {
  std::vector<uint8_t> row;
  if (indexed(im)) {
    // Pixels fill each byte from its high bits. At 4 bits perByte is 2, and x = 0, 1 get shifts 4
    // and 0. At 1 bit, x = 0 lands in bit 7.
    const int32_t perByte = 8 / im.bits;
    row.assign(size_t((im.width * im.bits + 7) / 8), 0);
    for (int32_t x = 0; x < im.width; ++x) {
      const uint8_t v = im.indices[size_t(y * im.width + x)];
      const int32_t shift = 8 - im.bits * (x % perByte + 1);
      // The index is masked to `bits` so that a larger value cannot spill into its neighbours.
      row[size_t(x / perByte)] |= uint8_t((v & ((1 << im.bits) - 1)) << shift);
    }
    return row;
  }
  row.reserve(size_t(im.width) * (im.bits == 32 ? 4 : 3) + 3);  // and room for padding
  for (int32_t x = 0; x < im.width; ++x) {
    const Rgb& p = im.pixels[size_t(y * im.width + x)];
    // writeSun passes zeroFirst, so its 32-bit filler byte comes before the colour. writeBmp's
    // comes after it.
    if (im.bits == 32 && zeroFirst) row.push_back(0);
    if (rgbOrder) {
      row.insert(row.end(), {p.r, p.g, p.b});
    } else {
      row.insert(row.end(), {p.b, p.g, p.r});
    }
    if (im.bits == 32 && !zeroFirst) row.push_back(0);
  }
  return row;
}

void pad(std::vector<uint8_t>& row, size_t multiple) {
  while (row.size() % multiple) row.push_back(0);
}

// 8-bit run-length rows, bottom row first.
void encodeRunLength(const Image& im, const BmpOptions& o, std::vector<uint8_t>& out) {
  // File row 0 is the image's bottom row, because BMP stores rows bottom first.
  auto index = [&](int32_t x, int32_t fileRow) { return im.indices[size_t((im.height - 1 - fileRow) * im.width + x)]; };
  auto zeroRow = [&](int32_t j) {
    for (int32_t x = 0; x < im.width; ++x)
      if (index(x, j)) return false;
    return true;
  };
  int32_t j = 0, x = 0;
  while (j < im.height) {
    if (o.deltas && index(x, j) == 0) {
      int32_t end = x;
      while (end < im.width && index(end, j) == 0) ++end;
      // One or two zeros cost 2 bytes as a run against 4 for a delta. So only gaps of 3 or more
      // become 0 2 dx 0, capped at 255 columns.
      if (end < im.width && end - x >= 3) {  // a gap inside the row
        const int32_t dx = std::min(end - x, 255);
        out.insert(out.end(), {0, 2, uint8_t(dx), 0});
        x += dx;
        continue;
      }
      if (end == im.width) {  // the rest of the row is 0: jump below, end the line or end the bitmap
        int32_t k = j + 1;
        while (k < im.height && zeroRow(k)) ++k;
        if (k == im.height) {
          out.insert(out.end(), {0, 1});
          return;
        }
        int32_t lead = 0;
        while (index(lead, k) == 0) ++lead;
        // A delta moves only right and down, by at most 255 each. A target left of x, or too far
        // away, falls back to an end of line.
        if (lead >= x && lead - x <= 255 && k - j <= 255) {
          out.insert(out.end(), {0, 2, uint8_t(lead - x), uint8_t(k - j)});
          j = k;
          x = lead;
          continue;
        }
        out.insert(out.end(), {0, 0});
        ++j;
        x = 0;
        continue;
      }
    }
    // A run of equal pixels, or a block of differing ones.
    int32_t run = 1;
    while (x + run < im.width && run < 255 && index(x + run, j) == index(x, j)) ++run;
    // A lone pixel becomes a run of one unless absolute blocks are wanted.
    if (run >= 2 || !o.absoluteBlocks) {
      out.insert(out.end(), {uint8_t(run), index(x, j)});
      x += run;
    } else {
      int32_t n = 1;
      // The block grows until two equal pixels start a run, or, with deltas, until a zero that a
      // delta could skip.
      while (x + n < im.width && n < 255 && !(x + n + 1 < im.width && index(x + n, j) == index(x + n + 1, j)) &&
             !(o.deltas && index(x + n, j) == 0))
        ++n;
      // Absolute mode needs at least 3 pixels, because 0 1 and 0 2 are the end-of-bitmap and delta
      // codes. Its data is padded to an even length.
      if (n >= 3) {
        out.insert(out.end(), {0, uint8_t(n)});
        for (int32_t i = 0; i < n; ++i) out.push_back(index(x + i, j));
        if (n & 1) out.push_back(0);
      } else {
        for (int32_t i = 0; i < n; ++i) out.insert(out.end(), {1, index(x + i, j)});
      }
      x += n;
    }
    // Reaching the row end writes 0 0, or 0 1 after the last file row. For example, a width-4 row
    // of one value is coded as 4 v, then 0 0.
    if (x == im.width) {
      ++j;
      x = 0;
      out.insert(out.end(), {0, uint8_t(j == im.height ? 1 : 0)});  // end of line, or of the bitmap
    }
  }
}

}  // namespace

Rgb Image::at(int32_t x, int32_t y) const {
  if (bits <= 8) {
    const uint8_t i = indices[size_t(y * width + x)];
    return i < palette.size() ? palette[i] : Rgb{0, 0, 0};
  }
  return pixels[size_t(y * width + x)];
}

std::vector<uint8_t> writeBmp(const Image& im, const BmpOptions& o) {
  if (o.runLength && (!indexed(im) || im.bits != 8)) throw std::invalid_argument("run-length rows need 8-bit indices");
  std::vector<uint8_t> out = {'B', 'M'};
  le32(out, 0);  // file size, filled in below
  le32(out, 0);  // reserved
  le32(out, 0);  // pixel data offset, filled in below
  le32(out, o.headerSize);
  // The 12-byte core header keeps width and height in 16 bits, so larger sizes lose their high
  // bits.
  if (o.headerSize == 12) {
    le16(out, uint32_t(im.width));
    le16(out, uint32_t(im.height));
    le16(out, 1);
    le16(out, uint32_t(im.bits));
  } else {
    le32(out, uint32_t(im.width));
    le32(out, uint32_t(im.height));
    le16(out, 1);
    le16(out, uint32_t(im.bits));
    le32(out, o.runLength ? 1 : 0);
    le32(out, 0);  // image size
    le32(out, 2835);
    le32(out, 2835);  // 72 dots per inch
    le32(out, o.writeColoursUsed ? uint32_t(im.palette.size()) : 0);
    le32(out, 0);
    // Pads the header with zeros up to headerSize when headerSize exceeds the 40 bytes written.
    out.resize(14 + o.headerSize, 0);
  }
  if (indexed(im)) {
    // Without writeColoursUsed the palette has all 2^bits entries, and missing ones are black. For
    // example, 4 bits give 16 entries.
    const size_t entries = o.writeColoursUsed ? im.palette.size() : size_t(1) << im.bits;
    for (size_t i = 0; i < entries; ++i) {
      const Rgb c = i < im.palette.size() ? im.palette[i] : Rgb{0, 0, 0};
      out.insert(out.end(), {c.b, c.g, c.r});
      if (o.headerSize != 12) out.push_back(0);
    }
  }
  put32At(out, 10, uint32_t(out.size()));
  if (o.runLength) {
    encodeRunLength(im, o, out);
  } else {
    // Each row takes (width × bits + 31) / 32 × 4 bytes. Width 5 at 24 bits gives 151 / 32 = 4
    // words, so 16 bytes.
    out.reserve(out.size() + size_t(im.height) * ((size_t(im.width) * size_t(im.bits) + 31) / 32 * 4));
    for (int32_t y = im.height - 1; y >= 0; --y) {
      std::vector<uint8_t> row = packRow(im, y, false, false);
      pad(row, 4);
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  put32At(out, 2, uint32_t(out.size()));
  return out;
}

// Runs are capped at 256 bytes and coded as 0x80, length − 1, value. Runs of 3 or more are coded
// this way, and so are pairs of 0x80, since a single 0x80 already costs 0x80 0. For example, five
// 7s become 0x80 4 7.
std::vector<uint8_t> encodeSunRuns(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < data.size();) {
    const uint8_t v = data[i];
    size_t run = 1;
    while (i + run < data.size() && run < 256 && data[i + run] == v) ++run;
    if (run >= 3 || (v == 0x80 && run >= 2)) {
      out.insert(out.end(), {0x80, uint8_t(run - 1), v});
      i += run;
    } else {
      if (v == 0x80)
        out.insert(out.end(), {0x80, 0x00});
      else
        out.push_back(v);
      ++i;
    }
  }
  return out;
}

std::vector<uint8_t> writeSun(const Image& im, const SunOptions& o) {
  std::vector<uint8_t> map;
  if (indexed(im) && o.map == SunMap::Rgb) {
    // The RGB map is three planes: every entry's red, then every green, then every blue.
    for (auto part : {&Rgb::r, &Rgb::g, &Rgb::b})
      for (const Rgb& c : im.palette) map.push_back(c.*part);
  } else if (indexed(im) && o.map == SunMap::Raw) {
    for (const Rgb& c : im.palette) map.push_back(c.r);
  }
  std::vector<uint8_t> data;
  for (int32_t y = 0; y < im.height; ++y) {
    // Type 3 stores colours as R, G, B, and the other types as B, G, R. Sun rows go top first.
    std::vector<uint8_t> row = packRow(im, y, o.type == 3, true);
    pad(row, 2);
    data.insert(data.end(), row.begin(), row.end());
  }
  if (o.type == 2) data = encodeSunRuns(data);
  std::vector<uint8_t> out;
  be32(out, 0x59A66A95);
  be32(out, uint32_t(im.width));
  be32(out, uint32_t(im.height));
  be32(out, uint32_t(im.bits));
  be32(out, uint32_t(data.size()));
  be32(out, o.type);
  // The map type is 0 whenever no map bytes were written, which covers colour images and empty
  // palettes. It is 1 for RGB planes and 2 for raw.
  be32(out, map.empty() ? 0 : o.map == SunMap::Rgb ? 1 : 2);
  be32(out, uint32_t(map.size()));
  out.insert(out.end(), map.begin(), map.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace image_writer
