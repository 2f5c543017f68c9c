// The window frontend: shows the machine's picture, turns host keys and mouse into device input, and
// is pumped on the program's thread at entry points.
#pragma once

#include <memory>

#include "platform/dos/headless.h"

namespace pc {

class Machine;

// Opens the window (SDL2); throws std::runtime_error when no display can be opened.
std::unique_ptr<Frontend> make_window_frontend(Machine& m);

}  // namespace pc
