// The level loop: the game from loading its files to Game Over, the per-level object pools, the flag
// count, the level banner and the zooming titles.
#pragma once

#include <array>

namespace farsel {

// The status strip's level-dependent value (4 - level / 16), its four per-level counters and its damage
// display value, which the level loop sets and clears.
extern int status_level_value;
extern std::array<int, 4> status_level_counters;
extern int status_damage_display;
// 1 once some round of the game was won (the high-score hook is called only then).
extern int level_won;

// Runs levels until the player quits or loses the last tank.
void level_loop();
// The pools and the arena of the current level.
void setup_level_objects();
// Sets flag_count for the level and game type.
void count_flags();
// The level's title animation, ending with the banner sound.
void level_banner();
void game_over();
// A title zooming in while it turns, then held for 15 ticks.
void big_text(const char* text, float step);
// Frees every projectile slot.
void clear_projectiles();
// Called at the end of a game that reached a new level with a score; does nothing.
void high_score_hook(int score, int level);

// ---- Defined with the play loop and the weapons ----------------------------------------------------------

// Plays the current level: 1 the level goes on, 0 it was won (level already raised), -1 the game ends.
int play_level();
// Adds a hint's heavy weapons to weapon_mask; 1 when all nine weapon bits are set.
int unlock_weapons(int hint);

}  // namespace farsel
