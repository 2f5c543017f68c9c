// Test support: the XInput2 selections of the X connection an SDL window is on, as that connection sees
// them. Xlib's own headers stay in xi_selections.cpp (they define macros such as None, Bool and Status);
// windows are named by their X ids.
#pragma once

#include <initializer_list>

struct SDL_Window;

namespace pc::testing {

// The XInput2 events and devices the tests name.
enum class XiEvent { Motion, RawMotion, BarrierLeave };
enum class XiDevice { All, AllMasters };

class XiSelections {
 public:
  // The connection `window` is on, when it is on X11 and XInput2 is there.
  explicit XiSelections(SDL_Window* window);

  bool ok() const { return display_ != nullptr; }

  // The SDL window's own X window, and the root window of its screen.
  unsigned long window() const { return window_; }
  unsigned long root() const { return root_; }

  // Whether the connection has selected `event` on `window` for `device`.
  bool has(unsigned long window, XiDevice device, XiEvent event) const;
  // Adds `events` to what the connection has selected on `window` for `device`; the server has them on return.
  void add(unsigned long window, XiDevice device, std::initializer_list<XiEvent> events) const;
  // How many bytes the server tells of that selection's mask (0: none).
  int mask_length(unsigned long window, XiDevice device) const;
  // The bytes a mask holding `event` needs at least.
  static int bytes_for(XiEvent event);

 private:
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0, root_ = 0;
};

}  // namespace pc::testing
