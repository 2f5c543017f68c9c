// The raster record: creation with its row stride, and destruction.
#include <cstring>

#include "orvane/library_state.h"

// Negative sizes fail; a zero size succeeds with no pixel buffer.
OvRaster* OvCreateRaster(int32_t width, int32_t height, int32_t depth) {
  if (width < 0 || height < 0 || depth < 0) {
    OvSetError(OvErrOutOfRange);
    return nullptr;
  }
  // Whole bytes per row, rounded up to a multiple of 4.
  const int64_t stride = ((int64_t(width) * depth + 7) / 8 + 3) & ~int64_t(3);
  // Computed in 64 bits so the check below sees the true size: width 5 at depth 24 is 15 bytes,
  // stride 16, so 3 rows take 48.
  const int64_t bytes = stride * height;
  if (stride > INT32_MAX || bytes > INT32_MAX) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  auto* r = static_cast<OvRaster*>(orvane::allocate(sizeof(OvRaster)));
  if (!r) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // Zeroing leaves pixels, palette and texture null until they are set.
  std::memset(r, 0, sizeof *r);
  if (stride > 0 && height > 0) {
    r->pixels = static_cast<uint8_t*>(orvane::allocate(size_t(bytes)));
    if (!r->pixels) {
      orvane::release(r);
      OvSetError(OvErrNoMemory);
      return nullptr;
    }
  }
  r->width = width;
  r->height = height;
  r->depth = depth;
  r->stride = int32_t(stride);
  return r;
}

OvRaster* OvCreateDeviceRaster(int32_t width, int32_t height) {
  return OvCreateRaster(width, height, OvGetDevice()->rasterDepth);
}

int32_t OvDestroyRaster(OvRaster* raster) {
  if (!raster) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  // A raster whose texture is set is refused and left whole.
  if (raster->texture) {
    OvSetError(OvErrRasterInUse);
    return 0;
  }
  orvane::release(raster->pixels);
  orvane::release(raster->palette);
  orvane::release(raster);
  return 1;
}
