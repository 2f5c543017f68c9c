// Xlib is SDL's: loaded by SDL under its usual name, looked up there, never linked (a process that opens no
// window does not load it).
#include "platform/frontend/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>

#include "platform/core/host_library.h"

namespace pc {

namespace {

using IoErrorHandler = int (*)(Display*);

std::atomic<void (*)()> g_lost{nullptr};
std::atomic<IoErrorHandler> g_previous{nullptr};

IoErrorHandler (*set_handler())(IoErrorHandler) {
  static HostLibrary x11("libX11.so.6");
  static auto* set = x11.function<IoErrorHandler(IoErrorHandler)>("XSetIOErrorHandler");
  return set;
}

int io_error(Display* display) {
  if (auto* lost = g_lost.load()) lost();
  const IoErrorHandler previous = g_previous.load();
  return previous ? previous(display) : 0;
}

}  // namespace

int x11_connection_fd(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  return ConnectionNumber(info.info.x11.display);
}

void take_x11_io_errors(void (*lost)()) {
  auto* set = set_handler();
  if (!set) return;
  g_lost.store(lost);
  if (IoErrorHandler before = set(&io_error); before != &io_error) g_previous.store(before);
}

void give_back_x11_io_errors() {
  auto* set = set_handler();
  if (!set || !g_previous.load()) return;
  if (IoErrorHandler now = set(g_previous.load()); now != &io_error) set(now);  // not ours to give back
}

}  // namespace pc
