// The tank game's shared program-wide state, at its start values.
#include "farsel/game_state.h"

namespace farsel {

int chain_keyboard = 0;
int handlers_installed = 0;
int sound_on = 1;
int demo_mode = 0;
int net_game_type = 0;
uint8_t game_flags = 0, game_flags2 = 0;
OvCamera* TopCamera = nullptr;
OvCamera* BottomCamera = nullptr;

}  // namespace farsel
