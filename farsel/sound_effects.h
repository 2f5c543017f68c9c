// The tank game's sound effects, as the rest of the game calls them.
#pragma once

namespace farsel {

// Plays one row of the sound effects list; always returns 0. Defined with the effects list; test
// binaries that do not link it give a double that records the rows.
int play_sound(int row);
// The same, with its own log texts: the level loop and the end-of-level sequences use it.
int play_sound_now(int row);
// Calls play_sound.
int play_sound_forward(int row);
// Reads the 39 effect files into memory (start-up, only when sound was asked for).
void load_sounds();
// Installs the digital driver and sets sound_ready; 0 on success, 1 when it cannot be installed.
int install_sound_driver();

}  // namespace farsel
