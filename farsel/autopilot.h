// The demo mode's driver of the player's tank (goal choice, steering with unsticking, firing), and the 2D
// gun sight and heading-up radar over the 3D view.
#pragma once

#include "farsel/game_state.h"

namespace farsel {

// The goal of the last drive_to call and the updates since it last changed.
extern ObjectRecord* autopilot_target;
extern int stuck_count;
// The offsets map_line shifts its lines by.
extern int map_offset_x, map_offset_y;

// One update of the demo tank. On return the eye point and heading hold the tank's position and heading as
// drive_to left them (the eye z is given to the tank first), and the speeds are 0: the tank has moved.
void autopilot(float* eye_x, float* eye_y, float* eye_z, float* heading, float* speed, float* vertical_speed);
// Goals: the nearest pickup, flag, up switch or other tank.
void seek_pickup(ParticipantRecord& participant);
void seek_flag(ParticipantRecord& participant);
void seek_up_switch(ParticipantRecord& participant);
void hunt_tank(ParticipantRecord& participant);
// 1 when some active flag is nearer than every pickup within 2000.
int flag_nearer_than_pickup(const ParticipantRecord& participant);
// Steers, moves and (when hunting) fires toward the goal.
void drive_to(ParticipantRecord& participant, ObjectRecord& goal, int hunt);

// The sight and radar for the tank's heading (degrees), shifted by the frame's jitter offsets; the caller
// brackets it with the 3D view's camera update.
void draw_sight_and_radar(float heading, int jitter_x, int jitter_y);
// A plus of five dots centred on (x, y).
void radar_plus(int x, int y, int colour);
// The plus at radar offsets (rx, ry) in colour + 12, each dot only within +-63 of the centre.
void radar_cross(int rx, int ry, int colour);
// A colour-15 line clipped to the map box, shifted by the map offsets.
void map_line(int x0, int y0, int x1, int y1);
void reset_map_offsets();

}  // namespace farsel
