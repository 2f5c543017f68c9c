// Distances, box and path tests, the searches for what an object touches or what stands in its way, random
// placement and the pickup kind choice. Objects are points with boxes: the tests work on the records'
// positions, footprints, model boxes, radii and headings, over the level's object pools.
#pragma once

#include <array>

#include "farsel/game_state.h"

namespace farsel {

// Out of 10: the chances of the pickup kinds 13, 251 and 250 (the rest is kind 249); the level sets them.
extern std::array<int, 3> pickup_weights;
// The axis distance of the target of the current path search: path hits farther away are ignored.
extern float closest_hit;
// The fixed point far_from_marker measures from.
extern float marker_x, marker_y;
// The world objects' index range in the object table (first -1 while the level has none).
extern int first_world_object, last_world_object;
// The participant that carries the ball, -1 for none.
extern int ball_participant;

// ---- Distances -------------------------------------------------------------------------------------------

// The larger of |dx| and |dy|; the 3D form also takes |dz|.
float axis_distance(const ObjectRecord& a, const ObjectRecord& b);
float axis_distance_to(float x, float y, const ObjectRecord& o);
float axis_distance_3d(const ObjectRecord& a, const ObjectRecord& b);
int within_axis(const ObjectRecord& a, const ObjectRecord& b, float limit);
int within_axis_3d(const ObjectRecord& a, const ObjectRecord& b, float limit);
float distance_sq(const ObjectRecord& a, const ObjectRecord& b);
// Stores the squared ground distance from the marker point in the object's distance_sq; 1 beyond 608.
int far_from_marker(ObjectRecord& o);

// ---- Boxes and paths ------------------------------------------------------------------------------------

// The x and y ranges of the footprints overlap (touching counts); boxes_overlap also needs the heights to.
int footprints_overlap(const ObjectRecord& a, const ObjectRecord& b);
int boxes_overlap(const ObjectRecord& a, const ObjectRecord& b);
// Whether the object's model rectangle blocks a path of length L and half-width W from (x, y) at heading h.
int path_blocked(const ObjectRecord& o, float x, float y, float h, float L, float W);

// ---- Searches (an index, or -1) -------------------------------------------------------------------------

int object_near_point(float x, float y, float margin);
int world_object_near_point(float x, float y, float margin);
int world_object_touching(const ObjectRecord& o);
int participant_touching(const ObjectRecord& o);
int world_object_on_path(float x, float y, float h, float L, float W);
int world_object_on_path_high(float x, float y, float h, float L, float W);
int solid_on_path(float x, float y, float h, float L, float W);
// The world object in the way (index), else for a computer participant the first other participant in the
// way (participant index), else -1.
int participant_on_path(int participant, const ObjectRecord* object, float x, float y, float h, float L, float W);
int flag_near_point(float x, float y, float margin);
int flag_touching(const ObjectRecord& o);
int pickup_near_point(float x, float y, float margin);
int pickup_touching(const ObjectRecord& o);
int warp_near_point(float x, float y, float margin);
int warp_touching(const ObjectRecord& o);

// ---- Placement ------------------------------------------------------------------------------------------

// A point of the arena clear of every object, the clearance shrinking from 50 to 1 with the tries.
void random_free_position(float* x, float* y);
// A point at least 608 from the local tank on both axes, clear of world objects, pickups, flags and warps.
void random_position_away(float* x, float* y);
// A new kind and colour for a pickup, by the weights.
void choose_pickup(ObjectRecord& o);

// ---- Session routines of the multiplayer game types -------------------------------------------------------

// 1 when the timed-scoring game types have nobody waiting in the session (always 1 in other types).
int timed_scoring_clear();
// A random active session member, marked in the session (row 51 when it is the local one); -1 for none.
int pick_session_member();
// One update of the ball game's touch test.
void ball_touch_update();
// A query the play loop makes in the ball game: always -1.
int ball_owner();

}  // namespace farsel
