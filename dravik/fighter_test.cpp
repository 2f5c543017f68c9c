// The action state machine as one table: a fighter and its opponent in the middle of their moves, a mask,
// and the move that starts (or nothing), with the effects, points and music it hands to the program, under
// the fighting game's rules, the self-running build's, or both.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dravik/fighter.h"
#include "dravik/testing/fight_test.h"

namespace dravik {
namespace fighter_test {

using testing::describe;
using testing::FightTest;
using testing::Setup;
using testing::Build, testing::kBoth, testing::kGame, testing::kSelf;

// One case of the action table. A fighter in the middle of a move is given one mask while its
// opponent stands in a chosen state. The case then checks the fighter's record, the events handed
// to the program, and, when asked, the opponent's side flag and the music mark under each build
// the row names.
struct Row {
  const char* name;
  Build build;
  Setup self;
  Setup other;
  uint32_t mask;
  // Every field describe() writes is compared. For example, a guard-and-back leap refused at a
  // wall still shows hit 10, because RefuseMove resets the state, frame and frame count but leaves
  // the leap's hit frame.
  const char* expect;  // the fighter afterwards, as describe() writes it
  const char* events = "";
  // The test sets the opponent's side flag to 5 before the call. StrikeTeeteringOpponent only ever
  // writes 0 or 1, so an expected 5 proves that no teeter strike started.
  int32_t other_side = -1;  // the opponent's side flag afterwards (it starts at 5); -1: not looked at
  // Copied to game.rich_memory. With false, RichEffect drops the "fall" effect, so a teetering
  // fall reports only the point.
  bool rich = true;
  // Copied to game.sound_on. Rule 4 restarts the arena music only when sound is on, so with false
  // the stopped mark stays set.
  bool sound = true;
  // The music mark before the call, as if the meeting had just stopped the arena music.
  bool music_stopped = false;
  // 0 expects the mark cleared by rule 4, and 1 expects it left set. The self-running rows expect
  // 1 because their rules do not restart the music.
  int music_after = -1;  // the stopped mark afterwards; -1: not looked at
};

// The opponent teetering at the platform's edge, facing back onto the field.
constexpr Setup kOnTheEdge{.state = kTeetering, .x = 4.95, .z = 0.6, .fx = -1, .fz = 0, .frame = 5};

// Rows are grouped by the numbered rules in ApplyActions, and within a group only the first
// matching rule acts. Worked example for the first row: a fighter teetering at x 4.9 facing (-1,
// 0) after one loop falls backwards. Its start becomes 4.9 + 0.2 = 5.1 and its destination 4.9 + 1
// = 5.9, in state 20 with 16 frames. Player 1 gives the "fall" effect, and player 2 scores its
// first point, written "point 2:1".
const Row kRows[] = {
    // 1: falling from the edge.
    {"TeeteringAfterAForwardWalk_FallsAtAnyKey_AndTheOpponentScores", kBoth,
     {.state = kTeetering, .x = 4.9, .fx = -1, .fz = 0, .frame = 5, .loop = 1}, {}, kActJump,
     "state 20 frame 0/16 hit -1 fwd 1 start (5.1, 0.5) dest (5.9, 0.5) facing (-1, 0)", "1 fall, point 2:1"},
    {"TeeteringFall_WithPlainMemory_HasNoFallEffect", kBoth,
     {.state = kTeetering, .x = 4.9, .fx = -1, .fz = 0, .frame = 5, .loop = 1}, {}, kActForward,
     "state 20 frame 0/16 hit -1 fwd 1 start (5.1, 0.5) dest (5.9, 0.5) facing (-1, 0)", "point 2:1", -1, false},
    {"TeeteringInItsFirstLoop_IgnoresKeys", kBoth,
     {.state = kTeetering, .x = 4.9, .fx = -1, .fz = 0, .frame = 5, .loop = 0}, {}, kActForward | kActStrike,
     "state 23 frame 5/11 hit -1 fwd 1 start (4.9, 0.5) dest (4.9, 0.5) facing (-1, 0)"},
    // 2: the finishing strike.
    {"FinishingStrike_OnADazedOpponentInTheSameColumn", kBoth, {}, {.state = kDazed, .z = 1.5, .fz = -1}, 34,
     "state 13 frame 0/21 hit 13 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"FinishingStrike_NeedsTheMaskExactly34_ElseAPlainStrike", kBoth, {}, {.state = kDazed, .z = 1.5, .fz = -1},
     34 | kActGuard, "state 2 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"FinishingStrike_FromADiagonalCell_IsADiagonalStrike", kBoth, {}, {.state = kDazed, .x = 1.5, .z = 1.5}, 34,
     "state 4 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    // 3: the strike on a teetering opponent and the side it throws it to.
    {"TeeterStrike_FromTheCellItFaces_SideFlag0", kBoth, {.x = 3.5, .fx = 1, .fz = 0}, kOnTheEdge, 34,
     "state 14 frame 0/21 hit 12 fwd 1 start (3.5, 0.5) dest (3.5, 0.5) facing (1, 0)", "1 atk", 0},
    {"TeeterStrike_RightByB_SideFlag1", kBoth, {.x = 4.5, .z = 1.5, .fx = 0, .fz = -1, .letter = 'b'}, kOnTheEdge, 40,
     "state 14 frame 0/21 hit 12 fwd 1 start (4.5, 1.5) dest (4.5, 1.5) facing (0, -1)", "1 atk", 1},
    {"TeeterStrike_RightByOthers_SideFlag0", kBoth, {.x = 4.5, .z = 1.5, .fx = 0, .fz = -1}, kOnTheEdge, 40,
     "state 14 frame 0/21 hit 12 fwd 1 start (4.5, 1.5) dest (4.5, 1.5) facing (0, -1)", "1 atk", 0},
    {"TeeterStrike_LeftByOthers_SideFlag1", kBoth, {.x = 4.5, .z = -0.5}, kOnTheEdge, 33,
     "state 14 frame 0/21 hit 12 fwd 1 start (4.5, -0.5) dest (4.5, -0.5) facing (0, 1)", "1 atk", 1},
    {"TeeterStrike_LeftByB_SideFlag0", kBoth, {.x = 4.5, .z = -0.5, .letter = 'b'}, kOnTheEdge, 33,
     "state 14 frame 0/21 hit 12 fwd 1 start (4.5, -0.5) dest (4.5, -0.5) facing (0, 1)", "1 atk", 0},
    {"TeeterStrike_AheadFromASideCell_DoesNothingAndStartsNoWalk", kBoth,
     {.x = 4.5, .z = 1.5, .fx = 0, .fz = -1}, kOnTheEdge, 34,
     "state 0 frame 0/11 hit -1 fwd 1 start (4.5, 1.5) dest (4.5, 1.5) facing (0, -1)", "", 5},
    {"TeeterStrike_OutOfReach_DoesNothing", kBoth, {.x = 2.5, .fx = 1, .fz = 0}, kOnTheEdge, 34,
     "state 0 frame 0/11 hit -1 fwd 1 start (2.5, 0.5) dest (2.5, 0.5) facing (1, 0)", "", 5},
    {"TeeterStrike_WhileWalking_DoesNothing", kBoth,
     {.state = kWalking, .x = 3.5, .fx = 1, .fz = 0, .frame = 3, .destination = {{4.5, 0.5}}}, kOnTheEdge, 34,
     "state 11 frame 3/11 hit -1 fwd 1 start (3.5, 0.5) dest (4.5, 0.5) facing (1, 0)", "", 5},
    // 4: the arena music after the meeting.
    {"AfterTheMeeting_TheFirstActionRestartsTheArenaMusic", kGame, {}, {.z = 2.5}, kActForward,
     "state 11 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "arena", -1, true, true,
     true, 0},
    {"SelfRunning_NoActionTouchesTheMusic", kSelf, {}, {.z = 2.5}, kActForward,
     "state 11 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "", -1, true, true, true,
     1},
    {"WithSoundOff_TheMusicMarkStays", kGame, {}, {.z = 2.5}, kActForward,
     "state 11 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)", "", -1, true, false, true,
     1},
    // 5: strikes.
    {"StrikeInTheOpponentsColumn_IsStraightAhead", kBoth, {}, {.z = 1.5, .fz = -1}, kActStrike,
     "state 2 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeWithLeft_IsTheLeftStrike", kBoth, {}, {.z = 1.5, .fz = -1}, kActStrike | kActLeft,
     "state 1 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeWithRight_IsTheRightStrike", kBoth, {}, {.x = 2.5, .z = 0.5, .fz = -1}, kActStrike | kActRight,
     "state 3 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeOffTheOpponentsRowAndColumn_IsDiagonal", kBoth, {}, {.x = 1.5, .z = 1.5}, kActStrike | kActLeft,
     "state 4 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    // Aligned means less than 0.5 apart on x or on z.
    {"StrikeAtAnOpponent0Point4OffItsColumn_IsStraightAhead", kBoth, {}, {.x = 0.9, .z = 1.5}, kActStrike,
     "state 2 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeAtAnOpponent0Point6OffItsColumn_IsDiagonal", kBoth, {}, {.x = 1.1, .z = 1.5}, kActStrike,
     "state 4 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeAtAnOpponent0Point6OffItsRow_IsDiagonal", kBoth, {}, {.x = 1.5, .z = 1.1}, kActStrike,
     "state 4 frame 0/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeAndJump_IsAJumpStrike", kBoth, {}, {.z = 1.5}, kActStrike | kActJump,
     "state 9 frame 0/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk, 1 atk"},
    {"StrikeJumpAndForward_StretchesTheJumpStrike2Point2Ahead", kBoth, {}, {.x = 3.5}, 50,
     "state 9 frame 0/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "1 atk, 1 atk"},
    {"StrikeEarlyInAJump_TurnsItIntoAJumpStrike", kBoth, {.state = kJumping, .frame = 1}, {.z = 2.5}, kActStrike,
     "state 9 frame 1/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeAtJumpFrame2_DoesNothing", kBoth, {.state = kJumping, .frame = 2}, {.z = 2.5}, kActStrike,
     "state 8 frame 2/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    {"StrikeInAJumpComingDown_DoesNothing", kBoth, {.state = kJumping, .frame = 1, .forward = 0}, {.z = 2.5},
     kActStrike, "state 8 frame 1/6 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    {"StrikeDuringAStrikeAtFrame1_GameKeepsIt", kGame, {.state = kStrikeAhead, .frame = 1}, {.z = 2.5}, kActStrike,
     "state 2 frame 1/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    {"StrikeDuringAStrikeAtFrame1_SelfRunningReversesIt", kSelf, {.state = kStrikeAhead, .frame = 1}, {.z = 2.5},
     kActStrike, "state 2 frame 1/11 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)", "1 atk"},
    {"StrikeDuringAStrikeAtFrame2_BothKeepIt", kBoth, {.state = kStrikeDiagonal, .frame = 2}, {.z = 2.5},
     kActStrike, "state 4 frame 2/11 hit 6 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    // 6: jumps.
    {"Jump_StartsInPlace", kBoth, {}, {.z = 2.5}, kActJump,
     "state 8 frame 0/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    {"JumpWithLeft_IsStretched2Point2ToTheLeftAtOnce", kBoth, {}, {.z = 2.5}, kActJump | kActLeft,
     "state 8 frame 0/6 hit -1 fwd 1 start (0.5, 0.5) dest (2.5, 0.5) facing (0, 1)"},
    // 7: guard and leaps.
    {"Guard_Blocks", kBoth, {}, {.z = 2.5}, kActGuard,
     "state 6 frame 0/7 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    {"GuardAndForward_Leaps2Point2Snapped", kBoth, {}, {.x = 3.5}, kActGuard | kActForward,
     "state 10 frame 0/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)", "1 atk"},
    {"GuardAndLeftTowardTheEdge_LeapsOffThePlatform", kBoth, {.x = 3.5}, {.x = -2.5}, kActGuard | kActLeft,
     "state 10 frame 0/18 hit 10 fwd 1 start (3.5, 0.5) dest (5.5, 0.5) facing (0, 1)", "1 atk"},
    {"GuardAndBackTowardAWall_IsRefusedAndTurnsTheFighter", kBoth, {.z = -4.5}, {.z = 2.5}, kActGuard | kActBack,
     "state 21 frame 0/11 hit 10 fwd 1 start (0.5, -4.5) dest (0.5, -4.5) facing (0, -1)", "1 atk"},
    {"GuardWhileWalking_DoesNothing", kBoth, {.state = kWalking, .frame = 3, .destination = {{0.5, 1.5}}},
     {.z = 3.5}, kActGuard | kActForward,
     "state 11 frame 3/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)"},
    // 8: directions.
    {"Forward_WalksOneCellAhead", kBoth, {}, {.z = 3.5}, kActForward,
     "state 11 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)"},
    {"Back_WalksBackwardsFromFrame10", kBoth, {}, {.z = 3.5}, kActBack,
     "state 11 frame 10/11 hit -1 fwd 0 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)"},
    {"Left_StepsToTheLeft", kBoth, {}, {.z = 3.5}, kActLeft,
     "state 12 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (1.5, 0.5) facing (0, 1)"},
    {"Right_StepsToTheRightFromFrame10Backwards", kBoth, {}, {.z = 3.5}, kActRight,
     "state 12 frame 10/11 hit -1 fwd 0 start (0.5, 0.5) dest (-0.5, 0.5) facing (0, 1)"},
    {"ForwardAndBack_ForwardWins", kBoth, {}, {.z = 3.5}, kActForward | kActBack,
     "state 11 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 1.5) facing (0, 1)"},
    {"LeftAndRight_LeftWins", kBoth, {}, {.z = 3.5}, kActLeft | kActRight,
     "state 12 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (1.5, 0.5) facing (0, 1)"},
    {"WalkTowardX5Point5_IsAccepted", kBoth, {.x = 4.5, .fx = 1, .fz = 0}, {.x = 1.5}, kActForward,
     "state 11 frame 0/11 hit -1 fwd 1 start (4.5, 0.5) dest (5.5, 0.5) facing (1, 0)"},
    {"StepTowardZ5Point5_IsRefusedAndTurnsTowardTheWall", kBoth, {.z = 4.5, .fx = 1, .fz = 0}, {.x = -1.5},
     kActRight, "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 4.5) dest (0.5, 4.5) facing (0, 1)"},
    {"BackIntoAWall_IsRefusedFromFrame0Forward", kBoth, {.z = -4.5}, {.z = 1.5}, kActBack,
     "state 21 frame 0/11 hit -1 fwd 1 start (0.5, -4.5) dest (0.5, -4.5) facing (0, -1)"},
    {"DirectionEarlyInAJump_StretchesIt", kBoth, {.state = kJumping, .frame = 2}, {.x = 3.5}, kActForward,
     "state 8 frame 2/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)"},
    {"DirectionAtJumpFrame4_DoesNothing", kBoth, {.state = kJumping, .frame = 4}, {.x = 3.5}, kActForward,
     "state 8 frame 4/6 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)"},
    {"StretchedJumpIntoAWall_IsRefused", kBoth, {.state = kJumping, .z = 4.5, .frame = 1}, {.x = 3.5}, kActForward,
     "state 21 frame 0/11 hit -1 fwd 1 start (0.5, 4.5) dest (0.5, 4.5) facing (0, 1)"},
    {"RightInAJumpStrikeUnderWay_TurnsItIntoALeap", kBoth,
     {.state = kJumpStrike, .frame = 3, .destination = {{0.5, 2.5}}}, {.x = 3.5}, kActRight,
     "state 10 frame 3/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)"},
    {"LeftInAJumpStrikeUnderWay_DoesNothing", kBoth,
     {.state = kJumpStrike, .frame = 3, .destination = {{0.5, 2.5}}}, {.x = 3.5}, kActLeft,
     "state 9 frame 3/18 hit 10 fwd 1 start (0.5, 0.5) dest (0.5, 2.5) facing (0, 1)"},
    {"AnyMaskWhileHit_DoesNothing", kBoth, {.state = kHit, .frame = 3, .destination = {{0.5, -0.5}}}, {.z = 1.5}, 127,
     "state 7 frame 3/14 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, -0.5) facing (0, 1)"},
};

// Lets GoogleTest name a failing row by its name rather than dumping the struct's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Joins the fight fixture, which provides use_rules and the event recorder, with the row
// parameter.
struct ApplyActionsTable : FightTest, ::testing::WithParamInterface<Row> {};

// Each generated test runs the row once per build and checks the fighter afterwards, the events
// and, when asked, the side flag and the music mark.
TEST_P(ApplyActionsTable, StartsTheMoveTheRulesGive) {
  const Row& row = GetParam();
  // A kBoth row runs under every build testing::RulesFor lists for it, so one row can show that
  // the builds agree or where they part.
  for (const auto& [build, rules] : testing::RulesFor(row.build)) {
    // Labels any failure with the build it happened under, since one test covers several builds.
    SCOPED_TRACE(build);
    // The fixture is set up again for each pass, so a pass starts from what SetUp establishes and
    // not from the previous build's fighters, events and music mark.
    SetUp();
    use_rules(*rules);
    game.rich_memory = row.rich;
    game.sound_on = row.sound;
    fight.music_stopped = row.music_stopped;
    testing::set_up(fight.a, row.self);
    testing::set_up(fight.b, row.other);
    // This is set after set_up, so the row's Setup cannot overwrite the marker value 5.
    fight.b.side_flag = 5;
    // Every row uses a mask that is not 0, as ApplyActions requires.
    ApplyActions(row.mask, fight.a, fight.b);
    EXPECT_EQ(describe(fight.a), row.expect);
    // Events come out in call order as the recorder writes them. For example, a standing strike
    // with jump gives "1 atk, 1 atk", one effect from Strike and one from the jump strike it turns
    // into.
    EXPECT_EQ(recorder.text(), row.events);
    // A negative value in the row means the opponent's side flag is not checked.
    if (row.other_side >= 0) {
      EXPECT_EQ(fight.b.side_flag, row.other_side);
    }
    // A negative value means the music mark is not checked. Otherwise 1 must leave it set and 0
    // must leave it cleared.
    if (row.music_after >= 0) {
      EXPECT_EQ(fight.music_stopped, row.music_after == 1);
    }
  }
}

// Each generated test is named after its row, so row names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ApplyActionsTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The cell centre and the edge rules that every move's destination goes through.
TEST(GridHelpers, SnapAndTheFieldTestFollowTheCellsAndTheEdges) {
  struct Case {
    double v, snapped;
  };
  // Zero counts as negative: Snap(0.0) truncates to 0 and takes whole - 0.5 = -0.5. Snap(-0.3)
  // truncates to -0 and also lands on -0.5. Values beyond the field, such as 5.2 and -6.7, still
  // snap to 5.5 and -6.5.
  for (const Case& c : {Case{0.0, -0.5}, Case{-0.3, -0.5}, Case{0.3, 0.5}, Case{2.7, 2.5}, Case{-2.7, -2.5},
                        Case{5.2, 5.5}, Case{-6.7, -6.5}})
    EXPECT_EQ(Snap(c.v), c.snapped) << c.v;
  // The limits are inclusive: 5.0 on both axes is still on the platform and not behind a wall.
  EXPECT_EQ(FieldTest(5.0, 5.0), 0);
  // x is tested first, so a point off the platform and behind a wall at once reports -1.
  EXPECT_EQ(FieldTest(5.5, 5.5), -1) << "off the platform wins over the wall";
  EXPECT_EQ(FieldTest(-5.5, 0.5), -1);
  // Only z is out of range here, so the point is behind a wall and FieldTest returns 1.
  EXPECT_EQ(FieldTest(0.5, -5.5), 1);
}

}  // namespace fighter_test
}  // namespace dravik
