// The row stages the image readers share: widening a file row in place to the image raster's depth,
// and storing it, as it is or resampled to 128 pixels wide with a 16.16 box filter.
#include <algorithm>
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

constexpr int32_t kOne = 0x10000;  // 1.0 in 16.16

// Fixed-point products are formed from two values rounded to 8.8 first.
constexpr int64_t round8(int64_t v) { return (v + 128) >> 8; }

orvane::ImageState::Resampler& resampler() { return state().image.resampler; }

// Gives an image raster without pixels its block for width x height at its depth, zeroed.
bool allocatePixels(OvRaster* image, int32_t width, int32_t height) {
  const int64_t stride = ((int64_t(width) * image->depth + 7) / 8 + 3) & ~int64_t(3);
  const int64_t bytes = stride * height;
  void* block = bytes > 0 && bytes <= INT32_MAX ? OvAllocZeroed(size_t(bytes), 1) : nullptr;
  if (!block) {
    OvSetError(OvErrNoMemory);
    return false;
  }
  image->pixels = static_cast<uint8_t*>(block);
  image->width = width;
  image->height = height;
  image->stride = int32_t(stride);
  return true;
}

bool startResampling(OvRaster* image, int32_t w, int32_t h) {
  auto& rs = resampler();
  const int32_t c = (h << 16) / w;
  int32_t outHeight = OvTextureSize;
  // An image exactly k times as high as wide keeps its k frames.
  if ((c & 0xFFFF) == 0 && c > kOne) outHeight = OvTextureSize * (c >> 16);
  if (outHeight > 0x7FFF) {  // beyond the 16.16 range of the steps
    OvSetError(OvErrBadImageFile);
    return false;
  }
  image->depth = 24;
  if (!allocatePixels(image, OvTextureSize, outHeight)) return false;
  rs.outHeight = outHeight;
  rs.hstep = w * 512;
  rs.vstep = (h << 16) / outHeight;
  rs.inrow = (outHeight << 16) / h;
  rs.norm = int32_t(round8(0x800000 / w) * round8(rs.inrow));
  rs.fill = 0;
  rs.rows = 0;
  for (auto& a : rs.acc) a = {};
  return true;
}

void emitRow(OvRaster* image, bool bottomUp) {
  auto& rs = resampler();
  if (rs.rows < rs.outHeight) {
    const int32_t y = bottomUp ? rs.outHeight - 1 - rs.rows : rs.rows;
    uint8_t* out = image->pixels + size_t(y) * size_t(image->stride);
    const int64_t norm = round8(rs.norm);
    for (int32_t i = 0; i < OvTextureSize; ++i)
      for (int32_t ch = 0; ch < 3; ++ch) *out++ = uint8_t(std::clamp<int64_t>((round8(rs.acc[size_t(i)][size_t(ch)]) * norm) >> 16, 0, 255));
  }
  ++rs.rows;
}

// One source row of RGB pixels into the accumulators, emitting the output rows it completes.
void resampleRow(const uint8_t* row, OvRaster* image, bool bottomUp) {
  auto& rs = resampler();
  std::array<std::array<int64_t, 3>, 128> sums{};
  for (int32_t i = 0; i < OvTextureSize; ++i) {
    int64_t s = int64_t(i) * rs.hstep;
    const int64_t e = s + rs.hstep;
    for (int32_t ch = 0; ch < 3; ++ch) {
      auto px = [&](int64_t column) -> int64_t { return row[column * 3 + ch]; };
      int64_t sum = 0;
      int64_t at = s;
      if ((at >> 16) == (e >> 16)) {
        sum = px(at >> 16) * ((e & 0xFFFF) - (at & 0xFFFF));
      } else {
        if (at & 0xFFFF) {
          sum += px(at >> 16) * (kOne - (at & 0xFFFF));
          at = ((at >> 16) + 1) << 16;
        }
        for (int64_t column = at >> 16; column < (e >> 16); ++column) sum += px(column) * kOne;
        if (e & 0xFFFF) sum += px(e >> 16) * (e & 0xFFFF);
      }
      sums[size_t(i)][size_t(ch)] = sum;
    }
  }
  auto forEach = [&](auto step) {
    for (size_t i = 0; i < size_t(OvTextureSize); ++i)
      for (size_t ch = 0; ch < 3; ++ch) step(rs.acc[i][ch], sums[i][ch]);
  };
  // A source row that ends inside the current output row adds to it whole.
  if (rs.fill + rs.inrow < kOne) {
    forEach([](int64_t& acc, int64_t sum) { acc += sum; });
    rs.fill += rs.inrow;
    return;
  }
  // Otherwise its share up to the end of the output row completes that row ...
  const int64_t vstep8 = round8(rs.vstep);
  const int64_t w = vstep8 * round8(kOne - rs.fill);
  if (w != 0) forEach([&](int64_t& acc, int64_t sum) { acc += round8(sum) * round8(w); });
  emitRow(image, bottomUp);
  // ... it alone makes every whole output row it covers ...
  int64_t n = rs.fill + rs.inrow - kOne;
  if (n >= kOne) {
    forEach([&](int64_t& acc, int64_t sum) { acc = round8(sum) * vstep8; });
    for (; n >= kOne; n -= kOne) emitRow(image, bottomUp);
  }
  // ... and its remainder starts the next one.
  const int64_t l = round8(n) * vstep8;
  forEach([&](int64_t& acc, int64_t sum) { acc = l != 0 ? round8(sum) * round8(l) : 0; });
  rs.fill = int32_t(n);
}

}  // namespace

int32_t OvExpandImageRow(uint8_t* row, int32_t count, int32_t bits, OvRaster* image, int32_t flags) {
  if (image->depth == 0) image->depth = (flags & OvRowResample) ? 24 : (bits <= 8 ? 8 : 24);
  if (image->depth == 8) {
    if (bits == 1)
      for (int32_t i = count - 1; i >= 0; --i) row[i] = (row[i >> 3] >> (7 - (i & 7))) & 1;
    else if (bits == 4)
      for (int32_t i = count - 1; i >= 0; --i) row[i] = (i & 1) ? row[i >> 1] & 0x0F : row[i >> 1] >> 4;
    return 1;
  }
  const uint8_t* palette = image->palette;
  if (bits <= 8) {
    for (int32_t i = count - 1; i >= 0; --i) {
      const uint8_t index = bits == 1 ? (row[i >> 3] >> (7 - (i & 7))) & 1
                            : bits == 4 ? ((i & 1) ? row[i >> 1] & 0x0F : row[i >> 1] >> 4)
                                        : row[i];
      std::memcpy(row + 3 * i, palette + 3 * index, 3);
    }
    return 1;
  }
  if (bits == 32)
    for (int32_t i = 0; i < count; ++i) std::memmove(row + 3 * i, row + 4 * i + 1, 3);
  if (flags & OvRowSwapBgr)
    for (int32_t i = 0; i < count; ++i) std::swap(row[3 * i], row[3 * i + 2]);
  return 1;
}

int32_t OvStoreImageRow(const uint8_t* row, int32_t width, int32_t height, int32_t rowNumber, OvRaster* image,
                        int32_t flags) {
  const bool bottomUp = flags & OvRowBottomUp;
  if (flags & OvRowResample) {
    if (!image->pixels && !startResampling(image, width, height)) return 0;
    resampleRow(row, image, bottomUp);
    // The last source row may leave a partly filled output row: it is emitted as it stands.
    if (rowNumber == height - 1 && resampler().rows < resampler().outHeight) emitRow(image, bottomUp);
    return 1;
  }
  if (!image->pixels && !allocatePixels(image, width, height)) return 0;
  const int32_t y = bottomUp ? height - 1 - rowNumber : rowNumber;
  if (y >= 0 && y < image->height)
    std::memcpy(image->pixels + size_t(y) * size_t(image->stride), row, size_t(width) * size_t(image->depth / 8));
  return 1;
}
