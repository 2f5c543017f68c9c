// The fight's rules: the few rules and constants in which the self-running build's fights differ from the
// fighting game's. Both builds run the same state machine, combat and camera code on one of these records.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace dravik {

// An answer of the computer opponent's tables that is a random side step rather than a mask.
inline constexpr int8_t kSideStepAnswer = -1;

// A table of answers to a draw from 0..N-1: the given ones first, side steps for the rest.
template <size_t N>
constexpr std::array<int8_t, N> AnswerTable(std::initializer_list<int8_t> first) {
  std::array<int8_t, N> table{};
  table.fill(kSideStepAnswer);
  size_t i = 0;
  for (int8_t answer : first) table[i++] = answer;
  return table;
}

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
  // The computer players. Each random decision first seeds the generator with the clock's whole seconds;
  // fighter 'b' draws its strategy from this many; the reply to a strike waits for a frame above this and
  // a strike under way is struck again at or below it; the masks the all-round strategy answers its draw
  // from 0..29 (beside the other fighter) and from 0..9 (diagonal to a standing one) with.
  bool reseed_each_decision;
  int32_t b_strategy_choices;
  int32_t reply_frame_threshold;
  std::array<int8_t, 30> row_answers;
  std::array<int8_t, 10> diagonal_answers;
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
    .reseed_each_decision = false,
    .b_strategy_choices = 3,
    .reply_frame_threshold = 0,
    .row_answers = AnswerTable<30>({32, 33, kSideStepAnswer, 40}),
    .diagonal_answers = AnswerTable<10>({32}),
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
    .reseed_each_decision = true,
    .b_strategy_choices = 2,
    .reply_frame_threshold = 2,
    .row_answers = AnswerTable<30>({32, 33, 40, 0, 0, 0, 0, 0, 0, 0}),
    .diagonal_answers = AnswerTable<10>({32, 0, 0, 0}),
};

}  // namespace dravik
