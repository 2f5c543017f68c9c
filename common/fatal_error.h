// The flight game's two ways of stopping on an error, which its shared helpers use as well: a message on the
// console after the display is shut down, one key, exit code 1.
#pragma once

namespace common {

// Formats the message into a 256-byte buffer (longer messages are cut), runs the shutdown hook when one is
// set (the game's display), prints "\n\n" and the message, waits for one key and exits with code 1.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// fatal_error("\n\nassertion failed : %s : %d : %s\n", file, line, expression). `value` is not printed.
[[noreturn]] void assert_failed(int value, const char* expression, const char* file, int line);

// What fatal_error runs before it prints: the game sets its display shutdown here once the display is up
// and clears it (nullptr) when the display is down. fatal_error clears it before calling it.
using FatalShutdown = void (*)();
void set_fatal_shutdown(FatalShutdown fn);

}  // namespace common
