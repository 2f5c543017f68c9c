// The match's keyboard: every pending key of a frame into the key buffer, then one action mask per player
// from the players' keys, and the hot keys.
#pragma once

#include <cstdint>

namespace dravik {

// Action mask bits, from the keys, the joystick or a computer player.
inline constexpr uint32_t kActLeft = 1, kActForward = 2, kActBack = 4, kActRight = 8, kActJump = 16,
                          kActStrike = 32, kActGuard = 64;

// Reads every pending key (an extended key as its second code), at most 127 a frame: the rest stay
// pending for the next frame. Returns the zero-terminated buffer.
char* PollKeys();
// Both masks from the buffer, which it leaves in lower case, and the hot keys.
void KeysToActions();

}  // namespace dravik
