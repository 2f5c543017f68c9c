// The flight game's controls: the mouse through the DOS mouse driver (int 33h), polled once a frame, and
// an analogue joystick on the game port, timed, averaged over four samples and mapped to -1..1 by a
// quadratic fitted through three calibration points.
#pragma once

#include <array>
#include <cstdint>

namespace zephrin {

inline constexpr uint16_t kJoystickPort = 0x201;
// Port reads one joystick sample may take, both axes together; a port whose axis bits never drop (no
// stick) ends the sample there.
inline constexpr uint32_t kJoystickReadLimit = 65536;

// One frame's input.
struct InputState {
  int16_t x = 0, y = 0;  // pointer position
  int16_t buttons = 0;   // bit 0 left pressed since the last read, bit 1 right held
  int16_t dx = 0, dy = 0;  // mickeys since the last read
  int32_t joy_x = 0, joy_y = 0;  // -16..16
  int32_t joy_buttons = 0;
};

struct JoystickState {
  // An axis value v maps to a v^2 + b v + c.
  float ax = 0, ay = 0, bx = 0, by = 0, cx = 0, cy = 0;
  int previous_buttons = 0;
  // Calibration samples: 0 top-left, 1 centre, 2 bottom-right.
  std::array<std::array<int, 2>, 3> points{};
  std::array<std::array<float, 3>, 3> matrix{};
  std::array<std::array<int, 2>, 4> ring{};
  int ring_index = 0;
  int enabled = 0;
};

struct Mouse {
  int previous_buttons = 0;
  JoystickState joystick;
};

// Function 0, then the range 0..639 by 0..399 (which centres the pointer).
void init_mouse(Mouse& mouse);
// Function 0; no mouse: "No mouse found.\n" through fatal_error.
void mouse_reset();
// Functions 7 and 8 (the ranges), then 4 (the pointer to the middle of them).
void mouse_set_range(Mouse& mouse, int x0, int y0, int x1, int y1);
// Pointer, buttons, motion and joystick into `state`; returns 1.
int read_input(Mouse& mouse, InputState& state);
// Function 3: position and buttons (left reported on its press, right while held).
void mouse_read(Mouse& mouse, int16_t& x, int16_t& y, int16_t& buttons);
// Function 0Bh: the mickeys since the last call.
void mouse_motion(Mouse& mouse, int16_t& dx, int16_t& dy);

// The calibrated axes times 16, truncated, and the buttons; zeros while disabled.
void read_joystick(JoystickState& joystick, int32_t& x, int32_t& y, int32_t& buttons);
// A new sample through each axis' quadratic, clamped to -1..1; zeros while disabled.
void joystick_axes(JoystickState& joystick, float& x, float& y);
// Bit 0 button 1 on its press, bit 1 button 2 while held; 0 while disabled.
int joystick_buttons(JoystickState& joystick);
// One timed read of both axes, averaged with the three before it; zeros while disabled.
void joystick_sample(JoystickState& joystick, int& x, int& y);

// The calibration dialogue: the question, then the centre, top-left and bottom-right points. Not started
// by the game.
void calibrate_joystick(JoystickState& joystick);
void calibrate_point(JoystickState& joystick, int point, const char* prompt);
// Rows (v^2, v, 1) of the three points' values on one axis (0 x, 1 y).
void build_calibration_matrix(JoystickState& joystick, int axis);
void replace_column(JoystickState& joystick, int column, float a, float b, float c);
float determinant3(const JoystickState& joystick);

}  // namespace zephrin
