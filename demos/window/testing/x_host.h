// Test support: a client of a test's own X server that does to a window what a person and a desktop do. It
// moves the host pointer, presses its buttons and keys (through the X test extension), gives a window the
// keyboard, closes it as a window manager asks a window to close, and reads back what the screen shows.
// Xlib's own headers stay in x_host.cpp (they define macros such as None, Bool and Status); keys are named
// by their keysyms (XK_...), windows by their X ids.
#pragma once

#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/display.h"

namespace suite_testing {

using XWindowId = unsigned long;

class XHost {
 public:
  explicit XHost(const std::string& display);
  ~XHost();
  XHost(const XHost&) = delete;
  XHost& operator=(const XHost&) = delete;

  // The server answers, with its test extension.
  bool ok() const { return dpy_ != nullptr; }

  void move(int x, int y);
  // Moves the host pointer by (dx, dy), as a mouse does: the server takes it a millisecond after the
  // request before it (a mouse reporting at 1000 Hz), so no two of them share a time.
  void move_by(int dx, int dy);
  // Where the host pointer is on the screen.
  std::array<int, 2> pointer();
  void button(bool down, unsigned button = 1);
  // Moves the host pointer `count` times over window `w`, each to the next place along a row of 64 pixels
  // through its middle (after its last, its first again), as fast as the server takes them (a pointer
  // device at a high report rate, a pointer tool): one round trip at the end, none per motion. Where the
  // last motion left the pointer, in `w`'s pixels; nothing when `w` is not there (any more).
  std::optional<std::array<int, 2>> flood_motion(XWindowId w, int count);
  // The key the server's keymap gives `keysym` to, pressed or released; false when the keymap has none.
  bool key(unsigned long keysym, bool down);

  // The viewable top-level window named `title` (any, mapped or not, unless `viewable`); 0 when there is none
  // (yet).
  XWindowId find(const std::string& title, bool viewable = true);
  // The screen's root window: the whole screen, under every other window.
  XWindowId root();
  // Every top-level window there is, mapped or not, named or not.
  std::vector<XWindowId> windows();
  // Destroys `w`, as another program may.
  void destroy(XWindowId w);
  // Waits up to `most` for it; 0 when it never shows.
  XWindowId wait_for(const std::string& title, std::chrono::milliseconds most = std::chrono::seconds(60));
  // The keyboard goes to `w` (there is no window manager to give it).
  void focus(XWindowId w);
  // The keyboard goes to whichever window the pointer is over, as on a desktop whose focus follows the
  // pointer: no window has the focus, and the window under the pointer gets the keys.
  void focus_under_pointer();
  // Asks `w` to close as a window manager does for its close button: WM_DELETE_WINDOW.
  void close(XWindowId w);
  // What the screen shows at (x, y), w x h; empty when it cannot be read.
  pc::Frame read(int x, int y, int w, int h);
  // What window `w` shows, whole; empty when it cannot be read (it is gone).
  pc::Frame read(XWindowId w);

 private:
  pc::Frame read_drawable(unsigned long drawable, int x, int y, int w, int h);

  void* dpy_ = nullptr;  // Display*
};

}  // namespace suite_testing
