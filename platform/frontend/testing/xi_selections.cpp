// XInput2 is SDL's, as the window's is: looked up in the libraries SDL loaded, never linked.
#include "platform/frontend/testing/xi_selections.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/XInput2.h>

#include <vector>

#include "platform/core/host_library.h"

namespace pc::testing {

namespace {

// A function-local static, so the library is opened on the first call and shared by every later
// lookup.
HostLibrary& xi() {
  static HostLibrary library("libXi.so.6");
  return library;
}

HostLibrary& x11() {
  static HostLibrary library("libX11.so.6");
  return library;
}

// Gives the XInput2 event number, which is also the bit index inside a selection mask.
int bit(XiEvent event) {
  switch (event) {
    case XiEvent::Motion: return XI_Motion;
    case XiEvent::RawMotion: return XI_RawMotion;
    case XiEvent::BarrierLeave: return XI_BarrierLeave;
  }
  return 0;
}

// Any value other than All maps to XIAllMasterDevices.
int id(XiDevice device) { return device == XiDevice::All ? XIAllDevices : XIAllMasterDevices; }

// What `display` has selected on `window` for `device`: its mask, empty when there is none.
std::vector<unsigned char> selection(Display* display, Window window, int device) {
  // Looked up once per process; the constructor leaves display_ null unless these names resolve,
  // so callers check ok() first.
  static auto* selected = xi().function<XIEventMask*(Display*, Window, int*)>("XIGetSelectedEvents");
  static auto* free = x11().function<int(void*)>("XFree");
  std::vector<unsigned char> mask;
  int count = 0;
  XIEventMask* masks = selected(display, window, &count);
  // A device with no entry in the server's list leaves the mask empty; if the id appears twice,
  // the last entry wins.
  for (int i = 0; i < count; ++i)
    if (masks[i].deviceid == device) mask.assign(masks[i].mask, masks[i].mask + masks[i].mask_len);
  // The mask bytes are copied into `mask` before the server's array is released with XFree.
  if (masks) free(masks);
  return mask;
}

}  // namespace

XiSelections::XiSelections(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // A window that is not on X11 keeps display_ null, so ok() is false.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  if (!xi().function<void>("XIGetSelectedEvents") || !xi().function<void>("XISelectEvents") ||
      !x11().function<void>("XFree") || !x11().function<void>("XSync"))
    return;
  display_ = info.info.x11.display;
  window_ = info.info.x11.window;
  root_ = DefaultRootWindow(info.info.x11.display);
}

bool XiSelections::has(unsigned long window, XiDevice device, XiEvent event) const {
  const std::vector<unsigned char> mask = selection(static_cast<Display*>(display_), window, id(device));
  // A mask too short to hold the event's byte means the event is not selected; the size check also
  // keeps XIMaskIsSet within the vector. Event bit n lives in byte n/8.
  return size_t(bytes_for(event)) <= mask.size() && XIMaskIsSet(mask.data(), bit(event));
}

void XiSelections::add(unsigned long window, XiDevice device, std::initializer_list<XiEvent> events) const {
  static auto* select = xi().function<int(Display*, Window, XIEventMask*, int)>("XISelectEvents");
  static auto* sync = x11().function<int(Display*, Bool)>("XSync");
  auto* display = static_cast<Display*>(display_);
  // Starting from the current selection keeps the bits already set, because XISelectEvents
  // replaces the device's whole mask.
  std::vector<unsigned char> mask = selection(display, window, id(device));
  for (const XiEvent event : events) {
    // Pads with zero bytes only up to the byte the event needs; the mask never shrinks.
    if (mask.size() < size_t(bytes_for(event))) mask.resize(size_t(bytes_for(event)));
    XISetMask(mask.data(), bit(event));
  }
  XIEventMask m{id(device), int(mask.size()), mask.data()};
  select(display, window, &m, 1);
  // XSync waits until the server has handled the request, so a has() call right after sees the new
  // bits.
  sync(display, False);
}

int XiSelections::mask_length(unsigned long window, XiDevice device) const {
  return int(selection(static_cast<Display*>(display_), window, id(device)).size());
}

int XiSelections::bytes_for(XiEvent event) { return XIMaskLen(bit(event)); }

}  // namespace pc::testing
