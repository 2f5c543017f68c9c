// Textures: the record, its raster of stacked frames, frame animation, masks and the read settings.
#include <cstring>

#include "orvane/library_state.h"

using orvane::nullArgument;
using orvane::state;

namespace {

// Bytes per pixel in a texture raster's frame layout.
int32_t pixelBytes(int32_t depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 3; }

// Frames are 128 rows apart, so a frame starts 128 strides further down the raster. For the
// contiguous rows of a texture raster this is 128 x 128 pixels; a device raster with a wider stride
// keeps each frame in its own rows.
uint8_t* frameStart(const OvRaster* r, int32_t frame) {
  // A raster without pixels gives a null frame start. For example, frame 2 of a raster with a
  // stride of 128 bytes starts 2 x 128 x 128 = 32768 bytes in.
  return r->pixels ? r->pixels + size_t(frame) * OvTextureSize * size_t(r->stride) : nullptr;
}

// Sets the error so that frame and mask callers only need to return null.
bool hasRaster(const OvTexture* t) {
  if (t->raster) return true;
  OvSetError(OvErrNoTextureFrames);
  return false;
}

}  // namespace

// ---- Record and raster ------------------------------------------------------------------------------------

OvTexture* OvCreateTextureRecord() {
  auto* t = static_cast<OvTexture*>(orvane::allocate(sizeof(OvTexture)));
  if (!t) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  *t = OvTexture{};
  // The record is value-initialised, so it has no dictionary and no raster. A step of 1 makes
  // OvNextTextureFrame advance by one frame until a step is set.
  t->frameStep = 1;
  return t;
}

OvTexture* OvCreateTexture(OvRaster* raster) {
  OvTexture* t = OvCreateTextureRecord();
  if (!t) return nullptr;
  if (!OvSetTextureRaster(t, raster)) {
    OvDestroyTexture(t);  // has no raster: the caller keeps theirs
    return nullptr;
  }
  return t;
}

OvTexture* OvSetTextureRaster(OvTexture* t, OvRaster* raster) {
  if (nullArgument(t, raster)) return nullptr;
  // Setting the raster the texture already holds returns early. Without this check, the raster
  // would be destroyed below as the old one.
  if (raster->texture == t) return t;
  if (raster->texture) {
    OvSetError(OvErrRasterInUse);
    return nullptr;
  }
  // All checks come before the old raster is touched, so a refused raster leaves the texture as it
  // was.
  if (raster->width != OvTextureSize) {
    OvSetError(OvErrTextureWidth);
    return nullptr;
  }
  if (raster->height < OvTextureSize) {
    OvSetError(OvErrTextureHeight);
    return nullptr;
  }
  // The texture owns its raster, so replacing the raster destroys the old one. Its back pointer is
  // cleared first.
  if (OvRaster* old = t->raster) {
    old->texture = nullptr;
    OvDestroyRaster(old);
  }
  raster->texture = t;
  t->raster = raster;
  // Rows past the last full frame are not counted. For example, a height of 300 gives 2 frames and
  // leaves 44 rows unused.
  t->frameCount = raster->height / OvTextureSize;
  t->currentFrame = 0;
  t->framePixels = raster->pixels;
  return t;
}

OvRaster* OvReadTextureRaster(const char* name) {
  if (nullArgument(name)) return nullptr;
  OvRaster* r = OvReadRaster(name, OvGetTextureSettings());
  if (!r) return nullptr;
  // Width is checked first, so a 64 x 64 image reports the width error.
  const int32_t error = r->width != OvTextureSize ? OvErrTextureWidth : r->height < OvTextureSize ? OvErrTextureHeight : 0;
  if (error) {
    OvDestroyRaster(r);
    OvSetError(error);
    return nullptr;
  }
  return r;
}

OvTexture* OvReadTexture(const char* name) {
  OvRaster* r = OvReadTextureRaster(name);
  if (!r) return nullptr;
  OvTexture* t = OvCreateTexture(r);
  // The caller never receives the raster, so it is destroyed here when creating the texture fails.
  if (!t) OvDestroyRaster(r);
  return t;
}

OvRaster* OvGetTextureRaster(OvTexture* t) { return nullArgument(t) ? nullptr : t->raster; }

int32_t OvDestroyTexture(OvTexture* t) {
  if (nullArgument(t)) return 0;
  int32_t ok = 1;
  // A dictionary entry that cannot be found or removed is reported, but destruction goes on and
  // the result becomes 0.
  if (t->dictionary) {
    const int32_t index = OvFindTextureIndex(t);
    if (index < 0 || !OvRemoveTextureEntry(t->dictionary, index)) {
      OvSetError(OvErrTextureNotFound);
      t->dictionary = nullptr;
      ok = 0;
    }
  }
  // The raster goes with the texture. The record is released even if destroying the raster fails.
  if (OvRaster* r = t->raster) {
    r->texture = nullptr;
    if (!OvDestroyRaster(r)) ok = 0;
  }
  orvane::release(t);
  return ok;
}

// ---- Frames -----------------------------------------------------------------------------------------------

OvTexture* OvSetTextureFrame(OvTexture* t, int32_t frame) {
  if (nullArgument(t) || !hasRaster(t)) return nullptr;
  // Valid frames are 0 to frameCount - 1.
  if (frame < 0 || frame >= t->frameCount) {
    OvSetError(OvErrBadTextureFrame);
    return nullptr;
  }
  t->currentFrame = frame;
  t->framePixels = frameStart(t->raster, frame);
  return t;
}

OvTexture* OvNextTextureFrame(OvTexture* t) {
  if (nullArgument(t) || !hasRaster(t)) return nullptr;
  // The % operator keeps the sign of the dividend, so a negative step is wrapped on the next line.
  // For example, with 4 frames, frame 0 and step -1: -1 % 4 = -1, then adding 4 gives 3.
  int32_t next = (t->currentFrame + t->frameStep) % t->frameCount;
  if (next < 0) next += t->frameCount;
  return OvSetTextureFrame(t, next);
}

OvTexture* OvSetTextureFrameStep(OvTexture* t, int32_t step) {
  if (nullArgument(t)) return nullptr;
  // The step's magnitude must stay below frameCount, which keeps the sum within one wrap. A record
  // without a raster has 0 frames and refuses every step, including 0.
  if (step <= -t->frameCount || step >= t->frameCount) {
    OvSetError(OvErrBadFrameStep);
    return nullptr;
  }
  t->frameStep = step;
  return t;
}

// Null gives -1 for the frame and the count but 0 for the step.
int32_t OvGetTextureFrame(OvTexture* t) { return nullArgument(t) ? -1 : t->currentFrame; }
int32_t OvGetTextureFrameCount(OvTexture* t) { return nullArgument(t) ? -1 : t->frameCount; }
int32_t OvGetTextureFrameStep(OvTexture* t) { return nullArgument(t) ? 0 : t->frameStep; }

OvTexture* OvSetTextureData(OvTexture* t, intptr_t value) {
  if (nullArgument(t)) return nullptr;
  t->userData = value;
  return t;
}

intptr_t OvGetTextureData(OvTexture* t) { return nullArgument(t) ? 0 : t->userData; }

// ---- Masks ------------------------------------------------------------------------------------------------

OvTexture* OvApplyTextureMask(OvTexture* t, OvRaster* mask) {
  if (nullArgument(t, mask)) return nullptr;
  // A mask without pixels is reported as a null argument.
  if (!mask->pixels) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  if (!hasRaster(t)) return nullptr;
  OvRaster* r = t->raster;
  // Sizes must match exactly. A mismatch either way is reported as OvErrRasterTooSmall.
  if (mask->width != r->width || mask->height != r->height) {
    OvSetError(OvErrRasterTooSmall);
    return nullptr;
  }
  // A texture raster without pixels has nothing to mask, so the call succeeds.
  if (!r->pixels) return t;
  const int32_t maskBytes = pixelBytes(mask->depth), texBytes = pixelBytes(r->depth);
  for (int32_t y = 0; y < r->height; ++y) {
    // Rows are addressed by each raster's own stride, and pixels within a row by pixelBytes: 1 for
    // depth 8, 2 for depth 16, otherwise 3.
    const uint8_t* m = mask->pixels + size_t(y) * size_t(mask->stride);
    uint8_t* p = r->pixels + size_t(y) * size_t(r->stride);
    for (int32_t x = 0; x < r->width; ++x, m += maskBytes, p += texBytes) {
      // An 8-bit mask hides below 128; a wider one hides where bit 4 of its first 16-bit word is clear.
      bool masked;
      if (mask->depth == 8) {
        masked = m[0] < 128;
      } else {
        uint16_t word;
        std::memcpy(&word, m, sizeof word);
        // For example, a word of 0x1F gives 31 and is kept, while 0x0F gives 15 and is masked.
        masked = (word & 0x1F) < 16;
      }
      if (!masked) continue;
      if (r->depth == 8)
        p[0] = 0;
      else
        std::memset(p, 0, 2);
    }
  }
  return t;
}

// ---- Settings ---------------------------------------------------------------------------------------------

int32_t OvSetTextureDithering(int32_t mode) {
  // Bit 0 means auto and bit 1 means on; both clear means off. Other bits, such as gamma in bit 4,
  // are preserved.
  int32_t& s = state().textures.settings;
  switch (mode) {
    case OvTextureDitherOn: s = (s & ~1) | 2; return 1;
    case OvTextureDitherOff: s &= ~3; return 1;
    case OvTextureDitherAuto: s = (s & ~2) | 1; return 1;
    default: OvSetError(OvErrBadDitherMode); return 0;
  }
}

int32_t OvGetTextureDithering() {
  const int32_t s = state().textures.settings;
  // Bit 0 is tested first, so a value with both bits set reads as auto. The default 0x15 reads as
  // auto with gamma on.
  return (s & 1) ? OvTextureDitherAuto : (s & 2) ? OvTextureDitherOn : OvTextureDitherOff;
}

int32_t OvSetTextureGammaCorrection(int32_t on) {
  int32_t& s = state().textures.settings;
  switch (on) {
    case OvTextureGammaOn: s |= 16; return 1;
    case OvTextureGammaOff: s &= ~16; return 1;
    // Any value other than on or off is refused and leaves the settings unchanged.
    default: OvSetError(OvErrBadState); return 0;
  }
}

int32_t OvGetTextureGammaCorrection() {
  return (state().textures.settings & 16) ? OvTextureGammaOn : OvTextureGammaOff;
}

int32_t OvGetTextureSettings() { return state().textures.settings; }

// Replaces all bits unchecked, including the dithering and gamma bits. OvReadTextureRaster reads
// with these flags.
void OvSetTextureSettings(int32_t flags) { state().textures.settings = flags; }
