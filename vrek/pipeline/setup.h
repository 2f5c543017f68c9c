// Set-up output of the 3D pipeline: the drawing engine's registers by name, register groups, the screen
// vertex and the buffered triangle set-up shared by every routine that draws filled triangles.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "vrek/float_convert.h"

namespace vrek::pipe {

// Engine registers by index: register i sits at window offset 0x1C00 + 4i, and index i + 0x40 names its
// starting copy at 0x1D00 + 4i, whose write stores the value and starts what `DrawControl` selects.
enum Register : uint8_t {
  DrawControl = 0x00,
  LineStart = 0x10,     // (y << 16) | (x & 0xFFFF)
  LineEnd = 0x11,       // packed like LineStart; drawn through its starting copy
  PatternPhase = 0x14,  // always 0 from the pipeline
  TrapSign = 0x16,      // bit 1: left edge runs to smaller x; bit 5: the right edge does
  TrapLength = 0x17,    // scan lines of a trapezoid
  LeftEdgeDy = 0x18,
  LeftEdgeErr = 0x19,
  LeftEdgeDx = 0x1A,    // -|dx|
  EdgeHeights = 0x1B,   // written only by the window way of the mesh set-up
  RightEdgeErr = 0x1C,
  RightEdgeDx = 0x1D,
  RightEdgeDy = 0x1E,   // for a line: the start y
  FillerReg = 0x1F,     // padding of groups with fewer than four real registers
  TrapTop = 0x24,       // first scan line of a trapezoid
  ClipTop = 0x26,       // clip rows as compiled row addresses
  ClipBottom = 0x27,
  ClipLeft = 0x28,
  ClipRight = 0x29,
  LeftX = 0x2A,
  RightX = 0x2B,
  DepthStart = 0x30,
  DepthStepX = 0x32,    // for a line: the axial step
  DepthStepY = 0x33,    // for a line: the diagonal step
  RedStart = 0x34,
  RedStepX = 0x36,
  RedStepY = 0x37,
  GreenStart = 0x38,
  GreenStepX = 0x3A,
  GreenStepY = 0x3B,
  BlueStart = 0x3C,
  BlueStepX = 0x3E,
  BlueStepY = 0x3F,
};

inline constexpr uint8_t kStartCopy = 0x40;
constexpr uint8_t startCopy(Register r) { return uint8_t(r + kStartCopy); }
constexpr uint32_t windowOffset(uint8_t index) { return 0x1C00u + 4u * index; }

// Status and mode bytes of the register window.
inline constexpr uint32_t FifoFree = 0x1E10;      // free slots in the engine's command FIFO
inline constexpr uint32_t TransferMode = 0x1E54;  // bits 0-1: how the pseudo-DMA window is fed; bit 4 kept

// One general-write group: four register indices, the first in the lowest byte, and their values.
struct RegisterGroup {
  uint32_t index;
  std::array<uint32_t, 4> value;
};
inline constexpr uint32_t kGroupBytes = 20;

constexpr uint32_t groupIndex(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

inline constexpr uint32_t kGroupStarts = groupIndex(DepthStart, RedStart, GreenStart, BlueStart);
inline constexpr uint32_t kGroupStepsX = groupIndex(DepthStepX, RedStepX, GreenStepX, BlueStepX);
inline constexpr uint32_t kGroupStepsY = groupIndex(DepthStepY, RedStepY, GreenStepY, BlueStepY);
inline constexpr uint32_t kGroupLeftEdge = groupIndex(LeftEdgeDy, LeftX, LeftEdgeDx, LeftEdgeErr);
inline constexpr uint32_t kGroupRightEdge = groupIndex(RightEdgeDy, RightX, RightEdgeDx, RightEdgeErr);
inline constexpr uint32_t kGroupTrapezoid = groupIndex(TrapTop, TrapLength, TrapSign, startCopy(TrapSign));
inline constexpr uint32_t kGroupLineStart = groupIndex(LineStart, RightEdgeDy, DepthStart, DepthStepX);
inline constexpr uint32_t kGroupLineEnd = groupIndex(DepthStepY, startCopy(LineEnd), FillerReg, FillerReg);
inline constexpr uint32_t kGroupLineRed = groupIndex(DrawControl, RedStart, RedStepX, RedStepY);
inline constexpr uint32_t kGroupLineGreen = groupIndex(GreenStart, GreenStepX, GreenStepY, FillerReg);
inline constexpr uint32_t kGroupLineBlue = groupIndex(BlueStart, BlueStepX, BlueStepY, FillerReg);
inline constexpr uint32_t kGroupControl = groupIndex(DrawControl, DrawControl, DrawControl, DrawControl);
inline constexpr uint32_t kGroupClip = groupIndex(ClipLeft, ClipRight, ClipTop, ClipBottom);
static_assert(kGroupStarts == 0x3C383430 && kGroupStepsX == 0x3E3A3632 && kGroupStepsY == 0x3F3B3733);
static_assert(kGroupLeftEdge == 0x191A2A18 && kGroupRightEdge == 0x1C1D2B1E && kGroupTrapezoid == 0x56161724);
static_assert(kGroupLineStart == 0x32301E10 && kGroupLineEnd == 0x1F1F5133 && kGroupControl == 0);
static_assert(kGroupLineRed == 0x37363400 && kGroupLineGreen == 0x1F3B3A38 && kGroupLineBlue == 0x1F3F3E3C);
static_assert(kGroupClip == 0x27262928);

// The trapezoid sign word every triangle starts from, and its edge direction bits.
inline constexpr uint32_t kSignStart = 0x80000000u;
inline constexpr uint32_t kSignLeftLeftward = 0x02, kSignRightLeftward = 0x20;

// Number forms. Depth (device units) and colours (0..255) reach the engine as value x 32768 rounded to
// nearest, ties to even, clamped to the register's range; a value that is not finite is sent as 0.
inline uint32_t toFixed(double v) {
  v *= 32768.0;
  return std::isfinite(v) ? uint32_t(roundInt(v)) : 0u;
}
// Screen coordinates subtract as 32-bit words: the difference the engine's registers carry.
constexpr int32_t wordDiff(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
// A point packed for the line registers: y in the high half, the low 16 bits of x in the low half.
constexpr uint32_t packPoint(int32_t x, int32_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFFu); }

}  // namespace vrek::pipe

namespace vrek {

// A screen vertex of the triangle set-up: whole pixels, depth after the viewport mapping, colours 0..255.
struct SetupVertex {
  int32_t x, y;
  float z;
  std::array<float, 3> colour;  // red, green, blue
};

// Flat: the top vertex's colour with no colour steps; Gouraud: colours interpolated.
enum class SetupShading : uint8_t { Flat, Gouraud };

}  // namespace vrek

// Appends the register groups of one triangle at guest address `at` (a command buffer behind its head)
// and returns the position behind them: 3 attribute groups and 3 or 5 trapezoid groups.
uint32_t cvnSetupTriangle(const vrek::SetupVertex& p, const vrek::SetupVertex& q, const vrek::SetupVertex& r,
                          vrek::SetupShading shading, uint32_t at);
