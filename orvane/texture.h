// Textures, texture dictionaries and the texture coordinates kept in vertices.
#pragma once

#include <cstdint>

#include "orvane/geometry.h"

struct OvTextureDictionary;

// A texture's raster is 128 pixels wide and holds frames of 128 by 128 pixels stacked vertically.
struct OvTexture {
  OvTextureDictionary* dictionary;  // the dictionary that holds it, or null
  uint8_t* framePixels;             // first pixel of the current frame
  int32_t frameCount;
  int32_t currentFrame;
  int32_t frameStep;  // added to the current frame by OvNextTextureFrame
  OvRaster* raster;   // owned; its texture field points back here
  intptr_t userData;
};

struct OvTextureEntry {
  char* name;  // the dictionary's own copy of the base name
  OvTexture* texture;
};

struct OvTextureDictionary {
  OvTextureEntry* entries;
  int32_t capacity;  // 8, then grown by half when full
  int32_t count;
};

inline constexpr int32_t OvTextureSize = 128;  // frame width and height in pixels
inline constexpr int32_t OvTextureSearchTop = 1;
inline constexpr int32_t OvTextureSearchAll = 2;
inline constexpr int32_t OvTextureDitherOn = 1;
inline constexpr int32_t OvTextureDitherOff = 2;
inline constexpr int32_t OvTextureDitherAuto = 3;
inline constexpr int32_t OvTextureGammaOff = 1;
inline constexpr int32_t OvTextureGammaOn = 2;

// ---- Textures ----------------------------------------------------------------------------------------------

OvTexture* OvCreateTexture(OvRaster* raster);
OvTexture* OvReadTexture(const char* name);
OvRaster* OvReadTextureRaster(const char* name);
OvTexture* OvCreateTextureRecord();
OvTexture* OvSetTextureRaster(OvTexture* texture, OvRaster* raster);
OvRaster* OvGetTextureRaster(OvTexture* texture);
int32_t OvDestroyTexture(OvTexture* texture);
OvTexture* OvSetTextureFrame(OvTexture* texture, int32_t frame);
OvTexture* OvNextTextureFrame(OvTexture* texture);
OvTexture* OvSetTextureFrameStep(OvTexture* texture, int32_t step);
int32_t OvGetTextureFrame(OvTexture* texture);
int32_t OvGetTextureFrameCount(OvTexture* texture);
int32_t OvGetTextureFrameStep(OvTexture* texture);
OvTexture* OvSetTextureData(OvTexture* texture, intptr_t value);
intptr_t OvGetTextureData(OvTexture* texture);
OvTexture* OvApplyTextureMask(OvTexture* texture, OvRaster* mask);

// ---- Dictionaries and lookup -------------------------------------------------------------------------------

using OvTextureFn = OvTexture* (*)(OvTexture* texture);
using OvTextureFnInt = OvTexture* (*)(OvTexture* texture, int32_t value);
using OvTextureFnUint = OvTexture* (*)(OvTexture* texture, uint32_t value);
using OvTextureFnPointer = OvTexture* (*)(OvTexture* texture, void* value);
using OvTextureFnReal = OvTexture* (*)(OvTexture* texture, double value);

OvTexture* OvGetTexture(const char* name);
OvTexture* OvFindTexture(const char* name);
OvTexture* OvLoadTexture(const char* name);
const char* OvGetTextureName(OvTexture* texture);
int32_t OvPushTextureDictionary();
int32_t OvPopTextureDictionary();
int32_t OvSetTextureSearchMode(int32_t mode);
int32_t OvGetTextureSearchMode();
int32_t OvCountTextures();
int32_t OvForAllTextures(OvTextureFn fn);
int32_t OvForAllTexturesInt(OvTextureFnInt fn, int32_t value);
int32_t OvForAllTexturesUint(OvTextureFnUint fn, uint32_t value);
int32_t OvForAllTexturesPointer(OvTextureFnPointer fn, void* value);
int32_t OvForAllTexturesReal(OvTextureFnReal fn, double value);

OvTextureDictionary* OvCreateTextureDictionary();
int32_t OvDestroyTextureDictionary(OvTextureDictionary* dictionary);
int32_t OvFindTextureEntry(const OvTextureDictionary* dictionary, const char* name);
int32_t OvAddTextureEntry(OvTextureDictionary* dictionary, const char* name, OvTexture* texture);
OvTexture* OvAddNewTexture(OvTextureDictionary* dictionary, const char* name, OvTexture* texture);
OvTexture* OvAddOrReplaceTexture(OvTextureDictionary* dictionary, const char* name, OvTexture* texture);
OvTexture* OvRemoveTextureEntry(OvTextureDictionary* dictionary, int32_t index);
int32_t OvFindTextureIndex(const OvTexture* texture);
// The entries of the search scope, top dictionary first, in a block of `*count` pairs released with
// OvFree; null with a count of 0 for an empty scope, null with a count of -1 when memory ran out.
OvTextureEntry* OvCollectTextures(int32_t* count);
int32_t OvOpenTextureModule();
int32_t OvCloseTextureModule();

// ---- Settings ---------------------------------------------------------------------------------------------

int32_t OvSetTextureDithering(int32_t mode);
int32_t OvGetTextureDithering();
int32_t OvSetTextureGammaCorrection(int32_t state);
int32_t OvGetTextureGammaCorrection();
// The raster read flags every texture image is read with.
int32_t OvGetTextureSettings();
void OvSetTextureSettings(int32_t flags);

// ---- Texture coordinates ------------------------------------------------------------------------------------

// Coordinates are kept as 8.8 texels, u low and v high; 0..1 maps to texels 1..127.
struct OvTexCoord {
  float u, v;
};

uint16_t OvPackTexCoord(double c);
float OvUnpackTexCoord(uint16_t packed);
OvClump* OvSetVertexTextureCoords(OvClump* clump, int32_t vertex, double u, double v);
OvTexCoord* OvGetVertexTextureCoords(OvClump* clump, int32_t vertex, OvTexCoord* out);
OvPolygon* OvSetPolygonTextureCoords(OvPolygon* polygon, const OvTexCoord* coords);
OvTexCoord* OvGetPolygonTextureCoords(OvPolygon* polygon, OvTexCoord* out);

namespace orvane {

// The texture module's library-wide state. The search mode and the settings are the program's: they
// keep their values across closes and opens.
struct TextureState {
  OvTextureDictionary** stack = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t searchMode = OvTextureSearchAll;
  int32_t settings = 0x15;  // dither auto, texture shape, gamma correction
};

}  // namespace orvane
