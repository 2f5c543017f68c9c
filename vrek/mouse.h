// The mouse: an event callback in the DOS mouse driver accumulates the driver's raw motion counts,
// scales them and clamps the position into a window; the program reads position and buttons at will.
#pragma once

#include <cstdint>

#include "platform/core/types.h"

// The mouse block the callback writes at interrupt time, locked in memory. Byte-packed, 44 bytes.
#pragma pack(push, 1)
struct MouseState {
  uint16_t buttons;  // bit 1 left down, bit 3 right down, bit 5 centre pressed at least once
  int16_t x, y;
  int32_t xAccumulator, yAccumulator;
  int32_t xMax, yMax, xMin, yMin;  // inclusive limits
  uint32_t firstEventSeen;         // 0 until the callback has run once
  int16_t lastXCount;              // the driver's horizontal count at the last event, halved
  int16_t lastYCount;
  int32_t scale;  // above 0: position = accumulator >> scale; else accumulator << -scale
  uint16_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(MouseState) == 44);

// x, y, width and height of the window the position is kept in (the limits are inclusive).
struct MouseWindow {
  int32_t x, y, width, height;
};

// 0 when the callback is installed, 1 when no mouse driver answers, -1 when memory cannot be locked.
int cvnInitMouse();
// Resets the driver, which removes the callback: -1 when the driver answered, else 0.
int cvnCloseMouse();
// Position (sign-extended) and button word; any output may be null.
void cvnGetMouse(int32_t* x, int32_t* y, uint32_t* buttons);
void cvnSetMouseWindow(const MouseWindow* window);
void cvnSetMouseScale(int32_t scale);
// The event routine handed to the driver: AX condition mask, SI and DI the running raw counts.
void cvnMouseCallback(pc::Regs& r);
// DPMI lock of [address, address + size): 1 when the host agreed.
int LockLinearRegion(uint32_t address, uint32_t size);

namespace vrek {
// The mouse block of the running machine (the library's one block, in guest memory).
MouseState& mouseState();
}  // namespace vrek
