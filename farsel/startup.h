// The tank game's start-up and shutdown: the log file, the scene (two cameras, sky, light, rolling
// ground), the splash picture, the release of everything on the way out, and the small routines the
// whole game uses.
#pragma once

#include <cstdio>

#include "platform/dos/dos.h"

struct OvCamera;

namespace farsel {

// The log file while one message is being written.
extern dos::FILE* log_file;

// Creates "errfile" empty in the current directory.
void open_log();
// Appends one formatted line to "errfile" (opened and closed around it, so the log survives a crash).
void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The sound switch: sets chain_keyboard from the argument count and reads "farsel_m.cfg".
void read_sound_switch(int argc);
// Notes that the sound library was started: every way out then shuts it down.
void mark_sound_started();
// Start-up after the sound switch: scene, clears of both views, splash, keyboard state, handlers.
void start_display();
// The whole program: returns 0 when the game ends normally.
int farsel_main(int argc, char** argv);

// Opens the scene library and builds cameras, sky, scene, light and ground; every failure ends the program.
void setup_scene();
// The splash picture "eyes.bmp" at (70, 128) in the 3D view.
void show_quellix();
// Releases whatever is started; safe at any point.
void shutdown_game();
// Marks the rectangle damaged in the camera and shows the camera's image.
void show_view(OvCamera* camera, int x, int y, int width, int height);
// The ground grid: 23 x 23 vertices over -33..33 in x and z, 968 triangles.
void build_ground();
// Moves every ground vertex to its height at the current tick clock.
void animate_ground();
// The ground's height at (x, z) for the current tick clock, into `height`.
void ground_height(float x, float* height, float z);
// The ground vertex number (1-based) of row i (z) and column j (x), and its x or z coordinate.
inline constexpr int kGroundSide = 23;
inline constexpr int ground_vertex(int i, int j) { return i * kGroundSide + j + 1; }
float ground_coordinate(int index);

// An angle in degrees brought into [0, 360); far out of range ends the program.
float degrees(float angle);
// 0 when n < 1, else the run time's rand() modulo n.
int random_below(int n);
// PC-speaker patterns: n beeps of 3 ticks at 3000 Hz, 1 tick apart, then 10 ticks of silence.
void beep1();
void beep2();
void beep3();
void beep4();
void beep5();
void beep6();
// The size of the largest block the heap gives, probed down from 64 MiB in halving steps.
int largest_free_block();

}  // namespace farsel
