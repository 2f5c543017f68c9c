// The mouse callback, the scaled and clamped position, and the int 33h set-up and reset.
#include "vrek/mouse.h"

#include "platform/mouse_int.h"
#include "platform/pc.h"
#include "vrek/dac_statics.h"

namespace vrek {

namespace {

// Events the callback is installed for: moved, left pressed and released, right pressed and released,
// centre pressed.
constexpr uint16_t kEventMask = 0x3F;
// Condition bits: left released, right released; the bits kept in the button word.
constexpr uint16_t kLeftUp = 0x04, kRightUp = 0x10, kLeftDown = 0x02, kRightDown = 0x08;
constexpr uint16_t kKeptConditions = 0xEA;
// What is locked of the callback's code; the routine is a few dozen instructions.
constexpr uint32_t kCallbackCodeBytes = 256;

// Shifts as the processor does them: the count taken modulo 32, right shifts arithmetic.
int32_t shiftLeft(int32_t v, int32_t n) { return int32_t(uint32_t(v) << (uint32_t(n) & 31)); }
int32_t shiftRight(int32_t v, int32_t n) { return v >> (uint32_t(n) & 31); }

// A position in accumulator units.
int32_t toAccumulator(int32_t position, int32_t scale) {
  return scale > 0 ? shiftLeft(position, scale) : shiftRight(position, int32_t(0u - uint32_t(scale)));
}

void clampAxis(int16_t& pos, int32_t& acc, int32_t lo, int32_t hi, int32_t scale) {
  if (int32_t(pos) < lo) {
    pos = int16_t(lo);
    acc = toAccumulator(lo, scale);
  }
  if (int32_t(pos) > hi) {
    pos = int16_t(hi);
    acc = toAccumulator(hi, scale);
  }
}

// The position from the accumulators, clamped into the window; a clamp also pulls the accumulator back,
// so motion against an edge is not stored up.
void positionAndClamp(MouseState& s) {
  const int32_t scale = s.scale;
  int16_t x, y;
  if (scale > 0) {
    x = int16_t(shiftRight(s.xAccumulator, scale));
    y = int16_t(shiftRight(s.yAccumulator, scale));
  } else {
    const int32_t n = int32_t(0u - uint32_t(scale));
    x = int16_t(shiftLeft(s.xAccumulator, n));
    y = int16_t(shiftLeft(s.yAccumulator, n));
  }
  int32_t xa = s.xAccumulator, ya = s.yAccumulator;
  clampAxis(x, xa, s.xMin, s.xMax, scale);
  clampAxis(y, ya, s.yMin, s.yMax, scale);
  s.x = x;
  s.y = y;
  s.xAccumulator = xa;
  s.yAccumulator = ya;
}

}  // namespace

MouseState& mouseState() { return *pc::ptr<MouseState>(dacStatics().mouseBlock); }

}  // namespace vrek

using namespace vrek;

int LockLinearRegion(uint32_t address, uint32_t size) {
  pc::Regs r;
  r.eax = 0x0600;
  r.set_bx(uint16_t(address >> 16));
  r.set_cx(uint16_t(address));
  r.set_si(uint16_t(size >> 16));
  r.set_di(uint16_t(size));
  pc::int86(0x31, r);
  return (r.flags & pc::Regs::kCF) ? 0 : 1;
}

int cvnInitMouse() {
  if (pc::mouse_int(0x00).ax() != 0xFFFF) return 1;
  pc::mouse_int(0x02);              // the driver's own cursor stays hidden: the card draws the pointer
  pc::mouse_int(0x0F, 4, 8);        // mickeys per 8 pixels, across and down
  if (!dacStaticsBound()) return -1;
  const uint32_t block = dacStatics().mouseBlock;
  const pc::FarPtr callback = pc::callback_ref(cvnMouseCallback);
  if (!LockLinearRegion(block, sizeof(MouseState)) || !LockLinearRegion(callback.off, kCallbackCodeBytes))
    return -1;
  pc::Regs r;
  r.eax = 0x0C;
  r.ecx = kEventMask;
  r.es = callback.sel;
  r.edx = callback.off;
  pc::int86(0x33, r);
  MouseState& s = mouseState();
  s.scale = 0;
  s.xAccumulator = s.yAccumulator = 0;
  s.x = s.y = 0;
  return 0;
}

int cvnCloseMouse() { return pc::mouse_int(0x00).ax() == 0xFFFF ? -1 : 0; }

void cvnGetMouse(int32_t* x, int32_t* y, uint32_t* buttons) {
  const MouseState& s = mouseState();
  if (x) *x = s.x;
  if (y) *y = s.y;
  if (buttons) *buttons = s.buttons;
}

void cvnSetMouseWindow(const MouseWindow* w) {
  if (!w) return;
  MouseState& s = mouseState();
  s.xMin = w->x;
  s.xMax = int32_t(uint32_t(w->x) + uint32_t(w->width));
  s.yMin = w->y;
  s.yMax = int32_t(uint32_t(w->y) + uint32_t(w->height));
  positionAndClamp(s);
}

void cvnSetMouseScale(int32_t scale) {
  MouseState& s = mouseState();
  s.xAccumulator = toAccumulator(s.x, scale);
  s.yAccumulator = toAccumulator(s.y, scale);
  s.scale = scale;
}

void cvnMouseCallback(pc::Regs& r) {
  // The driver calls in at interrupt time; the block it writes is reached through the library's
  // binding to the running machine, which stands for the switch to the program's data segment.
  MouseState& s = mouseState();
  const uint16_t conditions = r.ax();
  uint16_t buttons = s.buttons;
  if (conditions & kLeftUp) buttons = uint16_t(buttons & ~kLeftDown);
  if (conditions & kRightUp) buttons = uint16_t(buttons & ~kRightDown);
  s.buttons = uint16_t(buttons | (conditions & kKeptConditions));

  const int16_t hx = int16_t(int16_t(r.si()) >> 1);
  const int16_t vy = int16_t(r.di());
  if (s.firstEventSeen) {
    s.xAccumulator = int32_t(uint32_t(s.xAccumulator) + uint32_t(int32_t(hx) - s.lastXCount));
    s.yAccumulator = int32_t(uint32_t(s.yAccumulator) + uint32_t(int32_t(vy) - s.lastYCount));
  } else {
    s.firstEventSeen = 1;
  }
  s.lastXCount = hx;
  s.lastYCount = vy;
  positionAndClamp(s);
}
