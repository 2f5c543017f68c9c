// The NullDevice: fills every slot with routines that draw nothing, for programs and tests that
// need the library without a screen.
#include "orvane/library_state.h"

using orvane::state;

namespace {

// Empty routines for the camera, clear, show and close slots; they take the arguments those slots
// pass and ignore them.
void cameraNothing(OvCamera*) {}
void clearNothing(OvCamera*, const OvScreenRect*) {}
void showNothing(OvCamera*, const OvScreenRect*, void*) {}
void closeNothing() {}

}  // namespace

// The single draw routine placed in every list and depth slot. It counts each call in nullDraws,
// so a test can tell that a draw reached this device rather than the library's stub.
void OvNullDeviceNothing(OvPolygon*) { ++state().nullDraws; }

// Gives the camera's image its size but no pixels, a depth of 0 and a stride of 0, then reports
// success. A 320x200 camera thus keeps its size with a null pixel pointer.
int32_t OvNullCreateCameraBuffer(OvCamera* camera, int32_t width, int32_t height) {
  OvRaster& image = camera->image;
  image.pixels = nullptr;
  image.depth = 0;
  image.stride = 0;
  image.width = width;
  image.height = height;
  return 1;
}

void OvNullClearDepthRect(const OvScreenRect*) {}

// A null raster records OvErrNullArgument and yields null. Otherwise the result is a new depth-8
// raster with the same width and height as the input.
OvRaster* OvNullConvertRaster(OvRaster* raster, int32_t) {
  if (!raster) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  return OvCreateRaster(raster->width, raster->height, 8);  // no pixels are copied
}

int32_t OvNullDeviceReturnZero(void*, int32_t, OvRaster*) { return 0; }

OvRaster* OvNullReadCameraImage(OvCamera*, OvRaster* raster) { return raster; }

// Compares the two cross-product terms in doubles, and equal terms (collinear points) count as
// back-facing. Example: p=(0,0), q=(0,10), r=(10,0) gives 10*-10 = -100 < 0*10 = 0, so the answer
// is 1.
int32_t OvNullFrontFacing(OvVertex* const* v) {
  const OvVertex &p = *v[0], &q = *v[1], &r = *v[2];
  const double px = p.screenX, py = p.screenY, qx = q.screenX, qy = q.screenY, rx = r.screenX, ry = r.screenY;
  return (qy - py) * (qx - rx) < (qx - px) * (qy - ry) ? 1 : 0;
}

// 0xRRGGBB00 from the high bytes of the three components.
uint32_t OvNullPackColor(const uint16_t* rgb) {
  // Example: {0x1234, 0xABCD, 0x5678} packs to 0x12AB5600. The low byte of each component is
  // dropped, and the word's own low byte is always 0.
  return (uint32_t(rgb[0] & 0xFF00) << 16) | (uint32_t(rgb[1] & 0xFF00) << 8) | uint32_t(rgb[2] & 0xFF00);
}

// Undoes the packing for the high bytes only. 0x12AB5600 gives 0x1200, 0xAB00 and 0x5600, the
// components' low bytes come back zero, and the word's low byte is ignored.
void OvNullUnpackColor(uint32_t color, uint16_t* rgb) {
  rgb[0] = uint16_t((color >> 16) & 0xFF00);
  rgb[1] = uint16_t((color >> 8) & 0xFF00);
  rgb[2] = uint16_t(color & 0xFF00);
}

// Adds the shade to the whole word with 32-bit wraparound, so a shade above 0xFF carries into the
// blue byte. For example, 0xFFFFFF00 + 0x100 is 0.
uint32_t OvNullShadeColor(uint32_t color, int32_t shade) { return color + uint32_t(shade); }

// Codes outside 1..3 return 0 without recording an error and leave out untouched. Code 1 answers
// 8, and codes 2 and 3 answer 0.
int32_t OvNullDeviceInfo(int32_t code, int32_t* out) {
  if (code < 1 || code > 3) return 0;
  if (!out) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  *out = code == 1 ? 8 : 0;  // 8-bit rasters; no palette
  return 1;
}

// Refuses every request, whatever its arguments, and records OvErrControlNotSupported.
int32_t OvNullDeviceControl(int32_t, int32_t, void*) {
  OvSetError(OvErrControlNotSupported);
  return 0;
}

// Ignores the driver data, its size and the options, sets the device's values and every slot, and
// reports success.
int32_t OvNullDeviceOpen(OvDevice* d, void*, int32_t, OvOpenOption*) {
  d->rasterDepth = 8;
  d->shadeLevels = 255;
  d->maxPolygonVertices = 32;
  d->createCameraBuffer = OvNullCreateCameraBuffer;
  d->destroyCameraBuffer = cameraNothing;
  d->beginUpdate = cameraNothing;
  d->clearRect = clearNothing;
  d->clearDepthRect = OvNullClearDepthRect;
  d->convertRaster = OvNullConvertRaster;
  d->importImage = OvNullDeviceReturnZero;
  d->readCameraImage = OvNullReadCameraImage;
  // Both routines of each draw pair point at the counting routine, so any draw call through the
  // device lands in nullDraws.
  for (size_t i = 0; i < OvDrawPairCount; ++i) d->drawPair(i) = {OvNullDeviceNothing, OvNullDeviceNothing};
  d->frontFacing = OvNullFrontFacing;
  d->endUpdate = cameraNothing;
  d->showCamera = showNothing;
  d->close = closeNothing;
  d->packColor = OvNullPackColor;
  d->unpackColor = OvNullUnpackColor;
  d->shadeColor = OvNullShadeColor;
  d->info = OvNullDeviceInfo;
  d->control = OvNullDeviceControl;
  return 1;  // it accepts no option
}
