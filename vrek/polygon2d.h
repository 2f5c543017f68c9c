// 2D polygons in viewport coordinates (OpPolygon, OpPolygon32): viewport clipping, the fan of trapezoid
// fills built as general-write groups in a command buffer, and its sending once per clip rectangle.
#pragma once

#include <cstdint>
#include <span>

#include "vrek/engine_state.h"

namespace vrek {

// A vertex in device pixels, each coordinate a sign-extended 16-bit value.
struct DevicePoint {
  int32_t x, y;
};

// General-write group headers of the trapezoid fill: register indices, lowest byte first.
namespace fill {
inline constexpr uint32_t kGroupLeftEdge = 0x191A2A18;   // 0x1C60 dy, 0x1CA8 x, 0x1C68 inc, 0x1C64 err
inline constexpr uint32_t kGroupRightEdge = 0x1C1D2B1E;  // 0x1C78 dy, 0x1CAC x, 0x1C74 inc, 0x1C70 err
inline constexpr uint32_t kGroupFirstStart = 0x56141724;   // 0x1C90 row, 0x1C5C rows, 0x1C50 phase, 0x1D58 go
inline constexpr uint32_t kGroupSecondStart = 0x56161724;  // 0x1C90 row, 0x1C5C rows, 0x1C58 dir, 0x1D58 go
inline constexpr uint32_t kDirectionStart = 0x80000000;
inline constexpr uint32_t kLeftMovesLeft = 0x02, kRightMovesLeft = 0x20;
inline constexpr uint32_t kControlFill = 0x4;
inline constexpr uint32_t kControlFillBits = 0x08000000;  // fills take fg/bg under the pattern
inline constexpr uint32_t kClipGroupBytes = 20;           // reserved in front of every command buffer
// Outline groups: register index 0x00 drawing control, 0x10 line start, 0x51 line end (draws).
inline constexpr uint8_t kIndexControl = 0x00, kIndexLineStart = 0x10, kIndexLineEnd = 0x51;
}  // namespace fill

// Drawing-control word of the polygon fills: 4, the raster operation (flagged when it reads the
// destination), bit 30 for the RC's bit-30 request, and the pattern bit 27.
uint32_t polygonControlWord(const RenderContext& rc);
// Writes the fill set-up: control word, colour and pattern registers (the caller waited for 7 slots).
void writePolygonSetup(const RenderContext& rc, uint32_t control);

// Appends the trapezoid groups of one triangle at guest address p; returns the position behind them.
uint32_t appendTriangle(uint32_t p, DevicePoint a, DevicePoint b, DevicePoint c);
// Appends the groups that draw the closed outline of v with the engine's line operation and then
// restore the fill control word; returns the position behind them.
uint32_t appendOutline(uint32_t p, std::span<const DevicePoint> v, uint32_t control);
// Sends the command buffer [buffer, end) once per rectangle of the loaded clip list, first to last, with
// that rectangle's clip group in the reserved first 20 bytes.
void sendPerClipRect(uint32_t buffer, uint32_t end);

Routine OpPolygon();    // 0x0302, 16-bit vertices
Routine OpPolygon32();  // 0x0902, 32-bit vertices

}  // namespace vrek
