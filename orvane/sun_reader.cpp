// The Sun raster reader: depths 1, 8, 24 and 32, types 0 to 3 (type 2 run-length encoded), colour
// maps of type 0 to 2, top row first. Files are untrusted: maps that do not fit 256 entries, map kinds
// it cannot skip and sizes beyond the reader's range are refused.
#include <array>
#include <cstring>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"

namespace {

constexpr int32_t kDimensionLimit = 0x8000;
constexpr uint32_t kMapNone = 0, kMapRgb = 1, kMapRaw = 2;
constexpr uint32_t kTypeRunLength = 2, kTypeRgb = 3;
constexpr uint8_t kRunMarker = 0x80;

bool readAll(std::FILE* f, void* into, size_t n) { return dos::fread(into, 1, n, f) == n; }

uint32_t fail(int32_t code) {
  OvSetError(code);
  return 0;
}

bool readMap(std::FILE* f, uint32_t mapType, uint32_t length, uint8_t* palette) {
  std::array<uint8_t, 768> map;
  if (!readAll(f, map.data(), length)) return false;
  if (mapType == kMapRgb) {
    const uint32_t n = length / 3;  // planes of reds, greens, blues
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < 3; ++c) palette[3 * i + c] = map[c * n + i];
  } else {
    for (uint32_t i = 0; i < length; ++i) std::memset(palette + 3 * i, map[i], 3);
  }
  return true;
}

// Byte-encoded data: 0x80 0 is one 0x80, 0x80 n v is n + 1 bytes v, any other byte stands for itself.
struct RunLengthBytes {
  std::FILE* file;
  int32_t repeat = 0;
  uint8_t value = 0;

  bool fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (repeat == 0) {
        uint8_t b;
        if (!readAll(file, &b, 1)) return false;
        value = b;
        repeat = 1;
        if (b == kRunMarker) {
          uint8_t count;
          if (!readAll(file, &count, 1)) return false;
          if (count != 0) {
            if (!readAll(file, &value, 1)) return false;
            repeat = count + 1;
          }
        }
      }
      out[i] = value;
      --repeat;
    }
    return true;
  }
};

}  // namespace

uint32_t OvReadSunImage(std::FILE* f, OvRaster* image, int32_t flags) {
  std::array<uint32_t, 8> h;
  if (!readAll(f, h.data(), sizeof h)) return fail(OvErrReadFailed);
  OvSwapBytes(h.data(), int32_t(sizeof h), 4);
  const uint32_t width = h[1], height = h[2], depth = h[3], type = h[5], mapType = h[6], mapLength = h[7];
  if (width == 0 || width >= kDimensionLimit || height >= kDimensionLimit) return fail(OvErrBadImageFile);
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return fail(OvErrBadImageFile);

  // Colour map.
  if (mapType > kMapRaw || (mapType == kMapNone && mapLength != 0)) return fail(OvErrBadImageFile);
  if (mapType == kMapRgb && (mapLength % 3 != 0 || mapLength > 768)) return fail(OvErrBadImageFile);
  if (mapType == kMapRaw && mapLength > 256) return fail(OvErrBadImageFile);
  if (mapLength != 0) {
    if (!readMap(f, mapType, mapLength, image->palette)) return fail(OvErrReadFailed);
  } else if (depth == 1) {
    std::memset(image->palette + 3, 255, 3);  // black and white
  } else if (depth == 8) {
    for (int32_t i = 0; i < 256; ++i) std::memset(image->palette + 3 * i, i, 3);
  }

  const uint32_t answer = width << 16 | height;
  if (type > kTypeRgb) return answer;  // a kind this reader does not decode: no rows

  const size_t rowBytes = ((size_t(width) * depth + 7) / 8 + 1) & ~size_t(1);
  auto* row = static_cast<uint8_t*>(OvAllocZeroed(size_t((width + 7) & ~7u) * 4, 1));
  if (!row) return fail(OvErrNoMemory);
  if (depth == 8 && width == uint32_t(OvTextureSize) && height % OvTextureSize == 0) flags &= ~OvRowResample;
  if (type == kTypeRgb) flags &= ~OvRowSwapBgr;

  RunLengthBytes rle{f};
  bool ok = true;
  for (uint32_t j = 0; ok && j < height; ++j) {
    const bool got = type == kTypeRunLength ? rle.fill(row, rowBytes) : readAll(f, row, rowBytes);
    if (!got) {
      OvSetError(OvErrReadFailed);
      ok = false;
      break;
    }
    ok = OvExpandImageRow(row, int32_t(width), int32_t(depth), image, flags) &&
         OvStoreImageRow(row, int32_t(width), int32_t(height), int32_t(j), image, flags);
  }
  OvFree(row);
  return ok ? answer : 0;
}
