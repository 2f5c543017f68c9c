// The hardware cursor of the RAMDAC: shape, colours, visibility, hotspot and position for every RAMDAC
// kind the boards carry, and the per-board CursorInfo words.
#pragma once

#include <cstdint>

#include "vrek/boards.h"

// A cursor shape: two bits per pixel, four pixels per byte (leftmost in bits 0-1), rows of width / 4 bytes,
// top row first. `pixels` null: no new image, only the size the RAMDAC keeps outside its cursor memory.
struct CursorShape {
  uint16_t width;        // 32 or 64
  uint16_t height;       // must equal the width
  uint16_t bytesPerRow;  // set by callers; the loaders take rows as packed at width / 4 bytes
  uint8_t bitsPerPixel;  // 2
  uint8_t format;        // 1
  const uint8_t* pixels;
};

// 1, or 0 when the shape is refused (nothing is changed then) or the RAMDAC could not take it.
int cvnSetCursorShape(const CursorShape* shape);
// Colour A and colour B: the three low bytes of each, lowest first (red). The first two are not read.
void cvnSetCursorColors(uint32_t unused0, uint32_t unused1, uint32_t colorA, uint32_t colorB);
// 1 on, 0 off; other values switch the indexed kinds on and leave the others as they are.
void cvnShowCursor(uint16_t mode);
// Takes effect at the next move.
void cvnSetCursorHotspot(uint16_t x, uint16_t y);
// Screen position of the hotspot.
void cvnMoveCursor(int32_t x, int32_t y);
CursorInfo* cvnGetCursorInfo();

namespace vrek {

// The two RAMDAC bit planes of a shape in the plane buffer; a shape not of two bits in format 1 leaves
// the buffer as it was.
void CursorToPlanes(const CursorShape& shape);

// For initialisation and the return to native mode: a shape without pixels of the given width, and the
// cursor switched on or off.
void SetCursorSize(uint16_t width);
void ShowCursorOnOff(int on);

}  // namespace vrek
