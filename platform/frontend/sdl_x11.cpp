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

}  // namespace pc
