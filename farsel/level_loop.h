// The level loop: the game from loading its files to Game Over.
#pragma once

namespace farsel {

// Runs levels until the player quits or loses the last tank.
void level_loop();

}  // namespace farsel
