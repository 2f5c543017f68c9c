// The self-running build's fight: the computer plays both sides until a victory move ends, the time runs
// out or a key is pressed. The fight itself (actions, combat, animation) is the library's; what it needs
// of the program it reaches through a table of routines.
#pragma once

#include <cstdint>

#include "dravik/fighter.h"

namespace dravik {

// The program's routines a demo fight calls. The placement and camera routines may be left empty (nothing
// is drawn); an empty clock or key test is the run time's `clock` or `kbhit`.
struct DemoFightRoutines {
  // Turns a standing fighter toward the other, at most a step a frame.
  void (*face_opponent)(Fighter& self, const Fighter& other) = nullptr;
  // Sets the fighter's model where the fighter stands, facing its way.
  void (*place_fighter)(const Fighter& f) = nullptr;
  // The automatic camera.
  void (*auto_camera)() = nullptr;
  // Draws the frame.
  void (*render_frame)() = nullptr;
  // Plays a voice to its end or until a key, which it reads.
  int (*play_voice)(const char* name) = nullptr;
  // Hundredths of a second since the program started.
  long (*clock)() = nullptr;
  // Nonzero when a key waits (it is left unread).
  int (*key_waiting)() = nullptr;
};

// How long a demo fight lasts at most, in hundredths of a second.
inline constexpr long kDemoFightTime = 4700;
// What a fight without a winner returns.
inline constexpr int32_t kFightWithoutWinner = 0x2F;

// One fight of fighter B (letter `first`, player 1) against fighter A (letter `second`, player 2), both
// steered by the computer opponent, from the fighters as they stand. "hajime.8" plays first when sound is
// on. Returns kFightWithoutWinner.
int32_t PlayDemoFight(char first, char second, const DemoFightRoutines& routines);

}  // namespace dravik
