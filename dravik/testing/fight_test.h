// Test support for the fight logic: fighters built from a short description, a recorder of what the fight
// hands to the program (effects, points, music), and a fixture that starts each test from a fresh fight
// record with the recorder installed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dravik/fighter.h"
#include "dravik/game_state.h"
#include "dravik/moves.h"
#include "dravik/rules.h"

namespace dravik::testing {

// Which build's rules a table row holds for.
enum Build { kBoth, kGame, kSelf };

struct NamedRules {
  const char* name;
  const FightRules* rules;
};
inline std::vector<NamedRules> RulesFor(Build build) {
  std::vector<NamedRules> out;
  if (build != kSelf) out.push_back({"fighting game", &kFightingGameRules});
  if (build != kGame) out.push_back({"self-running build", &kSelfRunningRules});
  return out;
}

// A fighter in the middle of a move: standing on its cell (x, z) unless a destination is given.
struct Setup {
  int32_t state = kStanding;
  double x = 0.5, z = 0.5;
  double fx = 0, fz = 1;
  int32_t frame = 0;
  int32_t forward = 1;
  std::optional<std::pair<double, double>> destination{};
  std::optional<std::pair<double, double>> start{};  // else the position
  int32_t loop = 0;
  int32_t blows = 0;
  int32_t side = 0;
  char letter = 'a';
  double y = 0;
  std::optional<int32_t> hit{};  // else the state's move's
};

// The frames a state's move runs and the frame its blow lands on.
inline int32_t frames_of(int32_t state) {
  if (state == kLying) return kLyingFrames;
  if (state == kBeaten) return 21;
  if (state == kDazed) return 15;  // the dazed loop; its move runs on to frame 20 once beaten
  for (const MoveGroup& g : kMoves)
    if (g.state == state) return g.frames;
  return 11;
}
inline int32_t hit_of(int32_t state) {
  for (const MoveGroup& g : kMoves)
    if (g.state == state) return g.hitFrame;
  return -1;
}

inline void set_up(Fighter& f, const Setup& s) {
  f.state = s.state;
  f.frame = s.frame;
  f.forward = s.forward;
  f.frame_count = frames_of(s.state);
  f.hit_frame = s.hit.value_or(hit_of(s.state));
  f.x = s.x, f.y = s.y, f.z = s.z;
  f.start_x = s.start ? s.start->first : s.x;
  f.start_z = s.start ? s.start->second : s.z;
  f.destination_x = s.destination ? s.destination->first : f.start_x;
  f.destination_z = s.destination ? s.destination->second : f.start_z;
  f.facing_x = float(s.fx), f.facing_y = 0, f.facing_z = float(s.fz);
  f.loop_counter = s.loop;
  f.blows_taken = s.blows;
  f.side_flag = s.side;
  f.letter = s.letter;
}

// What the fight handed to the program, in order: "1 atk" (player 1's effect), "point 2:1" (player 2's
// first point), "meeting", "arena".
struct Recorder {
  std::vector<std::string> events;
  void install() {
    fight.hooks.effect = [this](const Fighter& f, std::string_view name) {
      events.push_back(std::to_string(f.player) + " " + std::string(name));
    };
    fight.hooks.point = [this](int32_t player, int32_t point) {
      events.push_back("point " + std::to_string(player) + ":" + std::to_string(point));
    };
    fight.hooks.meeting_music = [this] { events.push_back("meeting"); };
    fight.hooks.arena_music = [this] { events.push_back("arena"); };
  }
  std::string text() const {
    std::string out;
    for (const std::string& e : events) out += (out.empty() ? "" : ", ") + e;
    return out;
  }
};

// A's letter 'a' and B's 'b', players 1 and 2, each the other's opponent.
struct FightTest : ::testing::Test {
  Recorder recorder;
  void SetUp() override {
    ResetProgramState();
    ResetFightRecord();
    recorder.events.clear();
    recorder.install();
    fight.a.player = 1, fight.b.player = 2;
    fight.a.opponent = &fight.b, fight.b.opponent = &fight.a;
  }
  void TearDown() override {
    ResetFightRecord();
    ResetProgramState();
  }
  static void use_rules(const FightRules& r) { fight.rules = &r; }
};

// The parts of a fighter a table row states: "state 11 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest
// (0.5, 1.5) facing (0, 1)", with a failure message that shows every part at once.
inline std::string describe(const Fighter& f) {
  std::ostringstream o;
  auto r = [](double v) { return std::round(v * 1e4) / 1e4 + 0.0; };
  o << "state " << f.state << " frame " << f.frame << "/" << f.frame_count << " hit " << f.hit_frame << " fwd "
    << f.forward << " start (" << r(f.start_x) << ", " << r(f.start_z) << ") dest (" << r(f.destination_x) << ", "
    << r(f.destination_z) << ") facing (" << r(f.facing_x) << ", " << r(f.facing_z) << ")";
  return o.str();
}

}  // namespace dravik::testing
