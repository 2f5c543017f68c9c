// Test doubles linked into the tank game's test binaries: the sound rows played, and a mouse driver
// call that reaches the virtual PC's mouse driver (int 33h) in place of the game's empty one.
#pragma once

#include <vector>

namespace farsel::testing {

// The rows play_sound was asked for, oldest first.
std::vector<int>& played_rows();

}  // namespace farsel::testing
