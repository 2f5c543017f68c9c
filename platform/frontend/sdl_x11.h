// What the window needs of X11 itself, kept apart from the rest of the frontend (Xlib's headers define
// macros such as None and Bool): the display's connection to wait on, and its I/O errors.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "platform/frontend/fault_guard.h"

struct SDL_Window;
struct SDL_SysWMmsg;

namespace pc {

// The file descriptor of the X connection `window` is on; -1 when it is not on X11.
int x11_connection_fd(SDL_Window* window);

// Takes Xlib's I/O errors (a display gone: Xlib ends the process when its handler returns) for the window:
// `lost` is called on the thread whose read or write met the error, and returns only when that thread is
// not a window's own; the handler that was there before then takes it. Called before SDL opens its display
// (Xlib's handlers are the process's, whichever display meets the error), and again once SDL has opened it
// and once the window is made (in place of whatever SDL set meanwhile).
void take_x11_io_errors(void (*lost)());
// Puts back the handler that was there before, unless another has been set since.
void give_back_x11_io_errors();

// Takes Xlib's protocol errors (a request on a window gone, say one a tool destroyed: Xlib's own handler ends
// the process) for the window: `failed` is called with the error's text on the thread whose request met it
// and returns true when that thread is a window's own, which then goes on; the handler that was there before
// takes the others. Called with take_x11_io_errors, and given back with it.
void take_x11_errors(bool (*failed)(const char* what));

// While it lives, a fault (SIGSEGV, SIGBUS) on the calling thread whose X connection, that of `window`, has
// failed calls `lost`, which does not return: the GL library talks to the display past Xlib, and reads a
// reply a connection gone never gave (a null pointer) while it makes the renderer, where Xlib's I/O error
// has not yet been met. Any other fault, and a signal sent rather than met, goes where it would have gone
// (ThreadFaultGuard). On a display other than X11 it does nothing. The program's own thread waits while the
// window opens, so the process's fault handler is changed only then.
class X11FaultGuard {
 public:
  X11FaultGuard(SDL_Window* window, void (*lost)());
  ~X11FaultGuard();
  X11FaultGuard(const X11FaultGuard&) = delete;
  X11FaultGuard& operator=(const X11FaultGuard&) = delete;

 private:
  std::optional<ThreadFaultGuard> guard_;  // on X11 only
};

// The host pointer over the window, on X11, told one motion at a time. The display sends the first motion
// after each look at where the pointer is (a motion hint), not every motion, and none of the motion SDL
// would otherwise take a second time (XInput2's motion on the window, raw motion on the root window), so a
// flood of pointer motion costs the window's thread a look a round rather than two events a motion, however
// far behind a loaded host leaves it. Where the pointer went between two looks is told by the second look;
// a button's press or release is told at its own place. Off (on() false) on a display other than X11.
class X11Pointer {
 public:
  using Place = std::array<int, 2>;  // in the window's own pixels

  X11Pointer() = default;

  // Asks the display for the pointer's motion over `window` as above: from the moment it is made, and again
  // on the window SDL may make anew for its renderer (taking it twice takes nothing more).
  void take(SDL_Window* window);

  bool on() const { return display_ != nullptr; }

  // Where the pointer is, if on the window's screen; the display then tells of the next motion.
  std::optional<Place> look();

  // The grabbed pointer moves the PC's mouse by SDL's relative motion, which it takes from the display's
  // raw motion: asked for only while the pointer is grabbed, for the devices SDL asked it for (its master
  // devices: asked for the slave devices too, each motion would come twice, once from each).
  void raw_motion(bool on);

  // What a display event SDL passed on tells of the pointer over the window: that it moved (look again), or
  // the place of a button's press or release.
  struct News {
    bool moved = false;
    std::optional<Place> button_at;
  };
  News news(const SDL_SysWMmsg& msg) const;

 private:
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  std::vector<int> raw_devices_;  // the devices whose raw motion SDL selected on the root window
};

}  // namespace pc
