// 2D polylines in viewport coordinates (OpPolyline, OpPolyline32), with the mapping to the device window
// and the clip-rectangle walk that the other 2D primitives share.
#pragma once

#include <array>
#include <cstdint>

#include "vrek/engine_state.h"

namespace vrek {

// Engine registers of the line operation.
namespace lines {
inline constexpr uint32_t kStyle = 0x1C30;       // 32-bit line style (also pattern word 0)
inline constexpr uint32_t kStart = 0x1C40;       // current point, y << 16 | x; a write arms the first pixel
inline constexpr uint32_t kShift = 0x1C50;       // line-style index in bits 0-4
inline constexpr uint32_t kStartY = 0x1C78;      // starting y of a device polyline
inline constexpr uint32_t kEndAndDraw = 0x1D44;  // end point; the write draws the line
// Style word before a started segment: index 31, and the fill phase register's upper copy.
inline constexpr uint32_t kStyleRestart = 0x1F001F;
inline constexpr uint32_t kStyleContinue = 0x1F;
inline constexpr uint32_t kControlLineBits = 0x0C000000;
inline constexpr uint32_t kControlTransparent = 0x40000000;  // a 0 style or pattern bit leaves the pixel
inline constexpr uint32_t kControlReadsDestination = 0x10;
inline constexpr uint32_t kSetupFast = 0x10602;  // set-up id of the streamed polyline set-up
}  // namespace lines

// The raster operation of an RC (bits 16-19) needs no destination read: 0 clear, 3 not-source, 0xC
// copy, 0xF set.
inline bool ropIgnoresDestination(uint32_t rasterOp) {
  uint32_t op = (rasterOp >> 16) & 0xF;
  return op == 0x0 || op == 0x3 || op == 0xC || op == 0xF;
}

// Engine line code: 3 (styled) when the RC asks for styled lines, else 1 (solid).
inline uint32_t lineCode(const RenderContext& rc) { return (rc.flags & kFlagLineStyle) ? 3u : 1u; }

// A device point as the engine's line and point registers take it: y in the high half, x in the low.
inline uint32_t packPoint(uint16_t x, uint16_t y) { return uint32_t(y) << 16 | x; }

// Viewport to window mapping, results modulo 65536. The 16-bit form takes the unsigned 16-bit vertex
// values with the 16.16 scales; the 32-bit form takes signed 32-bit values with the 0.32 scales (scale 0
// meaning exactly 1). The viewport's top y1 lands on the window's top row y0.
uint16_t mapX16(const RenderContext& rc, uint32_t x);
uint16_t mapY16(const RenderContext& rc, uint32_t y);
uint16_t mapX32(const RenderContext& rc, int32_t x);
uint16_t mapY32(const RenderContext& rc, int32_t y);

// The compiled rectangles of the loaded RC's clip list, as cvnLoadEngineState left them: the engine's
// clip registers hold the last one.
struct CompiledRect {
  uint32_t left, top, right, bottom;  // top and bottom are row addresses
};
struct ClipRects {
  uint32_t first = 0, last = 0;  // guest addresses; first > last when the list is unusable
  uint32_t count() const { return last >= first ? (last - first) / 16 + 1 : 0; }
  CompiledRect at(uint32_t i) const;  // rectangle i, 0 = first
};
ClipRects loadedClipRects();
// Writes the clip registers left, right, top, bottom (the caller has waited for the slots).
void writeClipRegisters(const CompiledRect& r);

// The current packet (after a routine advanced past its own) has this opcode word and RC: the routine
// may go on with it without returning to the interpreter.
bool nextPacketIs(uint16_t opcode, uint32_t rc);

// Handler of OpPolyline (0x0602) and OpPolyline32 (0x0A02); returns the routine it drew with.
Routine OpPolyline();

}  // namespace vrek
