// The game's fatal exit: what every unrecoverable error ends in. Once the scene exists it shuts graphics,
// sound and the handlers down first; the message then goes to the console and the program ends with
// exit code 1.
#pragma once

namespace farsel {

// What the fatal exit releases before its message: shutdown_game from the moment start-up builds the
// scene (the level-file reader alone, as the data generator runs it, has nothing to release).
extern void (*fatal_release)();

// Ends the program with `message` (printed as it stands) and exit code 1. Never returns.
[[noreturn]] void fatal_exit(const char* message);

}  // namespace farsel
