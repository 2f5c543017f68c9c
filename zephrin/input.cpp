/*
 * Turns the mouse driver's calls, the game port's timing and the keyboard into InputState values
 * and joystick settings. read_input gathers the pointer, buttons and motion from int 33h, then the
 * joystick through read_joystick, joystick_axes and joystick_sample. The joystick is enabled only
 * by calibrate_joystick, which samples three points and fits the ax..cy quadratics that
 * joystick_axes applies. Mouse and JoystickState keep the previous buttons between reads, so a
 * left or first button is reported once per press.
 */
#include "zephrin/input.h"

#include <algorithm>

#include "common/fatal_error.h"
#include "platform/dos/dos.h"
#include "platform/mouse_int.h"
#include "platform/pc.h"
#include "zephrin/display.h"

namespace zephrin {

namespace {

// A key read whole: an extended key's second code goes with it.
int read_key() {
  const int c = dos::getch();
  if (c == 0) dos::getch();
  return c;
}

}  // namespace

void mouse_reset() {
  // Function 0 returns AX = 0 when no mouse driver is present.
  if (pc::mouse_int(0).ax() == 0) common::fatal_error("No mouse found.\n");
}

void init_mouse(Mouse& mouse) {
  mouse_reset();
  mouse_set_range(mouse, 0, 0, 639, 399);
}

void mouse_set_range(Mouse&, int x0, int y0, int x1, int y1) {
  pc::mouse_int(7, uint16_t(x0), uint16_t(x1));
  pc::mouse_int(8, uint16_t(y0), uint16_t(y1));
  // Centres the pointer with integer halves: the view's range 8..632 by 16..289 puts it at (320,
  // 152).
  pc::mouse_int(4, uint16_t((x0 + x1) / 2), uint16_t((y0 + y1) / 2));
}

int read_input(Mouse& mouse, InputState& state) {
  mouse_read(mouse, state.x, state.y, state.buttons);
  mouse_motion(mouse, state.dx, state.dy);
  read_joystick(mouse.joystick, state.joy_x, state.joy_y, state.joy_buttons);
  return 1;
}

void mouse_read(Mouse& mouse, int16_t& x, int16_t& y, int16_t& buttons) {
  const pc::Regs r = pc::mouse_int(3);
  x = int16_t(r.cx());
  y = int16_t(r.dx());
  const int b = r.bx();
  const int p = mouse.previous_buttons;
  // Bit 0 is kept only when the left button is down now but was up at the previous read; bit 1
  // passes whenever the right button is down.
  buttons = int16_t((b & (p ^ 1)) | (b & 2));
  mouse.previous_buttons = b;
}

void mouse_motion(Mouse&, int16_t& dx, int16_t& dy) {
  const pc::Regs r = pc::mouse_int(0x0B);
  dx = int16_t(r.cx());
  dy = int16_t(r.dx());
}

void read_joystick(JoystickState& joystick, int32_t& x, int32_t& y, int32_t& buttons) {
  if (!joystick.enabled) {
    x = y = buttons = 0;
    return;
  }
  buttons = joystick_buttons(joystick);
  float fx = 0, fy = 0;
  joystick_axes(joystick, fx, fy);
  // Truncates towards zero: 0.99 gives 15 and -1 gives -16.
  x = int32_t(fx * 16);
  y = int32_t(fy * 16);
}

void joystick_axes(JoystickState& joystick, float& x, float& y) {
  if (!joystick.enabled) {
    x = y = 0;
    return;
  }
  int sx = 0, sy = 0;
  joystick_sample(joystick, sx, sy);
  const float vx = float(sx), vy = float(sy);
  x = std::clamp(joystick.ax * vx * vx + joystick.bx * vx + joystick.cx, -1.0f, 1.0f);
  y = std::clamp(joystick.ay * vy * vy + joystick.by * vy + joystick.cy, -1.0f, 1.0f);
}

int joystick_buttons(JoystickState& joystick) {
  if (!joystick.enabled) return 0;
  // Button bits 4 and 5 read 0 when pressed, so the XOR with 3 makes a press 1.
  const int b = ((pc::inp(kJoystickPort) & 0x30) >> 4) ^ 3;
  const int result = b & ((joystick.previous_buttons ^ 1) | 2);
  joystick.previous_buttons = b;
  return result;
}

void joystick_sample(JoystickState& joystick, int& x, int& y) {
  if (!joystick.enabled) {
    x = y = 0;
    return;
  }
  // Both one-shots start together; the first count runs while both still run, the second while the
  // other one does. Both share one budget of port reads.
  const uint32_t flags = pc::save_flags_cli();
  pc::outp(kJoystickPort, 0);
  uint32_t reads = 0;
  int first = 0, second = 0;
  while (reads < kJoystickReadLimit && (pc::inp(kJoystickPort) & 3) == 3) ++first, ++reads;
  const uint8_t remembered = pc::inp(kJoystickPort);
  while (reads < kJoystickReadLimit && (pc::inp(kJoystickPort) & 3) != 0) ++second, ++reads;
  pc::restore_flags(flags);
  const int sum = first + second;
  std::array<int, 2>& slot = joystick.ring[size_t(joystick.ring_index)];
  // If bit 0 is still set when the first count stops, the x one-shot is the longer one and gets
  // the sum; otherwise y does.
  if (remembered & 1)
    slot = {sum, first};
  else
    slot = {first, sum};
  joystick.ring_index = (joystick.ring_index + 1) % 4;
  int tx = 0, ty = 0;
  for (const auto& s : joystick.ring) tx += s[0], ty += s[1];
  // Averages the last four samples; just after start the ring still holds zeros, so a first sample
  // of 400 gives 100.
  x = tx / 4;
  y = ty / 4;
}

void calibrate_point(JoystickState& joystick, int point, const char* prompt) {
  if (!joystick.enabled) return;
  draw_text(kvx_cmd_buf, 0, 0, "%s", prompt);
  int x = 0, y = 0;
  for (;;) {
    // Samples until a button is pressed or a key is hit. A key disables the joystick, but the last
    // sample is still stored.
    joystick_sample(joystick, x, y);
    if (joystick_buttons(joystick)) break;
    if (dos::kbhit()) {
      read_key();
      joystick.enabled = 0;
      break;
    }
  }
  joystick.points[size_t(point)] = {x, y};
}

void build_calibration_matrix(JoystickState& joystick, int axis) {
  for (size_t row = 0; row < 3; ++row) {
    const float v = float(joystick.points[row][size_t(axis)]);
    // Each call rebuilds all three rows, which undoes replace_column's changes.
    joystick.matrix[row] = {v * v, v, 1.0f};
  }
}

void replace_column(JoystickState& joystick, int column, float a, float b, float c) {
  joystick.matrix[0][size_t(column)] = a;
  joystick.matrix[1][size_t(column)] = b;
  joystick.matrix[2][size_t(column)] = c;
}

float determinant3(const JoystickState& joystick) {
  const auto& m = joystick.matrix;
  // Cofactor expansion along the first row.
  return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[0][1] * (m[1][0] * m[2][2] - m[2][0] * m[1][2]) +
         m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
}

void calibrate_joystick(JoystickState& joystick) {
  draw_text(kvx_cmd_buf, 0, 0, "Do you want to use a joystick - (y/n)");
  const int answer = read_key();
  if (answer != 'y' && answer != 'Y') {
    joystick.enabled = 0;
    draw_text(kvx_cmd_buf, 0, 0, "Joystick Disabled, press a key to continue.");
    read_key();
    return;
  }
  joystick.enabled = 1;
  joystick.previous_buttons = 0;
  // The centre is taken first, but each sample is stored in points by its index, not by the order
  // asked.
  calibrate_point(joystick, 1, "Center joystick and press a button.");
  calibrate_point(joystick, 0, "Move joystick to top-left and press a button.");
  calibrate_point(joystick, 2, "Move joystick to bottom-right and press a button.");
  if (!joystick.enabled) {
    draw_text(kvx_cmd_buf, 0, 0, "Joystick disabled, use keyboard instead.");
    read_key();
    return;
  }
  // Cramer's rule for a v^2 + b v + c through (top-left, -1), (centre, 0), (bottom-right, +1). Points
  // that share a value leave no quadratic: that axis then reads 0.
  const std::array<std::array<float*, 3>, 2> coefficients = {{{&joystick.ax, &joystick.bx, &joystick.cx},
                                                              {&joystick.ay, &joystick.by, &joystick.cy}}};
  for (int axis = 0; axis < 2; ++axis) {
    build_calibration_matrix(joystick, axis);
    const float d = determinant3(joystick);
    for (int column = 0; column < 3; ++column) {
      float& out = *coefficients[size_t(axis)][size_t(column)];
      if (d == 0.0f) {
        out = 0;
        continue;
      }
      // The matrix is rebuilt before each column is replaced, because the previous replacement
      // overwrote a column. For x points 100, 400 and 700 this gives a = 0, b = 1/300 and c =
      // -4/3, so 400 maps to 0 and 700 to 1.
      build_calibration_matrix(joystick, axis);
      replace_column(joystick, column, -1, 0, 1);
      out = determinant3(joystick) / d;
    }
  }
}

}  // namespace zephrin
