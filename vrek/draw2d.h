// The 2D convenience calls: colour and raster operation, the board's clip rectangle, points, lines and
// filled rectangles, each one packet posted at once from the library's own packet buffer.
#pragma once

#include <cstdint>

// Colour as 0x00BBGGRR (byte 0 red); remembered for cvnGetColor even when the post fails.
int cvnSetColor(uint32_t color);
uint32_t cvnGetColor();
// Raster operation as OpSetRasterOp's count word (0xCCCC: copy); returns r and remembers it.
uint32_t cvnSetRasterOp(uint32_t r);
uint32_t cvnGetRasterOp();
// The board's clip list becomes the one rectangle x0..x1, y0..y1 (inclusive, each taken as 16 bits).
int cvnSetClipRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Coordinates are taken as 16-bit signed values; each returns 1 when the post succeeded.
int cvnDrawPoint(int32_t x, int32_t y);
int cvnDrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Fills columns x0..x1 and rows y0..y1 inclusive.
int cvnFillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
