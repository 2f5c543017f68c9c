// The animation's positions, edge rule and end-of-move rules as one table: a fighter in the middle of a
// move (its opponent beside it) and what one frame of animation makes of it, with the effects and points
// it hands to the program; then whole moves played frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dravik/animation.h"
#include "dravik/testing/fight_test.h"

namespace dravik {
namespace animation_test {

using testing::describe;
using testing::FightTest;
using testing::Setup;

// Where the fighter is: "(x, z) y".
std::string where(const Fighter& f) {
  // Rounds each coordinate to four decimals to match the table's strings. Adding 0.0 turns a
  // rounded -0 into +0, so a value such as -0.00001 prints "0" and not "-0".
  auto r = [](double v) { return std::round(v * 1e4) / 1e4 + 0.0; };
  std::ostringstream o;
  // Prints x and z in brackets, then the height y, for example "(0.5, 0.9) 0" or "(5.8111, 0.5)
  // -17.5781" for a fighter sunk below the platform.
  o << "(" << r(f.x) << ", " << r(f.z) << ") " << r(f.y);
  return o.str();
}

// One case of the table, filled in by position in kRows: name, self, expect, at, then optionally
// events, other, loop, blows, rich, player and round_over in that order. The opponent defaults to
// (3.5, 3.5), far from the fighter's usual (0.5, 0.5).
struct Row {
  const char* name;
  Setup self;
  const char* expect;  // describe() afterwards
  // Compared with where(), which is taken after the frame; positions are blended from the frame
  // before it advances.
  const char* at;      // where() afterwards
  const char* events = "";
  Setup other{.x = 3.5, .z = 3.5};
  // 99 and -1 are sentinels that skip the check, so a row cannot expect a loop counter of 99 or a
  // blow count below 0.
  int32_t loop = 99;    // the loop counter afterwards; 99: not looked at
  int32_t blows = -1;   // blows taken afterwards; -1: not looked at
  // Copied into game.rich_memory; rows on victory calls and on daze shouts use false to show an
  // effect that is left out.
  bool rich = true;
  // The other fighter gets 3 - player, so 1 and 2 swap; it decides the "1 ..." or "2 ..." prefix
  // of effects and which side a fallen fighter lies on.
  int32_t player = 1;
  bool round_over = false;
};

// Destinations as (x, z), used with the default start (0.5, 0.5) and facing (0, 1): one cell
// ahead, two ahead, one behind. kOffTheEdge at x = 5.5 is the cell the edge and falling rows move
// toward.
constexpr std::pair<double, double> kAhead{0.5, 1.5}, kTwoAhead{0.5, 2.5}, kBehind{0.5, -0.5};
constexpr std::pair<double, double> kOffTheEdge{5.5, 0.5};

const Row kRows[] = {
    // Positions.
    {"Hit_EarlyFrames_AtTheStart", {.state = kHit, .frame = 1, .destination = kAhead},
     "state 7 frame 2/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 0.5) 0"},
    {"Hit_Frame4_Blends3To6", {.state = kHit, .frame = 4, .destination = kAhead},
     "state 7 frame 5/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 0.9) 0"},
    {"Hit_Frame7_AtTheDestinationWithAThud", {.state = kHit, .frame = 7, .destination = kAhead},
     "state 7 frame 8/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 1.5) 0", "1 thud"},
    {"Jump_MovingUp_Blends3To8", {.state = kJumping, .frame = 4, .destination = kTwoAhead},
     "state 8 frame 5/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 1.0714) 0"},
    {"Jump_MovingDown_BlendsByElevenLessTheFrame", {.state = kJumping, .frame = 4, .forward = 0, .destination = kTwoAhead},
     "state 8 frame 3/6 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 1.9286) 0"},
    {"Jump_LowComingDown_AtTheDestination", {.state = kJumping, .frame = 2, .forward = 0, .destination = kTwoAhead},
     "state 8 frame 1/6 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 2.5) 0"},
    {"JumpStrike_Low_AtTheStart", {.state = kJumpStrike, .frame = 2, .destination = kTwoAhead},
     "state 9 frame 3/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 0.5) 0"},
    {"Leap_Frame5_Blends3To11", {.state = kLeaping, .frame = 5, .destination = kTwoAhead},
     "state 10 frame 6/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 1.1) 0"},
    {"Leap_AfterFrame10_AtTheDestination", {.state = kLeaping, .frame = 12, .destination = kTwoAhead},
     "state 10 frame 13/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 2.5) 0"},
    {"Walk_Forward_Blends0To10", {.state = kWalking, .frame = 3, .destination = kAhead},
     "state 11 frame 4/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 0.8333) 0"},
    {"Walk_Backward_BlendsByTenLessTheFrame", {.state = kWalking, .frame = 7, .forward = 0, .destination = kBehind},
     "state 11 frame 6/11 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)", "(0.5, 0.1667) 0"},
    {"Lying_Frame2_Blends0To5", {.state = kLying, .frame = 2, .destination = {{1.5, 0.5}}},
     "state 19 frame 3/3000 hit -1 fwd 1 start (0.5, 0.5) dest (1.5, 0.5) facing (0, 1)", "(0.9286, 0.5) 0"},
    {"Falling_Frame4_Blends0To16AndSinks", {.state = kFalling, .x = 5.1, .fx = -1, .fz = 0, .frame = 4, .destination = {{5.9, 0.5}}},
     "state 20 frame 5/16 hit -1 fwd 1 start (5.1, 0.5) dest (5.9, 0.5) facing (-1, 0)", "(5.3222, 0.5) -1.25"},
    {"Recoil_Frame2_Blends0To6", {.state = kRecoiling, .frame = 2, .destination = kBehind},
     "state 22 frame 3/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)", "(0.5, 0.125) 0"},
    {"Teetering_Frame1_Blends0To3", {.state = kTeetering, .x = 4.5, .fx = -1, .fz = 0, .frame = 1, .destination = {{4.95, 0.5}}},
     "state 23 frame 2/11 hit -1 fwd 1 start (4.5, 0.5) dest (4.95, 0.5) facing (-1, 0)", "(4.68, 0.5) 0"},
    {"Blocking_StaysOnItsStart", {.state = kBlocking, .frame = 3, .destination = kAhead},
     "state 6 frame 4/7 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 0.5) 0"},
    // The edge rule.
    {"WalkForwardPastTheEdge_TeetersAtFrame4_WithLoopCounter1",
     {.state = kWalking, .x = 4.5, .fx = 1, .fz = 0, .frame = 4, .destination = kOffTheEdge},
     "state 23 frame 1/11 hit -1 fwd 1 start (4.9167, 0.5) dest (4.9167, 0.5) facing (-1, 0)", "(4.9167, 0.5) 0", "",
     {.x = 1.5}, 1},
    {"WalkForwardPastTheEdge_Frame3_StillWalks",
     {.state = kWalking, .x = 4.5, .fx = 1, .fz = 0, .frame = 3, .destination = kOffTheEdge},
     "state 11 frame 4/11 hit -1 fwd 1 start (4.5, 0.5) dest (5.5, 0.5) facing (1, 0)", "(4.8333, 0.5) 0", "",
     {.x = 1.5}, 0},
    {"WalkBackwardPastTheEdge_TeetersAtFrame5_WithLoopCounter0",
     {.state = kWalking, .x = 4.5, .fx = -1, .fz = 0, .frame = 5, .forward = 0, .destination = kOffTheEdge, .loop = 7},
     "state 23 frame 1/11 hit -1 fwd 1 start (5, 0.5) dest (5, 0.5) facing (-1, 0)", "(5, 0.5) 0", "", {.x = 1.5}, 0},
    {"StepPastTheEdge_TeetersFacingBack",
     {.state = kSideStepping, .x = 4.5, .frame = 4, .destination = kOffTheEdge},
     "state 23 frame 1/11 hit -1 fwd 1 start (4.9167, 0.5) dest (4.9167, 0.5) facing (-1, 0)", "(4.9167, 0.5) 0", "",
     {.x = 1.5}, 1},
    // The end of a move played forward.
    {"JumpAtItsLastFrame_IsPlayedBackFrom5", {.state = kJumping, .frame = 5},
     "state 8 frame 5/6 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0"},
    {"VictoryEnd_EndsTheRoundOnItsLastPose", {.state = kVictory, .frame = 30},
     "state 26 frame 30/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "",
     {.state = kLying}, 99, -1, true, 1, true},
    {"AnyMoveEnd_WhileTheOpponentLies_IsVictory", {.state = kStrikeAhead, .frame = 10},
     "state 26 frame 0/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "",
     {.state = kLying, .z = 1.5}},
    {"AnyMoveEnd_WhileTheOpponentIsKnockedDown_IsVictory", {.state = kWalking, .frame = 10, .destination = kAhead},
     "state 26 frame 0/31 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 1.4167) 0", "",
     {.state = kKnockedDownByS, .z = 2.5}},
    {"AnyMoveEnd_WhileTheOpponentTeeters_Stands", {.state = kStrikeAhead, .frame = 10},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "",
     {.state = kTeetering, .z = 1.5}},
    {"HitEnd_NotDrivenFromItsCell_IsDazed", {.state = kHit, .frame = 13, .blows = 1},
     "state 24 frame 0/15 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 uhh", {},
     -1, 8},
    {"HitEnd_WithEightBlows_IsDazedWhereItEnds", {.state = kHit, .frame = 13, .destination = kAhead, .blows = 8},
     "state 24 frame 0/15 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 1.5) 0", "", {}, -1, 8,
     false},
    {"HitEnd_DrivenBack_Stands", {.state = kHit, .frame = 13, .destination = kAhead, .blows = 2},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, 1)", "(0.5, 1.5) 0", "", {}, 99, 2},
    {"KnockedDownEnd_LiesWhereItIs", {.state = kKnockedDownByA, .frame = 7},
     "state 19 frame 8/3000 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0"},
    {"BeatenEnd_Lies", {.state = kBeaten, .frame = 20},
     "state 19 frame 21/3000 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0"},
    {"FallEnd_Player1_LiesToTheOpponentsRight",
     {.state = kFalling, .x = 5.1, .fx = -1, .fz = 0, .frame = 15, .destination = {{5.9, 0.5}}},
     "state 19 frame 0/3000 hit -1 fwd 1 start (5.8111, 0.5) dest (0, 1.5) facing (-1, 0)", "(5.8111, 0.5) -17.5781",
     "1 thud", {.z = 1.5, .fz = -1}},
    {"FallEnd_Player2_LiesToTheOpponentsLeft",
     {.state = kFalling, .x = 5.1, .fx = -1, .fz = 0, .frame = 15, .destination = {{5.9, 0.5}}},
     "state 19 frame 0/3000 hit -1 fwd 1 start (5.8111, 0.5) dest (1, 1.5) facing (-1, 0)", "(5.8111, 0.5) -17.5781",
     "2 thud", {.z = 1.5, .fz = -1}, 99, -1, true, 2},
    {"TeeteringEnd_LoopsBackToFrame4", {.state = kTeetering, .x = 4.95, .fx = -1, .fz = 0, .frame = 10, .loop = 3},
     "state 23 frame 4/11 hit -1 fwd 1 start (4.95, 0.5) dest (4.95, 0.5) facing (-1, 0)", "(4.95, 0.5) 0", "1 uhh",
     {}, 4},
    {"TeeteringEnd_AfterItsTenthLoop_StillLoops", {.state = kTeetering, .x = 4.95, .fx = -1, .fz = 0, .frame = 10, .loop = 10},
     "state 23 frame 4/11 hit -1 fwd 1 start (4.95, 0.5) dest (4.95, 0.5) facing (-1, 0)", "(4.95, 0.5) 0", "1 uhh",
     {}, 11},
    {"TeeteringEnd_AfterItsEleventhLoop_FallsAndTheOpponentScores",
     {.state = kTeetering, .x = 4.95, .fx = -1, .fz = 0, .frame = 10, .loop = 11},
     "state 20 frame 0/16 hit -1 fwd 1 start (5.15, 0.5) dest (5.95, 0.5) facing (-1, 0)", "(4.95, 0.5) 0",
     "1 fall, point 2:1", {}, 0},
    {"DazedEnd_FirstLoop_BackToFrame4", {.state = kDazed, .frame = 14, .loop = -1},
     "state 24 frame 4/15 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 uhh", {},
     -2},
    {"DazedEnd_SixthLoop_BackToFrame4", {.state = kDazed, .frame = 14, .loop = -6},
     "state 24 frame 4/15 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "", {}, -7,
     -1, false},
    {"DazedEnd_SeventhLoop_IsBeatenFromFrame15AndTheOpponentScores", {.state = kDazed, .frame = 14, .loop = -7},
     "state 25 frame 15/21 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "point 2:1",
     {}, 0},
    {"LeapLandingOffThePlatform_FallsAndTheOpponentScores",
     {.state = kLeaping, .x = 3.5, .fx = 1, .fz = 0, .frame = 17, .destination = kOffTheEdge},
     "state 20 frame 0/16 hit -1 fwd 1 start (5.5, 0.5) dest (5.5, 0.5) facing (1, 0)", "(5.5, 0.5) 0", "point 2:1"},
    {"LyingBelowThePlatform_StandsWithoutFallingAgain",
     {.state = kLying, .frame = 2999, .destination = kOffTheEdge, .start = kOffTheEdge, .y = -17.5},
     "state 0 frame 0/11 hit -1 fwd 1 start (5.5, 0.5) dest (5.5, 0.5) facing (0, 1)", "(5.5, 0.5) -17.5"},
    {"MoveEndingBetweenCells_StandsOnItsCellsCentre", {.state = kJumpStrike, .frame = 17, .destination = {{0.5, 0.7692}}},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.7692) 0"},
    // The end of a move played backward.
    {"StretchedJumpComingDown_ArrivesAtItsDestination", {.state = kJumping, .frame = 0, .forward = 0, .destination = kTwoAhead},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 2.5) dest (0.5, 2.5) facing (0, 1)", "(0.5, 2.5) 0"},
    {"JumpComingDownOffThePlatform_FallsWithAFallEffect",
     {.state = kJumping, .x = 3.5, .frame = 0, .forward = 0, .destination = kOffTheEdge},
     "state 20 frame 0/16 hit -1 fwd 1 start (5.5, 0.5) dest (5.5, 0.5) facing (0, 1)", "(5.5, 0.5) 0",
     "1 fall, point 2:1"},
    {"BackwardWalkEnd_Arrives", {.state = kWalking, .frame = 0, .forward = 0, .destination = kBehind},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, -0.5) dest (0.5, -0.5) facing (0, 1)", "(0.5, -0.4167) 0"},
    {"ReversedStrikeEnd_Returns", {.state = kStrikeDiagonal, .frame = 0, .forward = 0},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0"},
    {"RecoilEnd_StandsOnItsNewCell", {.state = kRecoiling, .frame = 5, .destination = kBehind},
     "state 0 frame 0/11 hit -1 fwd 1 start (0.5, -0.5) dest (0.5, -0.5) facing (0, 1)", "(0.5, -0.25) 0"},
    // Victory shouts.
    {"VictoryOfA_Frame20_Shouts", {.state = kVictory, .frame = 20, .letter = 'a'},
     "state 26 frame 21/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 atk"},
    {"VictoryOfA_Frame6_CallsWithRichMemory", {.state = kVictory, .frame = 6, .letter = 'a'},
     "state 26 frame 7/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfA_Frame6_QuietWithPlainMemory", {.state = kVictory, .frame = 6, .letter = 'a'},
     "state 26 frame 7/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "", {}, 99,
     -1, false},
    {"VictoryOfH_Frame25_Shouts", {.state = kVictory, .frame = 25, .letter = 'h'},
     "state 26 frame 26/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 atk"},
    {"VictoryOfS_Frame10_Shouts", {.state = kVictory, .frame = 10, .letter = 's'},
     "state 26 frame 11/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 atk"},
    {"VictoryOfB_Frame20_Calls", {.state = kVictory, .frame = 20, .letter = 'b'},
     "state 26 frame 21/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfA_Frame12_Calls", {.state = kVictory, .frame = 12, .letter = 'a'},
     "state 26 frame 13/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfA_Frame17_Calls", {.state = kVictory, .frame = 17, .letter = 'a'},
     "state 26 frame 18/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfB_Frame13_Calls", {.state = kVictory, .frame = 13, .letter = 'b'},
     "state 26 frame 14/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfH_Frame4_Calls", {.state = kVictory, .frame = 4, .letter = 'h'},
     "state 26 frame 5/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfH_Frame8_Calls", {.state = kVictory, .frame = 8, .letter = 'h'},
     "state 26 frame 9/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfH_Frame13_Calls", {.state = kVictory, .frame = 13, .letter = 'h'},
     "state 26 frame 14/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfH_Frame18_Calls", {.state = kVictory, .frame = 18, .letter = 'h'},
     "state 26 frame 19/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfS_Frame15_Calls", {.state = kVictory, .frame = 15, .letter = 's'},
     "state 26 frame 16/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfS_Frame20_Calls", {.state = kVictory, .frame = 20, .letter = 's'},
     "state 26 frame 21/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
    {"VictoryOfS_Frame25_Calls", {.state = kVictory, .frame = 25, .letter = 's'},
     "state 26 frame 26/31 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "(0.5, 0.5) 0", "1 gm1"},
};

// gtest uses this to print a failing parameter, so a failure shows the row's name and not its
// bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Each row gets a fresh FightTest fixture, which provides fight, game, recorder and use_rules.
struct AnimateFighterTable : FightTest, ::testing::WithParamInterface<Row> {};

TEST_P(AnimateFighterTable, MovesAndEndsTheMoveAsTheRulesSay) {
  const Row& row = GetParam();
  // Every row runs once for each build in testing::kBoth. SCOPED_TRACE labels a failure with the
  // build, and SetUp runs again before that build's rules are put in use.
  for (const auto& [build, rules] : testing::RulesFor(testing::kBoth)) {
    SCOPED_TRACE(build);
    SetUp();
    use_rules(*rules);
    game.rich_memory = row.rich;
    // Both fighters are placed from the row's setups, and the players are then overwritten so that
    // A is row.player and B is the other one.
    testing::set_up(fight.a, row.self);
    testing::set_up(fight.b, row.other);
    fight.a.player = row.player;
    fight.b.player = 3 - row.player;
    // Passes no model, so only the fighter, the recorded effects and the fight flags are checked.
    AnimateFighter(nullptr, fight.a);
    EXPECT_EQ(describe(fight.a), row.expect);
    EXPECT_EQ(where(fight.a), row.at);
    // The recorder's text joins the effects and points, such as "1 fall, point 2:1". An empty
    // expectation means nothing was recorded.
    EXPECT_EQ(recorder.text(), row.events);
    EXPECT_EQ(fight.round_over, row.round_over);
    if (row.loop != 99) {
      EXPECT_EQ(fight.a.loop_counter, row.loop);
    }
    if (row.blows >= 0) {
      EXPECT_EQ(fight.a.blows_taken, row.blows);
    }
  }
}

// The row name becomes the test name, so a single rule can be run by name through the gtest
// filter.
INSTANTIATE_TEST_SUITE_P(Rules, AnimateFighterTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

using WholeMoves = FightTest;

// Starts a jump through ApplyActions and then animates A alone, at most 20 frames, until it leaves
// kJumping.
TEST_F(WholeMoves, AJumpPlaysFrames0To5UpThen5To0DownThenStands) {
  testing::set_up(fight.a, {});
  testing::set_up(fight.b, {.x = 3.5});
  ApplyActions(kActJump, fight.a, fight.b);
  std::vector<int32_t> frames;
  for (int i = 0; i < 20 && fight.a.state == kJumping; ++i) {
    // Frames played back are stored as -frame - 100, so going down from 5 to 0 gives -105 to -100
    // and stays apart from the frames 0 to 5 going up.
    frames.push_back(fight.a.forward ? fight.a.frame : -fight.a.frame - 100);
    AnimateFighter(nullptr, fight.a);
  }
  // Six frames up, then the same six back down. After the last one the fighter stands again on its
  // start cell, as checked below.
  const std::vector<int32_t> expected{0, 1, 2, 3, 4, 5, -105, -104, -103, -102, -101, -100};  // -100 - n: n going down
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(describe(fight.a), "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)");
}

// A ends its strike while B is knocked down, so A's next frame turns to victory; both are then
// animated together until the round ends.
TEST_F(WholeMoves, AKnockdownAsTheOtherEndsItsMove_IsVictoryAndTheRoundEndsAfter31Frames) {
  testing::set_up(fight.a, {.state = kStrikeAhead, .frame = 10});
  testing::set_up(fight.b, {.state = kKnockedDownByA, .z = 1.5});
  AnimateFighter(nullptr, fight.a);
  ASSERT_EQ(fight.a.state, kVictory);
  int frames = 0;
  // The 100-frame cap keeps a broken end rule from looping forever.
  while (!fight.round_over && frames < 100) {
    AnimateFighter(nullptr, fight.a);
    AnimateFighter(nullptr, fight.b);
    ++frames;
  }
  // Thirty-one frames, one for each frame of the victory move (frame count 31). By then B's
  // knockdown has run into lying.
  EXPECT_EQ(frames, 31);
  EXPECT_EQ(fight.b.state, kLying);
}

TEST(Blends, MeetTheirEndsAndGiveTheStartingPointForAZeroDivisor) {
  // At frame a - 1 = 2 the blend gives `from`, and at frame b + 1 = 7 it gives `to`, whatever lies
  // between.
  EXPECT_DOUBLE_EQ(FrameBlend(3, 6, 2, 1.0, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(FrameBlend(3, 6, 7, 1.0, 5.0), 5.0);
  // The start a landing jump takes so that the jump's blend at the next frame passes through the position.
  const double start = BlendByFrame(3, 8, 4, 2.0, 3.5);
  // Worked through: for frames 3 to 8, frame 4 is at (4 - 2) / (9 - 2) = 2/7, so s + (3.5 - s) *
  // 2/7 = 2 gives s = 1.4 as the start.
  EXPECT_DOUBLE_EQ(FrameBlend(3, 8, 4, start, 3.5), 2.0);
  // The destination a jump strike takes so that its blend, started from the cell, passes the position.
  const double dest = BlendByFrameReverse(3, 8, 5, 2.0, 0.5);
  // Here the start is fixed at 0.5 and frame 5 is at 3/7, so 0.5 + (d - 0.5) * 3/7 = 2 gives the
  // destination d = 4.
  EXPECT_DOUBLE_EQ(FrameBlend(3, 8, 5, 0.5, dest), 2.0);
  // Frame 9 = b + 1 makes BlendByFrame's divisor 1 - 7/7 = 0, and frame 2 = a - 1 does the same
  // for the reverse blend's 0/7. Both then return the position `from` exactly, hence EXPECT_EQ.
  EXPECT_EQ(BlendByFrame(3, 8, 9, 2.0, 3.5), 2.0);
  EXPECT_EQ(BlendByFrameReverse(3, 8, 2, 2.0, 3.5), 2.0);
}

}  // namespace animation_test
}  // namespace dravik
