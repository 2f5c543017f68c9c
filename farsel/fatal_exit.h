// The game's fatal exit: what every unrecoverable error ends in. The game's own shuts graphics and sound
// down first; the message then goes to the console and the program ends with exit code 1.
#pragma once

namespace farsel {

// Ends the program with `message` (printed as it stands) and exit code 1. Never returns.
[[noreturn]] void fatal_exit(const char* message);

}  // namespace farsel
