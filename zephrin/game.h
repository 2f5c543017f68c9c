// The flight game's program: options, loading, the title pictures, the frame loop (keys, mouse steering,
// flight, the world kept centred on the player, the squadrons, shots, collisions, drawing, the head-up
// display and the mission messages) paced by the BIOS tick, and its small drawing helpers.
#pragma once

#include <cstdint>

#include "zephrin/input.h"
#include "zephrin/ships.h"

namespace zephrin {

// The 3D viewport: x 8..632, y 16..289, centre (320, 153), half sizes 312 and 137.
inline constexpr int kViewX0 = 8, kViewY0 = 16, kViewX1 = 632, kViewY1 = 289;
inline constexpr int kViewCentreX = 320, kViewCentreY = 153, kViewHalfWidth = 312, kViewHalfHeight = 137;
inline constexpr int kMaxPlayerSpeed = 200;

// The program's entry: leaves only through exit, 0 after Esc Esc, 1 after the usage or a fatal error.
int zephrin_main(int argc, char** argv);

// The options into world.sound, world.relative_mouse and world.unhittable; the usage ends the program
// with 1, an unknown option goes to fatal_error.
void read_options(int argc, char** argv);

// This frame's turn rates of the player from the mouse, in radians.
struct TurnRates {
  float pitch = 0, yaw = 0, roll = 0;
};
TurnRates turn_rates(const InputState& input, int relative_mouse);

// One frame of the loop after the start-up.
struct Frame {
  Mouse mouse;
  uint32_t last_tick = 0;
};
// Options, loading, the titles and the cockpit, the sound started: everything before the first frame.
void start_game(int argc, char** argv, Frame& frame);
void run_frame(Frame& frame);
// The frame's picture: the 3D view, the markers, the crosshair and the gauges. Sets the two per-frame
// flags from the ships' states.
void draw_world(int& player_destroyed, int& all_destroyed);

// A bar of value 0..1 (held there) from x0 towards x1 between y0 and y1, shaded yellow to red-orange.
void draw_gauge(float value, int x0, int y0, int x1, int y1);
// A 16 x 16 box round a world point in front of the player, drawn in `colour`, when it falls in the view.
void draw_target_marker(const Vec4& point, uint32_t colour);
void show_vec3(int x, int y, const char* label, const Vec4& v);
void show_vec4(int x, int y, const char* label, const Vec4& v);
// Timer channel 0 back to the BIOS rate (mode 3, divisor 65536).
int restore_timer_rate();

// The object projection P: eye x, y and z scaled so that the viewport's edges and depth 20000 reach 1 (as
// floats); and the scales that take clip space back to the eye, for the terrain's grid range.
Mat4 projection();
Mat4 inverse_projection();

// The BIOS tick count (int 1Ah function 0).
uint32_t bios_ticks();

}  // namespace zephrin
