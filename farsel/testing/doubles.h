// Test doubles linked into the tank game's test binaries: the sound rows played, and a mouse driver
// call that reaches the virtual PC's mouse driver (int 33h) in place of the game's empty one, and a fatal
// exit that keeps each message before it ends the program as the game's does.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace farsel::testing {

// The rows play_sound was asked for, oldest first.
std::vector<int>& played_rows();
// The messages fatal_exit was called with, oldest first.
std::vector<std::string>& fatal_messages();
// How often the sound files were loaded.
int& sound_loads();
// The rows play_sound_now was asked for, oldest first, and a hook it calls with each row.
std::vector<int>& played_now_rows();
std::function<void(int)>& on_play_sound_now();
// The play loop: each call takes the next scripted result (-1 once none is left); a result of 0 raises
// the level as a won level does. The hook runs first, at each call.
std::deque<int>& play_level_results();
std::function<void()>& on_play_level();
int& play_level_calls();
// The hints unlock_weapons was asked for, oldest first; it answers 1 (all weapons there) for the hints
// in completing_hints.
std::vector<int>& unlocked_hints();
std::set<int>& completing_hints();
// Set: the sound driver cannot be installed.
bool& sound_driver_fails();

}  // namespace farsel::testing
