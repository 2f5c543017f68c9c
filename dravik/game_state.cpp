/*
 * Holds the one program-wide state and restores its defaults.
 */
#include "dravik/game_state.h"

namespace dravik {

ProgramState game;

void ResetProgramState() { game = ProgramState{}; }

}  // namespace dravik
