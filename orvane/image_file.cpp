// Reading image files into rasters: the file lookup with the image extensions, the choice of reader,
// the hand-over to the device's conversion; the device import, camera read-back and raster fields.
#include <array>
#include <cstring>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"

using orvane::nullArgument;
using orvane::state;

namespace {

// Extensions tried in turn for a name without '.' that is not found as it stands.
constexpr std::array<const char*, 5> kImageExtensions = {".ras", ".tex", ".env", ".bmp", ".rle"};
// Compared with the first four bytes of the file; only an exact match of all four sends the file
// to the Sun reader.
constexpr uint8_t kSunMagic[4] = {0x59, 0xA6, 0x6A, 0x95};

// Refuses automatic and forced dithering asked together, and any value at or above
// OvReadFlagLimit; the unsigned casts make a negative value such as -1 compare as 0xFFFFFFFF, so
// it fails the limit test too.
bool badFlags(int32_t flags) {
  return (flags & (OvReadDitherAuto | OvReadDitherOn)) == (OvReadDitherAuto | OvReadDitherOn) ||
         uint32_t(flags) >= uint32_t(OvReadFlagLimit);
}

// Returns the first path OvFindShapeFile finds: the name as given, then the name with each
// extension in list order; an extension OvAddExtension declines is skipped.
const char* findImage(const char* name) {
  if (const char* found = OvFindShapeFile(name)) return found;
  // One buffer serves every attempt, each OvAddExtension call writing the next candidate into it.
  std::array<char, OvFoundPathSize> withExtension;
  for (const char* ext : kImageExtensions)
    if (OvAddExtension(name, ext, withExtension.data(), withExtension.size()))
      if (const char* found = OvFindShapeFile(withExtension.data())) return found;
  return nullptr;
}

// An image raster without pixels and a zeroed palette; null (error 3) when memory runs out.
OvRaster* createImageRaster() {
  // Width, height and depth start at zero; the row stages allocate the pixels when a reader stores
  // its first row.
  OvRaster* image = OvCreateRaster(0, 0, 0);
  if (!image) return nullptr;
  // 256 entries of 3 bytes, so every 8-bit index has an entry, and entries the file leaves out
  // read as zero.
  image->palette = static_cast<uint8_t*>(OvAllocZeroed(256, 3));
  if (!image->palette) {
    OvDestroyRaster(image);
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  return image;
}

void dropPalette(OvRaster* image) {
  OvFree(image->palette);
  image->palette = nullptr;
}

// The conversion mode for an image the reader answered (width high, height low) for.
int32_t conversionMode(int32_t flags, const OvRaster* image, uint32_t size) {
  // The reader packs width into the high 16 bits and height into the low 16: 0x00800040 is 128
  // wide and 64 high.
  const int32_t width = int32_t(size >> 16), height = int32_t(size & 0xFFFF);
  int32_t mode = (flags & OvReadGamma) ? OvConvertRawComponents : 0;
  bool dither;
  // Under automatic dithering a 24-bit image always dithers; a texture-shaped read also dithers
  // when wider than OvTextureSize, or taller by a height that is not whole frames of it (with 128,
  // a height of 256 does not, 200 does).
  if (flags & OvReadDitherAuto) {
    const bool shape = flags & OvReadTextureShape;
    dither = image->depth == 24 || (shape && width > OvTextureSize) ||
             (shape && height > OvTextureSize && height % OvTextureSize != 0);
  } else {
    dither = flags & OvReadDitherOn;
  }
  return dither ? mode | OvConvertDither : mode;
}

// Hands a filled image raster to the device (or returns it as it is) and releases what the read made.
OvRaster* finishImage(OvRaster* image, uint32_t size, int32_t flags, bool mask) {
  // Zero size means the reader refused or failed, zero depth that no row was widened; the raster
  // is destroyed and null returned with whatever error the reader set.
  if (size == 0 || image->depth == 0) {
    OvDestroyRaster(image);
    return nullptr;
  }
  // Keep-8-bit returns the raster as read, unconverted, unless gamma is asked; a mask read always
  // converts even though it passes keep-8-bit.
  if (!mask && (flags & OvReadKeep8Bit) && !(flags & OvReadGamma)) {
    dropPalette(image);
    return image;
  }
  const int32_t mode = mask ? OvConvertMask : conversionMode(flags, image, size);
  // The device builds a new raster and the read one is destroyed whatever the result, so a null
  // from the conversion is the read's failure.
  OvRaster* converted = OvGetDevice()->convertRaster(image, mode);
  OvDestroyRaster(image);
  return converted;
}

// Passes null through; a raster whose depth is not the device's is destroyed, the caller's pointer
// cleared and the depth-mismatch error set.
bool depthMatches(OvRaster*& r) {
  if (!r || r->depth == OvGetDevice()->rasterDepth) return true;
  OvDestroyRaster(r);
  r = nullptr;
  OvSetError(OvErrDepthMismatch);
  return false;
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------------------------------

OvRaster* OvReadImageFile(const char* name, int32_t flags, int32_t mask) {
  // Flags are checked before the name, so bad flags with a null name report the flag error.
  if (badFlags(flags)) {
    OvSetError(OvErrBadRasterFlags);
    return nullptr;
  }
  if (nullArgument(name)) return nullptr;
  const char* path = findImage(name);
  // Only a found path is opened; a missing file and a failed open both give the cannot-open error.
  std::FILE* file = path ? dos::fopen(path, "rb") : nullptr;
  if (!file) {
    OvSetError(OvErrCannotOpenFile);
    return nullptr;
  }
  OvRaster* image = createImageRaster();
  if (!image) {
    dos::fclose(file);
    return nullptr;
  }
  // Zeroed so a short file cannot match a signature with leftover bytes; the rewind lets the
  // chosen reader start at the file's first byte.
  uint8_t magic[4] = {};
  const size_t got = dos::fread(magic, 1, sizeof magic, file);
  dos::rewind(file);
  const int32_t shape = (flags & OvReadTextureShape) ? OvRowResample : 0;
  uint32_t size = 0;
  // "BM" alone picks the BMP reader, whose rows arrive bottom-up; a Sun file needs all four bytes
  // and has its colour bytes swapped. Any other start leaves size at 0, so finishImage returns
  // null with no error.
  if (got >= 2 && magic[0] == 'B' && magic[1] == 'M')
    size = OvReadBmpImage(file, image, OvRowBottomUp | shape);
  else if (got == 4 && std::memcmp(magic, kSunMagic, 4) == 0)
    size = OvReadSunImage(file, image, OvRowSwapBgr | shape);
  dos::fclose(file);
  return finishImage(image, size, flags, mask != 0);
}

OvRaster* OvReadRaster(const char* name, int32_t flags) {
  if ((flags & OvReadKeep8Bit) && (flags & (OvReadDitherAuto | OvReadDitherOn | OvReadTextureShape | OvReadGamma))) {
    OvSetError(OvErrBadRasterFlags);
    return nullptr;
  }
  // Keep-8-bit applies only on an 8-bit device; on any other the flag is dropped and the image
  // converted.
  if (OvGetDevice()->rasterDepth != 8) flags &= ~OvReadKeep8Bit;
  OvRaster* r = OvReadImageFile(name, flags, 0);
  // The result is not needed: a mismatch has already cleared r.
  depthMatches(r);
  return r;
}

OvRaster* OvReadMaskRaster(const char* name) {
  // Read shaped and with keep-8-bit, but the mask argument makes finishImage convert with
  // OvConvertMask.
  OvRaster* r = OvReadImageFile(name, OvReadTextureShape | OvReadKeep8Bit, 1);
  depthMatches(r);
  return r;
}

OvRaster* OvImportRaster(void* source, int32_t flags) {
  if (badFlags(flags)) {
    OvSetError(OvErrBadRasterFlags);
    return nullptr;
  }
  OvRaster* image = createImageRaster();
  if (!image) return nullptr;
  // The device fills the raster and answers with the size word finishImage expects; 0 means
  // nothing was imported.
  const int32_t result = OvGetDevice()->importImage(source, (flags & OvReadTextureShape) ? 1 : 0, image);
  if (result != 0 && image->depth == 24) flags &= ~OvReadKeep8Bit;  // only 8-bit images are kept
  return finishImage(image, uint32_t(result), flags, false);
}

OvRaster* OvReadCameraImage(OvCamera* camera, OvRaster* raster) {
  if (nullArgument(camera, raster)) return nullptr;
  // An empty viewport returns the raster untouched, before the size and depth checks.
  if (camera->viewport.w == 0 || camera->viewport.h == 0) return raster;
  if (raster->width < camera->viewport.w || raster->height < camera->viewport.h) {
    OvSetError(OvErrRasterTooSmall);
    return nullptr;
  }
  if (raster->depth != camera->image.depth) {
    OvSetError(OvErrDepthMismatch);
    return nullptr;
  }
  return OvGetDevice()->readCameraImage(camera, raster);
}

// ---- Fields -----------------------------------------------------------------------------------------------

OvRaster* OvGetCameraRaster(OvCamera* camera) {
  return nullArgument(camera) ? nullptr : static_cast<OvRaster*>(camera->target);
}

OvRaster* OvSetRasterData(OvRaster* r, intptr_t value) {
  if (nullArgument(r)) return nullptr;
  r->userData = value;
  return r;
}

// These getters answer 0 or -1 for a null raster, after nullArgument has recorded the
// null-argument error.
intptr_t OvGetRasterData(OvRaster* r) { return nullArgument(r) ? 0 : r->userData; }
uint8_t* OvGetRasterPixels(OvRaster* r) { return nullArgument(r) ? nullptr : r->pixels; }
int32_t OvGetRasterWidth(OvRaster* r) { return nullArgument(r) ? -1 : r->width; }
int32_t OvGetRasterHeight(OvRaster* r) { return nullArgument(r) ? -1 : r->height; }
int32_t OvGetRasterDepth(OvRaster* r) { return nullArgument(r) ? -1 : r->depth; }
int32_t OvGetRasterStride(OvRaster* r) { return nullArgument(r) ? -1 : r->stride; }
