// The play loop: one level (or one life of it) frame by frame, the game update once per tick, the player's
// controls, the chase camera, awards, repairs, death, level completion and the end-of-level tally.
// play_level itself is declared with the level loop (farsel/level_loop.h).
#pragma once

#include <array>

namespace farsel {

// The player's eye point and heading (the tank sits 5 below it), its speeds for this update, and the
// camera of this frame.
extern float eye_x, eye_y, eye_z, eye_heading, move_speed, vertical_speed;
struct CameraPoint {
  float x, y, z, pan, tilt;
};
extern CameraPoint frame_camera;
// Flags the player has taken, over the whole run.
extern int flags_taken;
// The station whose taunt the "Message From" text names, -1 before any.
extern int message_sender;
// The par value the level end is given: 10 x (flags + participants + pickups in play) + 30.
extern int par_value;
// The heavy weapons' names (index 0 unused), shown as "<name> Online".
extern const std::array<const char*, 9> weapon_names;

// One update of the game: sinking, bonus countdown, camera distance, controls, moving, collisions, gravity,
// hover, every object, and the camera.
void play_update();
// The end-of-level tally.
void end_level();
// The keys held for one update: turns and drives (heading and speed), jumps (vertical speed), fires the
// main gun and the selected heavy weapon (`fired` 1 when something was fired), selects and cycles the heavy
// weapons, hyperspace, keyboard chaining.
void read_controls(float* x, float* y, float* z, float* heading, float* speed, float* vertical, int* fired);
// Plays the row when no bump sound is cooling down and the speed is not positive; the cooldown is 2.
void bump_sound(float speed, int row);
// 1 for the first two updates of a continuous turn, then 2.
int turn_step();
// Ends the run of a continuous turn.
void reset_turn_step();
// Heavy weapon n fired at once when it is available and ammo pays it, else row 34; its text shows for 54
// ticks. Returns the weapon selected afterwards.
int select_weapon(int n, int current, float x, float y, float heading);
// Writes the point `distance` behind (x, y) along the heading into the chase ring; reads the next entry.
void chase_push(float x, float y, float height, float heading, float distance);
void chase_pop(float* x, float* y, float* z, float* heading);
// The score check after a change: a life (at most 9) each time the score crosses a multiple of the step;
// `now` picks play_sound_now for the award sound. award_score becomes the score.
void check_award(bool now);
// Called 16 times by the tally; it shows nothing.
void tally_hook(int score, int par, int seconds, int step);

}  // namespace farsel
