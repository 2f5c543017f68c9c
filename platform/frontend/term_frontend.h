// Frontends that take their keys from standard input: the terminal frontend (console text on standard
// output, keys from a raw terminal, real-time pace) and the headless frontend fed by a pipe.
#pragma once

#include <memory>

#include "platform/dos/headless.h"

namespace pc {

class Machine;

// The terminal frontend: puts a terminal on standard input into raw mode (restored on every way out,
// signals included) and turns what arrives into keys; Ctrl+C ends the run as closing the window does.
// With a script standard input is not read: the script's keys are the only ones.
std::unique_ptr<Frontend> make_terminal_frontend(Machine& m);

// The headless frontend; with `keys_from_stdin`, standard input (a pipe or a file) is typed as keys
// whenever the program waits for one, and its end is named when the run then stalls.
std::unique_ptr<Frontend> make_headless_frontend(Machine& m, bool keys_from_stdin);

}  // namespace pc
