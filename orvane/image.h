// Pictures: reading BMP and Sun raster files into rasters, converting image rasters to a palette or
// 5-6-5 pixels, and the KVX device's base layer with its palette and colour codes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "orvane/orvane.h"

// Raster read flags (OvReadRaster, OvImportRaster, the texture settings).
inline constexpr int32_t OvReadDitherAuto = 1;    // dither when the image needs it
inline constexpr int32_t OvReadDitherOn = 2;      // always dither
inline constexpr int32_t OvReadTextureShape = 4;  // resample to 128 pixels wide
inline constexpr int32_t OvReadKeep8Bit = 8;      // return an 8-bit image with its file indices
inline constexpr int32_t OvReadGamma = 16;        // ask the conversion for gamma correction
inline constexpr int32_t OvReadFlagLimit = 32;

// Conversion modes handed to the device's convertRaster.
inline constexpr int32_t OvConvertDither = 1;
inline constexpr int32_t OvConvertRawComponents = 2;  // components as they are, not through the gamma table
inline constexpr int32_t OvConvertMask = 4;

// Flags of the file readers' row stages.
inline constexpr int32_t OvRowResample = 1;
inline constexpr int32_t OvRowBottomUp = 2;
inline constexpr int32_t OvRowSwapBgr = 4;

// ---- Rasters and image files --------------------------------------------------------------------------------

OvRaster* OvReadRaster(const char* name, int32_t flags);
OvRaster* OvReadMaskRaster(const char* name);
OvRaster* OvImportRaster(void* source, int32_t flags);
OvRaster* OvReadCameraImage(OvCamera* camera, OvRaster* raster);
OvRaster* OvGetCameraRaster(OvCamera* camera);
OvRaster* OvSetRasterData(OvRaster* raster, intptr_t value);
intptr_t OvGetRasterData(OvRaster* raster);
uint8_t* OvGetRasterPixels(OvRaster* raster);
int32_t OvGetRasterWidth(OvRaster* raster);
int32_t OvGetRasterHeight(OvRaster* raster);
int32_t OvGetRasterDepth(OvRaster* raster);
int32_t OvGetRasterStride(OvRaster* raster);

// The stages of a file read. The readers answer the file's width in the high 16 bits and its height
// in the low 16 bits, or 0 on failure.
OvRaster* OvReadImageFile(const char* name, int32_t flags, int32_t mask);
uint32_t OvReadBmpImage(std::FILE* file, OvRaster* image, int32_t rowFlags);
uint32_t OvReadSunImage(std::FILE* file, OvRaster* image, int32_t rowFlags);
// Widens `count` pixels of `bits` each in place to the image raster's depth; the buffer holds at
// least ((count + 7) & ~7) x 3 bytes, or x 4 for 32-bit pixels.
int32_t OvExpandImageRow(uint8_t* row, int32_t count, int32_t bits, OvRaster* image, int32_t rowFlags);
int32_t OvStoreImageRow(const uint8_t* row, int32_t width, int32_t height, int32_t rowNumber, OvRaster* image,
                        int32_t rowFlags);

// ---- Raster conversion ------------------------------------------------------------------------------------

void OvInitPaletteConversion(int32_t groupSize);
OvRaster* OvConvertTo8BitRaster(OvRaster* image, int32_t mode);
OvRaster* OvReduceRasterTo8(OvRaster* image, int32_t mode);
OvRaster* OvMakeMaskRaster(OvRaster* image);
OvRaster* OvConvertTo16BitRaster(OvRaster* image);
int32_t OvFindHueEntry(int32_t hue, int32_t saturation, int32_t value);
// The nearest device palette entry of a colour of three 16-bit components (larger values count as
// 0xFFFF), not offset by the palette's first index.
int32_t OvNearestPaletteEntry(int32_t r, int32_t g, int32_t b);

// ---- KVX device base layer --------------------------------------------------------------------------------

// Hue in sixths of the colour circle, 0x10000 each (-1 for a grey); saturation and value 0x10000 = 1.
struct OvColorCode {
  int32_t hue, saturation, value;
};

int32_t OvKvxBaseOpen(OvDevice* record, int32_t width, int32_t height, int32_t depth, int32_t shadeLevels);
int32_t OvKvxImportNothing(void* source, int32_t flag, OvRaster* raster);
uint32_t OvKvxShadeColor(uint32_t color, int32_t shade);
int32_t OvKvxBaseInfo(int32_t code, int32_t* out);
int32_t OvKvxBaseControl(int32_t code, int32_t argument, void* block);
OvColorCode* OvRgbToColorCode(const int32_t* rgb, OvColorCode* out);
void OvMakeColorRamp(double r, double g, double b, int32_t first, int32_t count, uint8_t* red, uint8_t* green,
                     uint8_t* blue);

namespace orvane {

// The device palette the base layer builds, the conversion tables made from it and the resampler's
// running state: library-wide, one image and one palette at a time.
struct ImageState {
  int32_t baseDepth = 0;
  std::array<uint8_t, 256> paletteRed{}, paletteGreen{}, paletteBlue{};
  int32_t paletteCount = 0;  // entries the colour groups took; converted pixels are offset by it

  std::array<int32_t, 256> gammaTable{};
  std::array<std::array<int32_t, 3>, 256> paletteColor{};  // components x 256
  std::array<OvColorCode, 256> paletteHue{};
  int32_t hueGroupSize = 0;
  std::array<std::array<uint8_t, 8>, 64> cells{};

  struct Resampler {
    int32_t hstep = 0, vstep = 0, inrow = 0, norm = 0, fill = 0, rows = 0, outHeight = 0;
    std::array<std::array<int64_t, 3>, 128> acc{};
  } resampler;
};

}  // namespace orvane
