// The tank game's program-wide state that several of its modules share: start-up switches, the
// handler flag, the sound switch, demo mode and the two game cameras.
#pragma once

#include <cstdint>

struct OvCamera;

namespace farsel {

// 1 when the program was started with exactly one argument: the keyboard handler then also passes
// every interrupt on to the handler it replaced.
extern int chain_keyboard;
// 1 while the keyboard and tick handlers are hooked.
extern int handlers_installed;
// 1: sound effects are played. Starts at 1; the configuration file and the player change it.
extern int sound_on;
// 1 while the game plays itself.
extern int demo_mode;
// The multiplayer game type, 0 in the one-player game, and its option bits.
extern int net_game_type;
extern uint8_t game_flags, game_flags2;
// The status strip's camera (screen rows 0-81) and the 3D view's (rows 82-399).
extern OvCamera* TopCamera;
extern OvCamera* BottomCamera;

}  // namespace farsel
