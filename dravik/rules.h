// The fight's rules: the few rules and constants in which the self-running build's fights differ from the
// fighting game's. Both builds run the same state machine, combat and camera code on one of these records.
#pragma once

#include <cstdint>

namespace dravik {

struct FightRules {
  // A strike asked for during a strike plays it backwards while its frame is below this.
  int32_t strike_reversal_below;
  // After the meeting rule stopped the arena music, the next action mask starts it again.
  bool arena_music_restart;
  // Two standing fighters meeting stop the arena music and play the meeting song.
  bool meeting_rule;
  // Two airborne fighters bouncing toward a cell behind a wall are hit in place instead.
  bool landing_wall_test;
  // The automatic camera: its distance from the fighters' midpoint while both are on the ground; the
  // distance between the fighters below which it may change sides; how much of the perpendicular it keeps
  // beyond that; and the backdrop's pixels of scroll per radian of view angle.
  double camera_ground_distance;
  double camera_flip_threshold;
  double camera_far_scale;
  double backdrop_scroll_factor;
};

inline constexpr FightRules kFightingGameRules{
    .strike_reversal_below = 0,
    .arena_music_restart = true,
    .meeting_rule = true,
    .landing_wall_test = true,
    .camera_ground_distance = 1.0,
    .camera_flip_threshold = 0.3,
    .camera_far_scale = 0.9,
    .backdrop_scroll_factor = 79.57747154595,
};

inline constexpr FightRules kSelfRunningRules{
    .strike_reversal_below = 2,
    .arena_music_restart = false,
    .meeting_rule = false,
    .landing_wall_test = false,
    .camera_ground_distance = 0.9,
    .camera_flip_threshold = 1.0,
    .camera_far_scale = 1.0,
    .backdrop_scroll_factor = 101.8591653163,
};

}  // namespace dravik
