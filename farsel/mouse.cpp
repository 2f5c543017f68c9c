// The menus' mouse interface over the mouse driver call.
#include <algorithm>

#include "farsel/keyboard.h"
#include "farsel/load_values.h"

namespace farsel {

namespace {

constexpr int kWindow = 200;

MouseRegs call(int32_t function, int32_t bx = 0) {
  MouseRegs request, result;
  request.ax = function;
  request.bx = bx;
  mouse_call(&request, &result, nullptr, nullptr);
  return result;
}

// 1 when the button was pressed since the driver was last asked (function 5).
bool pressed(int button) { return call(5, button).bx > 0; }

// The low edge of a 200-pixel window that slides so that `pos` stays inside it.
struct SlidingWindow {
  int low = 0;
  int relative(int pos) {
    if (pos < low)
      low = pos;
    else if (pos > low + kWindow)
      low = std::max(pos - kWindow, 0);
    return pos - low;
  }
};
SlidingWindow window_x, window_y;
FARSEL_LOAD_VALUES(window_x, window_y);

}  // namespace

int mouse_buttons(int* x, int* y) {
  const MouseRegs position = call(3);
  *x = position.cx;
  *y = position.dx;
  int mask = 0;
  if (pressed(0)) mask |= 1;
  if (pressed(1)) mask |= 2;
  return mask;
}

void show_mouse() { call(1); }

void hide_mouse() { call(2); }

int read_mouse_mask(int* x, int* y) {
  const MouseRegs position = call(3);
  *x = window_x.relative(position.cx);
  *y = window_y.relative(position.dx);
  int mask = 0;
  if (pressed(0)) mask |= 0x01;
  if (pressed(1)) mask |= 0x04;
  if (pressed(2)) mask |= 0x02;
  const MouseRegs ext = call(0x5301);
  if (ext.ax > 0) mask |= 0x80;
  if (ext.bx > 0) mask |= 0x20;
  if (ext.bx < 0) mask |= 0x10;
  if (ext.dx != 0) mask |= 0x40;
  if (ext.cx != 0) mask |= 0x08;
  return mask;
}

}  // namespace farsel
