// The tank game's sound effects, as the rest of the game calls them.
#pragma once

namespace farsel {

// Plays one row of the sound effects list; always returns 0. Defined with the effects list; test
// binaries that do not link it give a double that records the rows.
int play_sound(int row);

}  // namespace farsel
