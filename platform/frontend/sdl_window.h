// The window frontend: shows the machine's picture, turns host keys and mouse into device input, and
// is pumped on the program's thread at entry points; the window itself lives on a thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dos/headless.h"

namespace pc {

class Machine;

// Opens the window (SDL2); throws std::runtime_error when no display can be opened.
std::unique_ptr<Frontend> make_window_frontend(Machine& m);

// For a test that drives a window through the display server, from any thread: where the window is on the
// desktop and its size (the window takes a new mode's size once it draws the mode's first picture), and how
// many host events of an SDL event type it has taken in (given to the devices at the program's next pump).
// All 0 for any other frontend.
struct WindowArea {
  int x = 0, y = 0, w = 0, h = 0;
};
WindowArea window_area(const Frontend& window);
uint64_t window_events_taken(const Frontend& window, uint32_t sdl_event_type);
// How many times the window's thread, asleep with nothing to do, was woken by the display's connection (X11):
// host events reach it as they come, not at its next look.
uint64_t window_display_wakes(const Frontend& window);
// The place on the picture (in its pixels; one past an edge for a pointer gone past it) the window last told
// the program's pointer to go to, if any.
std::optional<std::array<int, 2>> window_pointer_told(const Frontend& window);

}  // namespace pc
