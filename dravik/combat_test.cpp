// The combat resolver as one table: an attacker X (player 1) and a defender Y (player 2) in the middle of
// their moves, and both fighters after one frame of combat, with the effects and points it hands to the
// program. Each row runs with X as the first argument and as the second, unless the row says which, under
// the fighting game's rules, the self-running build's, or both.
#include <gtest/gtest.h>

#include <string>

#include "dravik/combat.h"
#include "dravik/testing/fight_test.h"

namespace dravik {
namespace combat_test {

using testing::describe;
using testing::FightTest;
using testing::Setup;
using testing::Build, testing::kBoth, testing::kGame, testing::kSelf;
// Which arrangements of one row run. With kEither, X is ResolveCombat's first argument in one run
// and its second in another. kXFirst keeps only the first arrangement and kXSecond only the
// second. The one-way rows are those whose outcome depends on which record is fighter B, so their
// twin row checks the other arrangement.
enum Order { kEither, kXFirst, kXSecond };

// One case for the resolver. X is always set up in fight.a and Y in fight.b, whichever argument
// order runs, so expect_x, expect_y and the players 1 and 2 in the events always mean X and Y.
struct Row {
  const char* name;
  // Chooses the rule sets the row runs under through testing::RulesFor: the fighting game's
  // (kGame), the self-running build's (kSelf), or both (kBoth).
  Build build;
  Order order;
  // Passed to testing::set_up for fight.a, so a field left out of the designated initializer keeps
  // Setup's default.
  Setup x;
  Setup y;
  // X always lives in fight.a, so this holds whether X was ResolveCombat's first or second
  // argument.
  const char* expect_x;  // describe() afterwards; null: unchanged
  const char* expect_y;
  // The recorder's whole text after the call. The default empty string makes a row fail if
  // anything at all was recorded, so every row asserts its events.
  const char* events = "";
  // Only consulted when X is the second argument and this is non-null; otherwise `events` is
  // expected in both orders.
  const char* events_second = nullptr;  // the events with X second, where their order differs
  // Stored in fight.music_stopped before the call, so a row can start with the music already
  // stopped.
  bool music_stopped = false;
  // 1 expects fight.music_stopped true after the call, 0 expects it false.
  int music_after = -1;  // -1: not looked at
};

// Both components equal, with 0.70710678 squared twice summing to about 1, so (kD, kD) is a unit
// facing at 45 degrees between the axes.
constexpr double kD = 0.70710678;  // a diagonal facing
// The defender a cell ahead of X, facing it.
constexpr Setup kAhead{.z = 1.5, .fz = -1};
// A Y at kAhead's (0.5, 1.5), facing (0, -1), driven one cell on to (0.5, 2.5) in state 7 over a
// 14-frame move, facing kept. It is shared by every row where a blow lands on a kAhead-placed
// defender.
constexpr const char* kDrivenBack = "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 2.5) facing (0, -1)";
// A fighter caught at z 0.8 and facing (0, -1) recoiling: start becomes its current place (0.5,
// 0.8) and destination the cell behind it, (0.5, 1.5), in state 22 over 6 frames.
constexpr const char* kRecoilsFrom08 = "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 0.8) dest (0.5, 1.5) facing (0, -1)";
// X in a jump at frame 1 when it is stopped: still state 8 at frame 1 of 6, forward drops to 0,
// and start and destination both sit on its own cell (0.5, 0.5).
constexpr const char* kLowJumpStops = "state 8 frame 1/6 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)";

// Each row becomes its own test case. The comments over groups of rows list X's states before the
// bar and Y's after it. A kAhead defender stands at (0.5, 1.5), one cell ahead of X at (0.5, 0.5).
// In the diagonal rows X at (0.5, 0.5) facing (kD, kD) reaches (0.5 + 1.0, 0.5 + 1.0) = (1.5,
// 1.5), exactly Y's place. A Y at 1.75 or 1.25 is 0.25 off on each axis, past the 0.2 the reach
// tests allow.
const Row kRows[] = {
    // 0 | 0: the meeting.
    {"Meeting_StandingClose_StopsTheArenaMusic", kGame, kEither, {}, {.x = 0.8, .z = 0.7}, nullptr, nullptr,
     "meeting", nullptr, false, 1},
    {"Meeting_SelfRunning_KeepsTheMusic", kSelf, kEither, {}, {.x = 0.8, .z = 0.7}, nullptr, nullptr, "", nullptr,
     false, 0},
    {"Meeting_OnceStopped_DoesNotStopItAgain", kGame, kEither, {}, {.x = 0.8, .z = 0.7}, nullptr, nullptr, "",
     nullptr, true, 1},
    {"Meeting_OneCellApart_IsNoMeeting", kGame, kEither, {}, kAhead, nullptr, nullptr, "", nullptr, false, 0},
    // 1-4, 9 | 0, 21, 22.
    {"StrikeLanding_DrivesTheStandingOpponentBack", kBoth, kEither, {.state = kStrikeAhead, .frame = 6}, kAhead,
     nullptr, kDrivenBack, "1 clnk"},
    {"StrikeBeforeItsHitFrame_DoesNothing", kBoth, kEither, {.state = kStrikeAhead, .frame = 5}, kAhead, nullptr,
     nullptr},
    {"DiagonalStrike_Reaches1Point4142", kBoth, kEither, {.state = kStrikeDiagonal, .fx = kD, .fz = kD, .frame = 6},
     {.x = 1.5, .z = 1.5, .fx = -kD, .fz = -kD}, nullptr,
     "state 7 frame 0/14 hit -1 fwd 1 start (1.5, 1.5) dest (2.5, 2.5) facing (-0.7071, -0.7071)", "1 clnk"},
    // The diagonal reach is 1.4142 give or take 0.2 on each axis: an opponent a quarter further or nearer
    // along the diagonal is out of it.
    {"DiagonalStrike_FallsShortOfAnOpponentAQuarterBeyondItsReach", kBoth, kEither,
     {.state = kStrikeDiagonal, .fx = kD, .fz = kD, .frame = 6}, {.x = 1.75, .z = 1.75, .fx = -kD, .fz = -kD}, nullptr,
     nullptr},
    {"DiagonalStrike_OverreachesAnOpponentAQuarterShortOfItsReach", kBoth, kEither,
     {.state = kStrikeDiagonal, .fx = kD, .fz = kD, .frame = 6}, {.x = 1.25, .z = 1.25, .fx = -kD, .fz = -kD}, nullptr,
     nullptr},
    {"StraightStrikeAtADiagonalOpponent_FallsShort", kBoth, kEither,
     {.state = kStrikeAhead, .fx = kD, .fz = kD, .frame = 6}, {.x = 1.5, .z = 1.5}, nullptr, nullptr},
    {"StrikeOnARecoilAtItsFrame3_DoesNothing", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kRecoiling, .z = 1.5, .fz = -1, .frame = 3, .destination = {{0.5, 2.5}}}, nullptr, nullptr},
    {"StrikeOnARecoilFromItsFrame4_Lands", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kRecoiling, .z = 1.5, .fz = -1, .frame = 4, .destination = {{0.5, 2.5}}}, nullptr, kDrivenBack,
     "1 clnk"},
    {"JumpStrikeLanding_DrivesTheStandingOpponentBack", kBoth, kEither, {.state = kJumpStrike, .frame = 10}, kAhead,
     nullptr, kDrivenBack, "1 clnk"},
    {"KnockedTowardTheOpenEdge_StopsAt45PercentAndTeeters", kBoth, kEither,
     {.state = kStrikeAhead, .x = 3.5, .fx = 1, .fz = 0, .frame = 6}, {.x = 4.5, .fx = -1, .fz = 0}, nullptr,
     "state 23 frame 0/11 hit -1 fwd 1 start (4.5, 0.5) dest (4.95, 0.5) facing (-1, 0)", "1 clnk, 2 uhh"},
    {"KnockedTowardAWall_IsHitInPlace", kBoth, kEither, {.state = kStrikeAhead, .z = 3.5, .frame = 6},
     {.z = 4.5, .fz = -1}, nullptr, "state 7 frame 0/11 hit -1 fwd 1 start (0.5, 4.5) dest (0.5, 4.5) facing (0, -1)",
     "1 clnk"},
    // 1-4 | 1-4: the exchange.
    {"TwoStrikesLandingTogether_ClashAndBothRetract", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 6},
     "state 2 frame 6/11 hit 6 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)",
     "state 2 frame 6/11 hit 6 fwd 0 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)", "1 clnk, 2 clnk",
     "2 clnk, 1 clnk"},
    {"FasterBlow_ReversesTheSlowerToReturnAsItLands", kBoth, kEither, {.state = kStrikeAhead, .frame = 4},
     {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 2}, nullptr,
     "state 2 frame 2/11 hit 6 fwd 0 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)"},
    {"FasterBlowLanding_DrivesTheSlowerStrikerBack", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kStrikeLeft, .z = 1.5, .fz = -1, .frame = 3}, nullptr, kDrivenBack, "1 clnk"},
    {"LoneBlowOnARetractingStrike_SendsItBackFromTheBlowsDistance", kBoth, kEither, {.state = kStrikeAhead},
     {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 5, .forward = 0}, nullptr,
     "state 2 frame 6/11 hit 6 fwd 0 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)"},
    // 1-4, 9 | 6: blocks.
    {"BlockAtFrame3FacingTheBlow_StopsIt", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kBlocking, .z = 1.5, .fz = -1, .frame = 3}, nullptr, nullptr},
    {"BlockAtFrame1_LetsTheBlowLand", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kBlocking, .z = 1.5, .fz = -1, .frame = 1}, nullptr, kDrivenBack, "1 clnk"},
    {"BlockAtFrame5_LetsTheBlowLand", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kBlocking, .z = 1.5, .fz = -1, .frame = 5}, nullptr, kDrivenBack, "1 clnk"},
    {"BlockFacingAway_LetsTheBlowLand", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kBlocking, .z = 1.5, .fz = 1, .frame = 3}, nullptr, kDrivenBack, "1 clnk"},
    {"BlockStopsAJumpStrike", kBoth, kEither, {.state = kJumpStrike, .frame = 10},
     {.state = kBlocking, .z = 1.5, .fz = -1, .frame = 4}, nullptr, nullptr},
    // 1-4 | 8.
    {"StrikeOnAJumpStillLow_Lands", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kJumping, .z = 1.5, .fz = -1, .frame = 2}, nullptr, kDrivenBack, "1 clnk"},
    {"StrikeUnderAHighJump_Misses", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kJumping, .z = 1.5, .fz = -1, .frame = 4}, nullptr, nullptr},
    {"JumpComingDownOntoTheStriker_Recoils", kBoth, kEither, {.state = kStrikeAhead, .frame = 2},
     {.state = kJumping, .z = 1.0, .fz = -1, .frame = 3, .forward = 0, .destination = {{0.5, 0.5}}, .start = {{0.5, 1.5}}},
     nullptr, "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1) dest (0.5, 2.5) facing (0, -1)", "2 thud"},
    // 1-4 | 9.
    {"JumpStrikeLanding_DrivesTheStrikerBack", kBoth, kEither, {.state = kStrikeAhead, .frame = 2},
     {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 10},
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)", nullptr, "2 clnk"},
    {"JumpStrikeOnItsWay_ReversesTheStrikeFromItsDistance", kBoth, kEither, {.state = kStrikeAhead, .frame = 4},
     {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 6},
     "state 2 frame 4/11 hit 6 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", nullptr},
    {"JumpStrikeStillLow_IsCaughtByALandingStrike", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kJumpStrike, .z = 1.5, .fx = 1, .fz = 0, .frame = 1}, nullptr, kDrivenBack, "1 clnk"},
    {"JumpStrikeLandingOnTheStrikersCell_Recoils", kBoth, kEither, {.state = kStrikeAhead, .frame = 1},
     {.state = kJumpStrike, .z = 0.6, .fz = -1, .frame = 11, .destination = {{0.5, 0.5}}, .start = {{0.5, 1.5}}},
     nullptr, "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 0.6) dest (0.5, 1.5) facing (0, -1)", "2 thud"},
    // 1-4 | 10.
    {"LeapLandingOnTheStriker_DrivesItBack", kBoth, kEither, {.state = kStrikeAhead, .frame = 2},
     {.state = kLeaping, .z = 0.6, .fz = -1, .frame = 10, .destination = {{0.5, 0.5}}, .start = {{0.5, 2.5}}},
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)", nullptr, "2 clnk"},
    {"LeapLandingOnAStrikerAtTheWall_AlsoRecoils", kBoth, kEither, {.state = kStrikeAhead, .z = -4.5, .frame = 2},
     {.state = kLeaping, .z = -4.3, .fz = -1, .frame = 10, .destination = {{0.5, -4.5}}, .start = {{0.5, -2.5}}},
     "state 7 frame 0/11 hit -1 fwd 1 start (0.5, -4.5) dest (0.5, -4.5) facing (0, 1)",
     "state 22 frame 0/6 hit -1 fwd 1 start (0.5, -4.3) dest (0.5, -3.5) facing (0, -1)", "2 clnk, 2 thud"},
    {"StrikeOnALeapStillLow_Lands", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kLeaping, .z = 1.5, .fz = -1, .frame = 2}, nullptr, kDrivenBack, "1 clnk"},
    // 0-4, 6, 7, 21, 22, 24 | 11, 12: in a walker's way.
    {"WalkerIntoAStandingFighter_IsRefused_AsFighterBTurnsToTheCell", kBoth, kXFirst, {},
     {.state = kWalking, .z = 1.3, .fx = 1, .fz = 0, .frame = 2, .destination = {{0.5, 0.5}}, .start = {{0.5, 1.5}}},
     nullptr, "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)"},
    {"WalkerIntoAStandingFighter_IsRefused_AsFighterAKeepsItsFacing", kBoth, kXSecond, {},
     {.state = kWalking, .z = 1.3, .fx = 1, .fz = 0, .frame = 2, .destination = {{0.5, 0.5}}, .start = {{0.5, 1.5}}},
     nullptr, "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (1, 0)"},
    {"WalkerIntoARecoilsNewCell_IsRefusedFacingKept", kBoth, kEither,
     {.state = kRecoiling, .z = 0.2, .frame = 2, .destination = {{0.5, -0.5}}},
     {.state = kWalking, .x = 1.2, .z = -0.5, .fx = -1, .fz = 0, .frame = 3, .destination = {{0.5, -0.5}}, .start = {{1.5, -0.5}}},
     nullptr, "state 21 frame 0/11 hit -1 fwd 1 start (1.5, -0.5) dest (1.5, -0.5) facing (-1, 0)"},
    {"StrikeLandingOnAPassingWalker_DrivesItBack", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kSideStepping, .z = 1.5, .fx = 0, .fz = -1, .frame = 5, .destination = {{-0.5, 1.5}}, .start = {{1.5, 1.5}}},
     nullptr, kDrivenBack, "1 clnk"},
    // 11, 12 | 11, 12.
    {"TwoWalkersForOneCell_TheOneThreeFramesBehindGivesWay", kBoth, kEither,
     {.state = kWalking, .z = 1.0, .frame = 5, .destination = {{0.5, 1.5}}, .start = {{0.5, 0.5}}},
     {.state = kWalking, .z = 2.4, .fz = -1, .frame = 1, .destination = {{0.5, 1.5}}, .start = {{0.5, 2.5}}}, nullptr,
     "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 2.5) dest (0.5, 2.5) facing (0, -1)"},
    {"TwoWalkersForOneCellCloseInFrames_BothGiveWay", kBoth, kEither,
     {.state = kWalking, .z = 0.8, .frame = 3, .destination = {{0.5, 1.5}}, .start = {{0.5, 0.5}}},
     {.state = kWalking, .z = 2.3, .fz = -1, .frame = 2, .destination = {{0.5, 1.5}}, .start = {{0.5, 2.5}}},
     "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)",
     "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 2.5) dest (0.5, 2.5) facing (0, -1)"},
    // 11, 12 | 8, 9.
    {"WalkerFarBehindAJumperForTheCell_GivesWay", kBoth, kEither,
     {.state = kWalking, .z = 0.6, .frame = 1, .destination = {{0.5, 1.5}}, .start = {{0.5, 0.5}}},
     {.state = kJumping, .z = 2.0, .fz = -1, .frame = 4, .destination = {{0.5, 1.5}}, .start = {{0.5, 3.5}}},
     "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", nullptr},
    {"JumperLandingOnTheWalkersCell_Recoils", kBoth, kEither,
     {.state = kWalking, .z = 1.2, .frame = 5, .destination = {{0.5, 1.5}}, .start = {{0.5, 0.5}}},
     {.state = kJumping, .z = 1.6, .fz = -1, .frame = 3, .forward = 0, .destination = {{0.5, 1.5}}, .start = {{0.5, 3.5}}},
     nullptr, "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1.6) dest (0.5, 2.5) facing (0, -1)", "2 thud"},
    // 10 | 0-7.
    {"LeapLandingOnAStandingFighter_DrivesItBack", kBoth, kEither,
     {.state = kLeaping, .z = 1.4, .frame = 10, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}}, kAhead, nullptr,
     kDrivenBack, "1 clnk"},
    {"LeapLandingOnAFighterAtTheWall_AlsoRecoils", kBoth, kEither,
     {.state = kLeaping, .z = 4.4, .frame = 10, .destination = {{0.5, 4.5}}, .start = {{0.5, 2.5}}},
     {.z = 4.5, .fz = -1}, "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 4.4) dest (0.5, 3.5) facing (0, 1)",
     "state 7 frame 0/11 hit -1 fwd 1 start (0.5, 4.5) dest (0.5, 4.5) facing (0, -1)", "1 clnk, 1 thud"},
    // 10 | 11, 12, 21, 22.
    {"LeapLandingOnAWalker_DrivesItBack", kBoth, kEither,
     {.state = kLeaping, .z = 1.4, .frame = 10, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}},
     {.state = kWalking, .z = 1.6, .fz = -1, .frame = 4, .destination = {{0.5, 1.5}}, .start = {{0.5, 2.5}}}, nullptr,
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 1.6) dest (0.5, 2.5) facing (0, -1)", "1 clnk"},
    {"WalkerSettingOutForTheLeapsCell_IsRefused", kBoth, kEither,
     {.state = kLeaping, .z = 0.9, .frame = 5, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}},
     {.state = kWalking, .x = 1.5, .z = 1.5, .fx = -1, .fz = 0, .frame = 0, .destination = {{0.5, 1.5}}}, nullptr,
     "state 21 frame 0/11 hit -1 fwd 1 start (1.5, 1.5) dest (1.5, 1.5) facing (-1, 0)"},
    // 8 | 8.
    {"TwoJumpsClose_TheLowerStopsTheOtherRecoils", kBoth, kEither, {.state = kJumping, .frame = 1},
     {.state = kJumping, .z = 0.8, .fz = -1, .frame = 3}, kLowJumpStops, kRecoilsFrom08, "2 thud"},
    {"TwoHighJumpsClose_BothBounceBack", kBoth, kEither, {.state = kJumping, .z = 1.0, .frame = 4},
     {.state = kJumping, .z = 1.2, .fz = -1, .frame = 4},
     "state 8 frame 4/6 hit -1 fwd 0 start (0.5, 1.375) dest (0.5, 0.5) facing (0, 1)",
     "state 8 frame 4/6 hit -1 fwd 0 start (0.5, 0.975) dest (0.5, 1.5) facing (0, -1)", "1 thud, 2 thud",
     "2 thud, 1 thud"},
    {"HighJumpsAtAWall_Game_TheOneBouncingIntoItIsHitInPlace", kGame, kEither,
     {.state = kJumping, .z = -4.7, .frame = 4}, {.state = kJumping, .z = -4.4, .fz = -1, .frame = 4},
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, -4.7) dest (0.5, -4.5) facing (0, 1)",
     "state 8 frame 4/6 hit -1 fwd 0 start (0.5, -5.075) dest (0.5, -3.5) facing (0, -1)", "1 thud, 2 thud",
     "2 thud, 1 thud"},
    {"HighJumpsAtAWall_SelfRunning_BothBounceTowardTheirCells", kSelf, kEither,
     {.state = kJumping, .z = -4.7, .frame = 4}, {.state = kJumping, .z = -4.4, .fz = -1, .frame = 4},
     "state 8 frame 4/6 hit -1 fwd 0 start (0.5, -4.1) dest (0.5, -5.5) facing (0, 1)",
     "state 8 frame 4/6 hit -1 fwd 0 start (0.5, -5.075) dest (0.5, -3.5) facing (0, -1)", "1 thud, 2 thud",
     "2 thud, 1 thud"},
    // 8 | 9.
    {"JumpStrikeLandingDiagonallyOnALowJump_DrivesItBack", kBoth, kEither, {.state = kJumping, .frame = 1},
     {.state = kJumpStrike, .x = 1.5, .z = 1.5, .fx = -kD, .fz = -kD, .frame = 10},
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.5) dest (-0.5, -0.5) facing (0.7071, 0.7071)", nullptr,
     "2 clnk"},
    {"LowJumpUnderAHighJumpStrike_StopsAndTheOtherRecoils", kBoth, kEither, {.state = kJumping, .frame = 1},
     {.state = kJumpStrike, .z = 0.8, .fz = -1, .frame = 10}, kLowJumpStops, kRecoilsFrom08, "2 thud"},
    {"JumpStrikePastItsBlowOverAJump_GoesOnAndTheJumperRecoils", kBoth, kEither, {.state = kJumping, .frame = 3},
     {.state = kJumpStrike, .z = 0.8, .fz = -1, .frame = 12, .forward = 0},
     "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)",
     "state 9 frame 12/18 hit 10 fwd 1 start (0.5, 0.8) dest (0.5, 0.8) facing (0, -1)", "1 thud"},
    // 9 | 9.
    {"JumpStrikeLandingOnAnotherStillLow_DrivesItBack", kBoth, kEither, {.state = kJumpStrike, .frame = 10},
     {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 1}, nullptr, kDrivenBack, "1 clnk"},
    {"JumpStrikeLandingOnAnotherRising_Misses", kBoth, kEither, {.state = kJumpStrike, .frame = 10},
     {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 6}, nullptr, nullptr},
    {"TwoJumpStrikesLandingTogether_DriveEachOtherBack", kBoth, kEither, {.state = kJumpStrike, .frame = 10},
     {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 10},
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)", kDrivenBack,
     "1 clnk, 2 clnk", "2 clnk, 1 clnk"},
    {"TwoJumpStrikesClose_TheLowStopsTheHighRecoils", kBoth, kEither, {.state = kJumpStrike, .frame = 1},
     {.state = kJumpStrike, .z = 0.8, .fz = -1, .frame = 11},
     "state 9 frame 1/18 hit 10 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", kRecoilsFrom08, "2 thud"},
    // 9 | 11, 12.
    {"JumpStrikeLandingOnAWalker_DrivesItBack", kBoth, kEither, {.state = kJumpStrike, .frame = 10},
     {.state = kSideStepping, .z = 1.5, .fx = -1, .fz = 0, .frame = 5, .destination = {{-0.5, 1.5}}, .start = {{1.5, 1.5}}},
     nullptr, kDrivenBack, "1 clnk"},
    {"WalkerIntoTheCellAJumpStrikeLeaves_IsRefused", kBoth, kEither,
     {.state = kJumpStrike, .frame = 2, .destination = {{0.5, 2.5}}},
     {.state = kWalking, .x = 1.3, .fx = -1, .fz = 0, .frame = 3, .destination = {{0.5, 0.5}}, .start = {{1.5, 0.5}}},
     nullptr, "state 21 frame 0/11 hit -1 fwd 1 start (1.5, 0.5) dest (1.5, 0.5) facing (-1, 0)"},
    // 8, 9, 10 | 10.
    {"JumpStrikeLandingOnALowLeap_DrivesItBack", kBoth, kEither, {.state = kJumpStrike, .frame = 10},
     {.state = kLeaping, .z = 0.8, .fz = -1, .frame = 1}, nullptr,
     "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.8) dest (0.5, 1.5) facing (0, -1)", "1 clnk"},
    {"LowJumpUnderAHighLeap_StopsAndTheLeapRecoils", kBoth, kEither, {.state = kJumping, .frame = 1},
     {.state = kLeaping, .z = 0.8, .fz = -1, .frame = 12}, kLowJumpStops, kRecoilsFrom08, "2 thud"},
    {"TwoLeapsMidAir_BothBounceBack", kBoth, kEither, {.state = kLeaping, .z = 1.0, .frame = 5},
     {.state = kLeaping, .z = 1.2, .fz = -1, .frame = 5},
     "state 10 frame 5/18 hit 10 fwd 0 start (0.5, 0.5) dest (0.5, 1.375) facing (0, 1)",
     "state 10 frame 5/18 hit 10 fwd 0 start (0.5, 1.5) dest (0.5, 0.975) facing (0, -1)", "1 thud, 2 thud",
     "2 thud, 1 thud"},
    // 8 | 0-7, 21, 24.
    {"JumpComingDownOnAStandingFighter_Recoils", kBoth, kEither,
     {.state = kJumping, .z = 1.0, .frame = 3, .forward = 0, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}},
     kAhead, "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1) dest (0.5, -0.5) facing (0, 1)", nullptr, "1 thud"},
    {"JumpComingDownWhereAHitFighterIsDriven_Recoils", kBoth, kEither,
     {.state = kJumping, .z = 1.0, .frame = 3, .forward = 0, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}},
     {.state = kHit, .z = 1.2, .fz = -1, .frame = 4, .destination = {{0.5, 1.5}}, .start = {{0.5, 0.9}}},
     "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1) dest (0.5, -0.5) facing (0, 1)", nullptr, "1 thud"},
    // 9 | 0, 6.
    {"JumpStrikeComingDownOnAStandingFightersCell_Recoils", kBoth, kEither,
     {.state = kJumpStrike, .z = 1.3, .frame = 11, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}}, kAhead,
     "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1.3) dest (0.5, 0.5) facing (0, 1)", nullptr, "1 thud"},
    {"JumpStrikeComingDownOnABlockersCell_Recoils", kBoth, kEither,
     {.state = kJumpStrike, .z = 1.3, .frame = 11, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}},
     {.state = kBlocking, .z = 1.5, .fz = -1, .frame = 3},
     "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1.3) dest (0.5, 0.5) facing (0, 1)", nullptr, "1 thud"},
    // 1-4, 9, 10 | 24 and 13 | 24: dazed fighters.
    {"StrikeOnADazedFighter_BeatsItAndScores", kBoth, kEither, {.state = kStrikeAhead, .frame = 6},
     {.state = kDazed, .z = 1.5, .fz = -1, .frame = 7, .loop = -3}, nullptr,
     "state 25 frame 15/21 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)", "point 1:1"},
    {"LeapOntoADazedFighter_BeatsItScoresAndRecoils", kBoth, kEither,
     {.state = kLeaping, .z = 1.4, .frame = 10, .destination = {{0.5, 1.5}}, .start = {{0.5, -0.5}}},
     {.state = kDazed, .z = 1.5, .fz = -1, .frame = 7},
     "state 22 frame 0/6 hit -1 fwd 1 start (0.5, 1.4) dest (0.5, 0.5) facing (0, 1)",
     "state 25 frame 15/21 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)", "point 1:1, 1 thud"},
    {"FinishingStrikeOfA_KnocksDownFor8Frames", kBoth, kEither, {.state = kFinishingStrike, .frame = 13},
     {.state = kDazed, .z = 1.5, .fz = -1, .frame = 7}, nullptr,
     "state 15 frame 0/8 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)", "1 kill, point 1:1"},
    {"FinishingStrikeOfB_KnocksDownFor14Frames", kBoth, kEither,
     {.state = kFinishingStrike, .frame = 13, .letter = 'b'}, {.state = kDazed, .z = 1.5, .fz = -1, .frame = 7},
     nullptr, "state 16 frame 0/14 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)",
     "1 kill, point 1:1"},
    {"FinishingStrikeOfH_KnocksDownFor14Frames", kBoth, kEither,
     {.state = kFinishingStrike, .frame = 13, .letter = 'h'}, {.state = kDazed, .z = 1.5, .fz = -1, .frame = 7},
     nullptr, "state 17 frame 0/14 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)",
     "1 kill, point 1:1"},
    {"FinishingStrikeOfS_KnocksDownFor16Frames", kBoth, kEither,
     {.state = kFinishingStrike, .frame = 13, .letter = 's'}, {.state = kDazed, .z = 1.5, .fz = -1, .frame = 7},
     nullptr, "state 18 frame 0/16 hit -1 fwd 1 start (0.5, 1.5) dest (0.5, 1.5) facing (0, -1)",
     "1 kill, point 1:1"},
    // 14 | 23, 21 | 23, 23 | 11, 12: teetering fighters.
    {"TeeterStrike_ThrowsTheTeeteringFighter3Cells", kBoth, kEither,
     {.state = kTeeterStrike, .x = 3.5, .fx = 1, .fz = 0, .frame = 12},
     {.state = kTeetering, .x = 4.95, .z = 0.6, .fx = -1, .fz = 0, .frame = 5}, nullptr,
     "state 20 frame 0/16 hit -1 fwd 1 start (4.95, 0.6) dest (7.5, 0.5) facing (-1, 0)", "1 clnk, 2 fall, point 1:1"},
    {"TeeterStrikeWithTheSideFlag_ThrowsIt10Cells", kBoth, kEither,
     {.state = kTeeterStrike, .x = 3.5, .fx = 1, .fz = 0, .frame = 12},
     {.state = kTeetering, .x = 4.95, .z = 0.6, .fx = -1, .fz = 0, .frame = 5, .side = 1}, nullptr,
     "state 20 frame 0/16 hit -1 fwd 1 start (4.95, 0.6) dest (14.5, 0.5) facing (-1, 0)",
     "1 clnk, 2 fall, point 1:1"},
    {"BumpOfFighterAAtFrame3_PushesTheTeeteringFighterOff", kBoth, kXFirst,
     {.state = kBumping, .x = 3.5, .fx = 1, .fz = 0, .frame = 3},
     {.state = kTeetering, .x = 4.3, .fx = -1, .fz = 0, .frame = 5}, nullptr,
     "state 20 frame 0/16 hit -1 fwd 1 start (4.5, 0.5) dest (5.3, 0.5) facing (-1, 0)", "2 thud, 2 fall, point 1:1"},
    {"BumpOfFighterBAtFrame3_DoesNothing", kBoth, kXSecond,
     {.state = kBumping, .x = 3.5, .fx = 1, .fz = 0, .frame = 3},
     {.state = kTeetering, .x = 4.3, .fx = -1, .fz = 0, .frame = 5}, nullptr, nullptr},
    {"BumpOfFighterBAtFrame8_PushesTheTeeteringFighterOff", kBoth, kXSecond,
     {.state = kBumping, .x = 3.5, .fx = 1, .fz = 0, .frame = 8},
     {.state = kTeetering, .x = 4.3, .fx = -1, .fz = 0, .frame = 5}, nullptr,
     "state 20 frame 0/16 hit -1 fwd 1 start (4.5, 0.5) dest (5.3, 0.5) facing (-1, 0)", "2 thud, 2 fall, point 1:1"},
    {"WalkerPastATeeteringFighter_IsRefused", kBoth, kEither,
     {.state = kTeetering, .x = 4.7, .z = 0.8, .fx = -1, .fz = 0, .frame = 5},
     {.state = kWalking, .x = 4.5, .z = 1.3, .fx = 0, .fz = -1, .frame = 2, .destination = {{4.5, 0.5}}, .start = {{4.5, 1.5}}},
     nullptr, "state 21 frame 0/11 hit -1 fwd 1 start (4.5, 1.5) dest (4.5, 1.5) facing (0, -1)"},
};

// gtest finds this overload by argument-dependent lookup and prints the row by its name in failure
// messages, instead of a byte dump of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// FightTest supplies fight, game, recorder, use_rules and SetUp, as used below, and
// WithParamInterface supplies GetParam for the current Row.
struct ResolveCombatTable : FightTest, ::testing::WithParamInterface<Row> {};

// A single test body runs up to four arrangements: each rule set the row's build selects, times
// each argument order its Order allows. Each arrangement gets one ResolveCombat call and a full
// comparison of both fighters, the events and, if asked, the music flag.
TEST_P(ResolveCombatTable, GivesEachPairItsRowInEitherOrder) {
  const Row& row = GetParam();
  // Each pair gives a build name for the trace and the rules to install. The row's build decides
  // how many pairs come back.
  for (const auto& [build, rules] : testing::RulesFor(row.build)) {
    // x_first true means fight.a, which holds X, is passed as ResolveCombat's first argument.
    for (bool x_first : {true, false}) {
      // Skips the arrangement a one-way row excludes, so a kXFirst row never runs with X second
      // and a kXSecond row never with X first.
      if ((row.order == kXFirst && !x_first) || (row.order == kXSecond && x_first)) continue;
      // Failures inside the loops then carry the build and the order, since all arrangements share
      // one test name.
      SCOPED_TRACE(std::string(build) + (x_first ? ", X first" : ", X second"));
      // gtest runs SetUp only once before the body. Calling it again here means each arrangement
      // doesn't start from whatever the previous arrangement left in the fixture.
      SetUp();
      // Installed after SetUp, so this arrangement runs under its own rules whatever SetUp
      // restored.
      use_rules(*rules);
      // Every row runs with both of these flags set to 1. The expected strings are only claimed
      // under these settings.
      game.sound_on = 1;
      game.rich_memory = 1;
      // Lets the "once stopped" meeting row start with the music already stopped and check that no
      // second "meeting" event is recorded.
      fight.music_stopped = row.music_stopped;
      testing::set_up(fight.a, row.x);
      testing::set_up(fight.b, row.y);
      // Snapshots taken after set-up but before the call. A row's null expectation is compared
      // against these, so "unchanged" means nothing in describe()'s output moved.
      const std::string x_before = describe(fight.a), y_before = describe(fight.b);
      // Resolves exactly one frame of combat between the two fighters.
      if (x_first) ResolveCombat(fight.a, fight.b);
      else ResolveCombat(fight.b, fight.a);
      // The trailing text labels which fighter's comparison failed.
      EXPECT_EQ(describe(fight.a), row.expect_x ? row.expect_x : x_before) << "X";
      EXPECT_EQ(describe(fight.b), row.expect_y ? row.expect_y : y_before) << "Y";
      // Picks the second-order events only when X is the second argument and the row gives them.
      // In the clash row the first argument's "clnk" is recorded first: "1 clnk, 2 clnk" with X
      // first, "2 clnk, 1 clnk" with X second.
      EXPECT_EQ(recorder.text(), x_first || !row.events_second ? row.events : row.events_second);
      // Rows left at -1 don't check the music flag at all.
      if (row.music_after >= 0) {
        EXPECT_EQ(fight.music_stopped, row.music_after == 1);
      }
    }
  }
}

// Each row's name becomes the test's name. gtest requires these to be unique and made of letters,
// digits and underscores, which every row name keeps.
INSTANTIATE_TEST_SUITE_P(Rows, ResolveCombatTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

using Responses = FightTest;

// The attacker stands at (1.5, 0.5) and is headed for (0.5, 1.5). Driving the victim at (0.5, 0.5)
// along the attacker's facing (0, 1) would put it on that cell. Instead it goes one cell away from
// the attacker, along -x, to (-0.5, 0.5).
TEST_F(Responses, KnockBackOntoTheAttackersCell_GoesAwayFromTheAttackerInstead) {
  testing::set_up(fight.a, {.x = 1.5, .destination = {{0.5, 1.5}}, .start = {{1.5, 0.5}}});
  testing::set_up(fight.b, {.fx = 1, .fz = 0});
  KnockBack(fight.b, fight.a);
  EXPECT_EQ(describe(fight.b), "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.5) dest (-0.5, 0.5) facing (-1, 0)");
  // Each knock-back counts one blow against the victim.
  EXPECT_EQ(fight.b.blows_taken, 1);
}

// Both fighters stand at (0.5, 0.5), so the way from attacker to victim has zero length. The
// victim goes one cell along the attacker's facing (0, 1) to (0.5, 1.5), and its own facing stays
// (1, 0) rather than taking a direction computed from that zero-length way.
TEST_F(Responses, KnockBackOfAFighterOnTheAttackersSpot_KeepsItsFacingAndStaysFinite) {
  testing::set_up(fight.a, {.fx = 0, .fz = 1});
  testing::set_up(fight.b, {.fx = 1, .fz = 0});
  KnockBack(fight.b, fight.a);
  EXPECT_EQ(describe(fight.b), "state 7 frame 0/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (1, 0)");
}

// On the attacker's very spot, with a facing too short on each axis to carry it out of the cell, the victim
// is driven onto the attacker's cell all three ways and goes 1.7 along the attacker's facing instead, on
// both axes. The facing's 0.5 carries it 0.85 along its axis: from 0.175 that reaches the next cell (1.65
// or more would), from 0.125 it stops short (1.75 or more would not); along the facing's 0.866 it reaches
// the next cell either way. The rows hold each axis in turn to the 0.5.
TEST_F(Responses, KnockBackHeldOnTheAttackersCell_Goes1Point7AlongTheAttackersFacing) {
  // x and z place both fighters on the same spot. fx and fz are the attacker's facing, one
  // component 0.5 and the other 0.8660254, which together make a unit vector.
  struct Case {
    double x, z, fx, fz;
    const char* expect;
  } cases[] = {
      {0.175, 0.1, 0.5, 0.8660254,
       "state 7 frame 0/14 hit -1 fwd 1 start (0.175, 0.1) dest (1.5, 1.5) facing (0, -1)"},
      {0.125, 0.1, 0.5, 0.8660254,
       "state 7 frame 0/14 hit -1 fwd 1 start (0.125, 0.1) dest (0.5, 1.5) facing (0, -1)"},
      {0.1, 0.175, 0.8660254, 0.5,
       "state 7 frame 0/14 hit -1 fwd 1 start (0.1, 0.175) dest (1.5, 1.5) facing (0, -1)"},
      {0.1, 0.125, 0.8660254, 0.5,
       "state 7 frame 0/14 hit -1 fwd 1 start (0.1, 0.125) dest (1.5, 0.5) facing (0, -1)"},
  };
  // The cases share one fixture. Each one sets up both fighters afresh before its single
  // KnockBack.
  for (const Case& c : cases) {
    testing::set_up(fight.a, {.x = c.x, .z = c.z, .fx = c.fx, .fz = c.fz});
    // The victim always faces (0, -1), and every expectation keeps that facing, so only the
    // destination tells the cases apart.
    testing::set_up(fight.b, {.x = c.x, .z = c.z, .fx = 0, .fz = -1});
    KnockBack(fight.b, fight.a);
    EXPECT_EQ(describe(fight.b), c.expect);
  }
}

// An attacker on its way to its destination's cell (at (0.5, 0.5)), the victim where the attacker's facing
// would drive it onto that cell: it goes away from the attacker instead, or where that too lands on the cell
// (the victim between the attacker and there), past the attacker, back the way it comes. Each on a way with
// both axes, or along one of them, so that a sign gone wrong on either shows. The victim faces away from the
// attacker.
TEST_F(Responses, KnockBackOntoTheAttackersDestinationCell_GoesAwayFromTheAttackerElsePastIt) {
  // The destination passed to set_up below is (0.5, 0.5) in every case. That cell is the one the
  // victim must not be driven onto.
  struct Case {
    double ax, az, fx, fz;  // the attacker's place and facing
    double x, z;            // the victim's
    const char* expect;
  } cases[] = {
      // Away from the attacker.
      {0.5, -2, 1, 0, -0.3, 0.3,
       "state 7 frame 0/14 hit -1 fwd 1 start (-0.3, 0.3) dest (-0.5, 1.5) facing (-0.3285, 0.9445)"},
      {-2, 0.5, 0, 1, 0.3, -0.3,
       "state 7 frame 0/14 hit -1 fwd 1 start (0.3, -0.3) dest (1.5, -0.5) facing (0.9445, -0.3285)"},
      // Past the attacker.
      {0.5, -2, 0, 1, 0.5, -0.3, "state 7 frame 0/14 hit -1 fwd 1 start (0.5, -0.3) dest (0.5, -1.5) facing (0, 1)"},
      {-2, 0.5, 1, 0, -0.3, 0.5, "state 7 frame 0/14 hit -1 fwd 1 start (-0.3, 0.5) dest (-1.5, 0.5) facing (1, 0)"},
      {-1.5, -1.5, kD, kD, -0.2, -0.2,
       "state 7 frame 0/14 hit -1 fwd 1 start (-0.2, -0.2) dest (-0.5, -0.5) facing (0.7071, 0.7071)"},
  };
  // std::to_string prints six decimals, so the trace reads like "victim at (-0.300000, 0.300000)".
  for (const Case& c : cases) {
    SCOPED_TRACE("victim at (" + std::to_string(c.x) + ", " + std::to_string(c.z) + ")");
    // For the first case: the attacker at (0.5, -2) facing (1, 0) would drive the victim at (-0.3,
    // 0.3) to about (0.7, 0.3), in the forbidden cell. So the victim goes away from the attacker
    // along (-0.8, 2.3) / 2.4352 = (-0.3285, 0.9445), the facing the expectation shows.
    testing::set_up(fight.a, {.x = c.ax, .z = c.az, .fx = c.fx, .fz = c.fz, .destination = {{0.5, 0.5}}});
    // The victim faces (0, -1) in every case. The expectations show that facing replaced by the
    // direction it is driven.
    testing::set_up(fight.b, {.x = c.x, .z = c.z, .fx = 0, .fz = -1});
    KnockBack(fight.b, fight.a);
    EXPECT_EQ(describe(fight.b), c.expect);
  }
}

// A jump strike at frame 1 with the fighter at z 1.2: its place (0.5, 1.2) becomes the destination
// while start stays (0.5, 0.5). The test checks that every number in the description comes out
// finite and exact.
TEST_F(Responses, LandingAdjustAtAJumpStrikesFrame1_TakesThePositionWhereTheBlendHasNoDivisor) {
  testing::set_up(fight.a, {.state = kJumpStrike, .z = 1.2, .frame = 1});
  LandingAdjust(fight.a);
  EXPECT_EQ(describe(fight.a), "state 9 frame 1/18 hit 10 fwd 0 start (0.5, 0.5) dest (0.5, 1.2) facing (0, 1)");
}

// In front: the way from X to Y along X's facing is more than -0.707 (a half turn away is not; the edge
// itself is not), measured with the distance, not only the direction.
TEST(InFront, ComparesTheWayAlongTheFacingWithMinus0707) {
  // Y's place, with X at the origin, and X's facing. in_front is IsInFront's expected answer.
  struct Case {
    double yx, yz;
    float fx, fz;
    bool in_front;
  };
  // The way along the facing is yx * fx + yz * fz. Y at (0, -0.706) facing (0, 1) gives -0.706, in
  // front, while -0.707 is the limit itself and is not. Y at (-0.706, 5) facing (1, 0) also gives
  // -0.706, so the far sideways offset doesn't matter. Y at (0, -0.5) gives -0.5 and counts as in
  // front although directly behind. (0.5, -0.5) along (kD, kD) gives 0, in front, while (-0.6,
  // -0.6) gives -0.8485, not.
  const Case cases[] = {
      {0, 1, 0, 1, true},       {0, -1, 0, 1, false},       {0, -0.706, 0, 1, true},   {0, -0.707, 0, 1, false},
      {0, -0.708, 0, 1, false}, {-0.706, 5, 1, 0, true},   {-0.708, 5, 1, 0, false},  {3, 0, -1, 0, false},
      {0, -0.5, 0, 1, true},    {0.5, -0.5, float(kD), float(kD), true}, {-0.6, -0.6, float(kD), float(kD), false},
  };
  // Each case builds a fresh pair of plain Fighters, with no fixture.
  for (const Case& c : cases) {
    // Only X's facing and Y's place are set. Everything else keeps Fighter's defaults, including
    // X's place.
    Fighter x, y;
    x.facing_x = c.fx, x.facing_z = c.fz;
    y.x = c.yx, y.z = c.yz;  // X at the origin: the edge case stays exact
    // The message names the case, since all cases share one test.
    EXPECT_EQ(IsInFront(x, y), c.in_front) << "Y at (" << c.yx << ", " << c.yz << ") from X facing (" << c.fx
                                           << ", " << c.fz << ")";
  }
}

}  // namespace combat_test
}  // namespace dravik
