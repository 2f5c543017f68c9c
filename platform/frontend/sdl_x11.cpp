// Xlib is SDL's: loaded by SDL under its usual name, looked up there, never linked (a process that opens no
// window does not load it).
#include "platform/frontend/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/host_library.h"

namespace pc {

namespace {

using IoErrorHandler = int (*)(Display*);
using ErrorHandler = int (*)(Display*, XErrorEvent*);

std::atomic<void (*)()> g_lost{nullptr};
std::atomic<IoErrorHandler> g_previous{nullptr};
std::atomic<bool (*)(const char*)> g_failed{nullptr};
std::atomic<ErrorHandler> g_previous_errors{nullptr};

HostLibrary& x11() {
  static HostLibrary library("libX11.so.6");
  return library;
}

ErrorHandler (*set_error_handler())(ErrorHandler) {
  static auto* set = x11().function<ErrorHandler(ErrorHandler)>("XSetErrorHandler");
  return set;
}

int protocol_error(Display* display, XErrorEvent* e) {
  static auto* text_of = x11().function<int(Display*, int, char*, int)>("XGetErrorText");
  char text[160] = "an X error";
  if (text_of) text_of(display, e->error_code, text, int(sizeof text));
  if (auto* failed = g_failed.load(); failed && failed(text)) return 0;
  const ErrorHandler previous = g_previous_errors.load();
  return previous ? previous(display, e) : 0;
}

IoErrorHandler (*set_handler())(IoErrorHandler) {
  static auto* set = x11().function<IoErrorHandler(IoErrorHandler)>("XSetIOErrorHandler");
  return set;
}

int io_error(Display* display) {
  if (auto* lost = g_lost.load()) lost();
  const IoErrorHandler previous = g_previous.load();
  return previous ? previous(display) : 0;
}

// The display and X window an SDL window is, when it is on X11.
struct X11Window {
  Display* display;
  Window window;
};
std::optional<X11Window> x11_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11Window{info.info.x11.display, info.info.x11.window};
}

// xcb_connection_has_error, where the fault guard asks whether the window's connection failed.
std::atomic<int (*)(void*)> g_has_error{nullptr};

}  // namespace

X11FaultGuard::X11FaultGuard(SDL_Window* window, void (*lost)()) {
  const std::optional<X11Window> x = x11_window(window);
  if (!x) return;
  static HostLibrary x11_xcb("libX11-xcb.so.1");
  static HostLibrary xcb("libxcb.so.1");
  static auto* connection_of = x11_xcb.function<void*(Display*)>("XGetXCBConnection");
  static auto* has_error = xcb.function<int(void*)>("xcb_connection_has_error");
  if (!connection_of || !has_error) return;
  g_has_error.store(has_error);
  guard_.emplace([](void* connection) { return g_has_error.load()(connection) != 0; }, connection_of(x->display),
                 lost);
}

X11FaultGuard::~X11FaultGuard() = default;

int x11_connection_fd(SDL_Window* window) {
  const std::optional<X11Window> x = x11_window(window);
  return x ? ConnectionNumber(x->display) : -1;
}

void take_x11_io_errors(void (*lost)()) {
  auto* set = set_handler();
  if (!set) return;
  g_lost.store(lost);
  if (IoErrorHandler before = set(&io_error); before != &io_error) g_previous.store(before);
}

void give_back_x11_io_errors() {
  if (auto* set = set_error_handler(); set && g_previous_errors.load()) {
    if (ErrorHandler now = set(g_previous_errors.load()); now != &protocol_error) set(now);  // not ours
  }
  auto* set = set_handler();
  if (!set || !g_previous.load()) return;
  if (IoErrorHandler now = set(g_previous.load()); now != &io_error) set(now);  // not ours to give back
}

void take_x11_errors(bool (*failed)(const char* what)) {
  auto* set = set_error_handler();
  if (!set) return;
  g_failed.store(failed);
  if (ErrorHandler before = set(&protocol_error); before != &protocol_error) g_previous_errors.store(before);
}

namespace {

HostLibrary& xi() {
  static HostLibrary library("libXi.so.6");
  return library;
}

// Puts `bit` in (or takes it out of) what this connection has selected of XInput2's events on `window`, for
// each of `devices` (device ids, XIAllDevices and XIAllMasterDevices among them); with no devices, takes it
// out of every selection there is. The devices whose selection it changed.
std::vector<int> select_xi2(Display* display, Window window, int bit, bool on, std::span<const int> devices) {
  static auto* selected = xi().function<XIEventMask*(Display*, Window, int*)>("XIGetSelectedEvents");
  static auto* select = xi().function<int(Display*, Window, XIEventMask*, int)>("XISelectEvents");
  static auto* free = x11().function<int(void*)>("XFree");
  if (!selected || !select || !free || (on && devices.empty())) return {};
  int count = 0;
  XIEventMask* masks = selected(display, window, &count);  // none: no selection at all
  const std::span<XIEventMask> now(masks, masks ? size_t(std::max(count, 0)) : 0);
  std::vector<int> ids(devices.begin(), devices.end());
  if (ids.empty())
    for (const XIEventMask& m : now) ids.push_back(m.deviceid);
  std::vector<int> changed;
  std::vector<std::vector<unsigned char>> bits;
  for (const int id : ids) {
    const auto m = std::ranges::find(now, id, &XIEventMask::deviceid);
    std::vector<unsigned char> b(size_t(XIMaskLen(bit)));
    if (m != now.end()) {
      b.resize(std::max(b.size(), size_t(std::max(m->mask_len, 0))));
      std::copy_n(m->mask, std::max(m->mask_len, 0), b.begin());
    }
    if (bool(XIMaskIsSet(b.data(), bit)) == on) continue;
    if (on)
      XISetMask(b.data(), bit);
    else
      XIClearMask(b.data(), bit);
    changed.push_back(id);
    bits.push_back(std::move(b));
  }
  if (masks) free(masks);
  if (changed.empty()) return changed;
  // A device's selection is replaced by the one given for it; the others stay as they are.
  std::vector<XIEventMask> asked;
  for (size_t i = 0; i < changed.size(); ++i)
    asked.push_back(XIEventMask{changed[i], int(bits[i].size()), bits[i].data()});
  select(display, window, asked.data(), int(asked.size()));
  return changed;
}

}  // namespace

void X11Pointer::take(SDL_Window* window) {
  const std::optional<X11Window> x = x11_window(window);
  if (!x) return;
  static auto* attributes = x11().function<int(Display*, Window, XWindowAttributes*)>("XGetWindowAttributes");
  static auto* select_input = x11().function<int(Display*, Window, long)>("XSelectInput");
  if (!attributes || !select_input || !xi().ok()) return;
  Display* display = x->display;
  const Window w = x->window;
  XWindowAttributes a{};
  if (!attributes(display, w, &a)) return;
  // XInput2's motion, where selected, takes the place of the core motion hints would throttle.
  select_xi2(display, w, XI_Motion, false, {});
  // Raw motion comes back with the grab, where SDL had it: a second take finds none left to take.
  for (const int id : select_xi2(display, DefaultRootWindow(display), XI_RawMotion, false, {}))
    if (std::ranges::find(raw_devices_, id) == raw_devices_.end()) raw_devices_.push_back(id);
  select_input(display, w, a.your_event_mask | PointerMotionMask | PointerMotionHintMask);
  display_ = display;
  window_ = w;
}

std::optional<X11Pointer::Place> X11Pointer::look() {
  static auto* query = x11().function<int(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned*)>(
      "XQueryPointer");
  if (!display_ || !query) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned buttons = 0;
  if (!query(static_cast<Display*>(display_), window_, &root, &child, &root_x, &root_y, &x, &y, &buttons))
    return std::nullopt;  // on another screen
  return Place{x, y};
}

void X11Pointer::raw_motion(bool on) {
  if (!display_) return;
  auto* display = static_cast<Display*>(display_);
  if (raw_devices_.empty()) return;
  const bool changed = !select_xi2(display, DefaultRootWindow(display), XI_RawMotion, on, raw_devices_).empty();
  // Asked for, the raw motion is the server's before the window takes its next event: the host mouse's
  // motion after the hot key comes raw from the first. SDL in relative mode drops the core motion the server
  // would send until then.
  static auto* sync = x11().function<int(Display*, int)>("XSync");
  if (on && changed && sync) sync(display, 0);
}

X11Pointer::News X11Pointer::news(const SDL_SysWMmsg& msg) const {
  if (!display_ || msg.subsystem != SDL_SYSWM_X11) return {};
  const XEvent& e = msg.msg.x11.event;
  switch (e.type) {
    case MotionNotify: return {.moved = e.xmotion.window == window_};
    case ButtonPress:
    case ButtonRelease:
      if (e.xbutton.window != window_) return {};
      return {.button_at = Place{e.xbutton.x, e.xbutton.y}};
    default: return {};
  }
}

}  // namespace pc
