// Test doubles linked into the tank game's test binaries: the sound rows played, and a mouse driver
// call that reaches the virtual PC's mouse driver (int 33h) in place of the game's empty one, and a fatal
// exit that keeps each message before it ends the program as the game's does.
#pragma once

#include <string>
#include <vector>

namespace farsel::testing {

// The rows play_sound was asked for, oldest first.
std::vector<int>& played_rows();
// The messages fatal_exit was called with, oldest first.
std::vector<std::string>& fatal_messages();
// How often the level loop ran, and the sound files were loaded.
int& level_loop_runs();
int& sound_loads();
// Set: the sound driver cannot be installed.
bool& sound_driver_fails();

}  // namespace farsel::testing
