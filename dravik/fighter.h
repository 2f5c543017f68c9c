// The two sides of a fight: the fighter record, the fight record around both (points, round end, music
// mark, rules, and the table of routines through which effects, points, music and the loading sign reach
// the program), the grid helpers shared by the state machine, the animation and the combat, and the state
// machine that turns a frame's action mask into a move.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "dravik/keys.h"
#include "dravik/rules.h"

struct OvClump;

namespace dravik {

// What a fighter does; the move group each plays is in dravik/moves.h.
enum FighterState : int32_t {
  kStanding = 0,
  kStrikeLeft = 1,
  kStrikeAhead = 2,
  kStrikeRight = 3,
  kStrikeDiagonal = 4,
  kBlocking = 6,
  kHit = 7,
  kJumping = 8,
  kJumpStrike = 9,
  kLeaping = 10,
  kWalking = 11,
  kSideStepping = 12,
  kFinishingStrike = 13,
  kTeeterStrike = 14,
  kKnockedDownByA = 15,
  kKnockedDownByB = 16,
  kKnockedDownByH = 17,
  kKnockedDownByS = 18,
  kLying = 19,
  kFalling = 20,
  kBumping = 21,
  kRecoiling = 22,
  kTeetering = 23,
  kDazed = 24,
  kBeaten = 25,
  kVictory = 26,
};

inline constexpr int32_t kLyingFrames = 3000;

// One side of a fight. Positions are on the field's grid of unit cells, -5..5 on x and z; a standing
// fighter is on a cell centre.
struct Fighter {
  char opponent_letter = 0;
  char letter = 0;  // 'a', 's', 'b' or 'h'
  Fighter* opponent = nullptr;
  int32_t frame = 0;
  int32_t forward = 1;  // 1: the move's frames count up; 0: down
  int32_t state = kStanding;
  int32_t hit_frame = -1;  // where the move's blow lands; -1 without one
  int32_t frame_count = 11;
  double start_x = 0, start_z = 0;              // the cell the move started on
  double destination_x = 0, destination_z = 0;  // the cell it ends on
  double x = 0, y = 0, z = 0;                   // where the fighter is; y lowers while falling
  float facing_x = 0, facing_y = 0, facing_z = 1;  // unit, in the x-z plane
  int32_t loop_counter = 0;  // loops of the teetering and dazed moves
  int32_t blows_taken = 0;
  int32_t player = 1;  // 1 or 2
  int32_t body_tag = 0;
  OvClump* body_part = nullptr;
  int32_t head_tag = 0;  // the self-running build leaves the head unset
  OvClump* head_part = nullptr;
  OvClump* model = nullptr;
  int32_t side_flag = 0;  // how far a teetering fighter struck by a strike is thrown
};

// What the fight hands to the program. Any routine may be left empty.
struct FightHooks {
  // A fighter's effect by its name: "atk", "clnk", "fall", "kill", "thud", "uhh" or "gm1".
  std::function<void(const Fighter&, std::string_view)> effect;
  // Player 1 or 2 has just scored its point-th point (the star to paint).
  std::function<void(int32_t player, int32_t point)> point;
  // The meeting: end the arena music and play the meeting song.
  std::function<void()> meeting_music;
  // The first action after the meeting: the arena music again.
  std::function<void()> arena_music;
  // Flips the loading sign while move files load.
  std::function<void()> loading_sign;
};

struct FightRecord {
  Fighter a, b;                       // player one's side and the other
  std::array<int32_t, 2> points{};    // player one's, player two's
  bool round_over = false;            // a victory move ended
  bool music_stopped = false;         // by the meeting, until the next action
  const FightRules* rules = &kFightingGameRules;
  FightHooks hooks;
};

extern FightRecord fight;

// A fresh fight record: fighting-game rules, no routines.
void ResetFightRecord();

// ---- Grid helpers shared by the state machine, the animation and the combat ----

// The centre of the unit cell that holds v.
double Snap(double v);
// -1 when x is off the platform (outside -5..5), else 1 when z is behind a wall, else 0.
int FieldTest(double x, double z);
// Both differences strictly inside (-w, w).
inline bool Within(double dx, double dz, double w) { return dx < w && dx > -w && dz < w && dz > -w; }
// The fighter turns toward its destination (when `turn`), which becomes its start, and bumps in place.
void RefuseMove(Fighter& f, bool turn = true);
// Sets the facing to (x, z) made unit; a zero vector leaves the facing as it was.
void SetFacing(Fighter& f, double x, double z);
// A new move from frame 0 played forward.
void StartMove(Fighter& f, int32_t state, int32_t frame_count, int32_t hit_frame);
// Over the edge: the fighter falls backwards from where it stands.
void FallFromEdge(Fighter& f);
// The fighter stands on (x, z) at height y at the start of a round, facing +z.
void PutOnStartCell(Fighter& f, double x, double y, double z);

// A fighter's effect; RichEffect only with rich memory.
void Effect(const Fighter& f, std::string_view name);
void RichEffect(const Fighter& f, std::string_view name);
// The fighter's side scores, or its opponent's.
void Scores(const Fighter& f);
void OpponentScores(const Fighter& f);

// ---- The state machine ----

// Starts the move the mask asks for, if any: called only with a mask that is not 0.
void ApplyActions(uint32_t mask, Fighter& self, Fighter& other);

}  // namespace dravik
