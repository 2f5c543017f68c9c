// The BMP reader: 12- and 40-byte information headers, 1, 4, 8 and 24 bits per pixel, uncompressed or
// 8-bit run-length rows, bottom row first. Files are untrusted: every count is checked against the
// image before it is used.
#include <array>
#include <cstring>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"

namespace {

constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kShortestLongHeader = 36;  // reaches the colours-used field at byte 32
constexpr int32_t kDimensionLimit = 0x8000;   // the reader's answer packs width and height in 16 bits
constexpr uint32_t kRunLength8 = 1;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool readAll(std::FILE* f, void* into, size_t n) { return dos::fread(into, 1, n, f) == n; }

uint32_t fail(int32_t code) {
  OvSetError(code);
  return 0;
}

// Passes over `n` bytes by reading them, so a header longer than the file is a short read.
bool skip(std::FILE* f, uint32_t n) {
  std::array<uint8_t, 512> scratch;
  while (n > 0) {
    const size_t part = n < scratch.size() ? n : scratch.size();
    if (!readAll(f, scratch.data(), part)) return false;
    n -= uint32_t(part);
  }
  return true;
}

// Decodes 8-bit run-length data one row at a time. Runs, absolute blocks and deltas are cut at the
// row and at the image; pixels the data does not reach are 0.
struct RunLengthRows {
  std::FILE* file;
  int32_t width;
  int32_t targetRow = 0, targetColumn = 0;  // where decoding goes on
  bool ended = false;                       // end of bitmap seen: every later pixel is 0

  bool next(int32_t& a, int32_t& b) {
    uint8_t pair[2];
    if (!readAll(file, pair, 2)) return false;
    a = pair[0];
    b = pair[1];
    return true;
  }

  // Fills `row` (width bytes) for file row j; false on a short read.
  bool decode(uint8_t* row, int32_t j) {
    std::memset(row, 0, size_t(width));
    if (ended || targetRow > j) return true;
    int32_t x = targetColumn;
    targetRow = j + 1;  // unless a delta says otherwise, the next row starts at its column 0
    targetColumn = 0;
    for (;;) {
      int32_t count, value;
      if (!next(count, value)) return false;
      if (count > 0) {
        for (int32_t i = 0; i < count && x < width; ++i) row[x++] = uint8_t(value);
        if (x >= width) x = width;
        continue;
      }
      switch (value) {
        case 0:  // end of line
          return true;
        case 1:  // end of bitmap
          ended = true;
          return true;
        case 2: {  // delta
          int32_t dx, dy;
          if (!next(dx, dy)) return false;
          if (dy == 0) {
            x = x + dx < width ? x + dx : width;
            continue;
          }
          targetRow = j + dy;
          targetColumn = x + dx < width ? x + dx : width;
          return true;
        }
        default: {  // absolute block of `value` bytes, padded to an even count
          std::array<uint8_t, 256> block;
          const size_t n = size_t(value) + (value & 1);
          if (!readAll(file, block.data(), n)) return false;
          for (int32_t i = 0; i < value && x < width; ++i) row[x++] = block[size_t(i)];
          continue;
        }
      }
    }
  }
};

}  // namespace

uint32_t OvReadBmpImage(std::FILE* f, OvRaster* image, int32_t flags) {
  // File header (14 bytes) and the information header's size field.
  std::array<uint8_t, 18> head;
  if (!readAll(f, head.data(), head.size())) return fail(OvErrReadFailed);
  const uint32_t dataOffset = le32(&head[10]);
  const uint32_t headerSize = le32(&head[14]);
  if (headerSize != kCoreHeader && headerSize < kShortestLongHeader) return fail(OvErrBadImageFile);
  std::array<uint8_t, kShortestLongHeader> info{};
  const uint32_t kept = headerSize == kCoreHeader ? kCoreHeader - 4 : kShortestLongHeader - 4;
  if (!readAll(f, info.data() + 4, kept) || !skip(f, headerSize - 4 - kept)) return fail(OvErrReadFailed);

  int32_t width, height;
  uint32_t bits, compression = 0, colours = 0;
  if (headerSize == kCoreHeader) {
    width = le16(&info[4]);
    height = le16(&info[6]);
    bits = le16(&info[10]);
  } else {
    width = int32_t(le32(&info[4]));
    height = int32_t(le32(&info[8]));
    bits = le16(&info[14]);
    compression = le32(&info[16]);
    colours = le32(&info[32]);
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return fail(OvErrBadImageFile);
  const bool runLength = bits != 24 && compression != 0;
  if (runLength && compression != kRunLength8) return fail(OvErrBadImageFile);  // 4-bit runs, bit fields
  if (width <= 0 || width >= kDimensionLimit || height >= kDimensionLimit) return fail(OvErrBadImageFile);

  if (bits != 24) {
    if (colours == 0) colours = 1u << bits;
    if (colours > 256) return fail(OvErrBadImageFile);
    if (headerSize != kCoreHeader && headerSize != kInfoHeader) return fail(OvErrBadImageFile);
    const size_t entry = headerSize == kCoreHeader ? 3 : 4;
    for (uint32_t i = 0; i < colours; ++i) {
      uint8_t bgr[4];
      if (!readAll(f, bgr, entry)) return fail(OvErrReadFailed);
      image->palette[3 * i] = bgr[2];
      image->palette[3 * i + 1] = bgr[1];
      image->palette[3 * i + 2] = bgr[0];
    }
  }
  if (dos::fseek(f, long(dataOffset), dos::kSeekSet) != 0) return fail(OvErrReadFailed);

  const size_t rowBytes = ((size_t(width) * bits + 7) / 8 + 3) & ~size_t(3);
  const size_t bufferBytes = size_t((width + 7) & ~7) * 3;
  auto* row = static_cast<uint8_t*>(OvAllocZeroed(bufferBytes, 1));
  if (!row) return fail(OvErrNoMemory);
  // An 8-bit texture-shaped file is used as it is.
  if (bits == 8 && width == OvTextureSize && height % OvTextureSize == 0) flags &= ~OvRowResample;

  RunLengthRows rle{f, width};
  bool ok = true;
  for (int32_t j = 0; ok && j < height; ++j) {
    if (runLength) {
      if (!rle.decode(row, j)) {
        OvSetError(OvErrReadFailed);
        ok = false;
        break;
      }
      ok = OvExpandImageRow(row, width, 8, image, flags) && OvStoreImageRow(row, width, height, j, image, flags);
    } else {
      if (!readAll(f, row, rowBytes)) {
        OvSetError(OvErrReadFailed);
        ok = false;
        break;
      }
      ok = OvExpandImageRow(row, width, int32_t(bits), image, flags | OvRowSwapBgr) &&
           OvStoreImageRow(row, width, height, j, image, flags);
    }
  }
  OvFree(row);
  if (!ok) return 0;
  return uint32_t(width) << 16 | (uint32_t(height) & 0xFFFF);
}
