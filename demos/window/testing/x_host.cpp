/*
 * Drives a test's X server as a user and a desktop would. The constructor installs an error
 * handler that swallows request errors and keeps the connection only when the XTest extension
 * answers, and every other method then uses dpy_ without checking it. Each input method sends fake
 * XTest events and then calls XSync, so the server has handled them before the call returns.
 * Window lookups walk only the root's direct children, and reads turn the server's pixels into
 * packed RGB frames.
 */
#include "demos/window/testing/x_host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <thread>

namespace suite_testing {

namespace {
Display* display(void* d) { return static_cast<Display*>(d); }

// A window the program made and destroyed between two requests (SDL makes short-lived ones as it starts)
// is no failure of the test: the request that names it is answered with an error, and the test goes on.
int ignore_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

XHost::XHost(const std::string& name) {
  // The handler is set before the display opens so that it covers every request on the connection;
  // Xlib's default handler would end the process on the first error.
  XSetErrorHandler(ignore_error);
  Display* d = XOpenDisplay(name.c_str());
  int event = 0, error = 0, major = 0, minor = 0;
  // A server without XTest cannot take fake input, so the display is closed and ok() reports
  // false.
  if (d && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    d = nullptr;
  }
  dpy_ = d;
}

XHost::~XHost() {
  if (dpy_) XCloseDisplay(display(dpy_));
}

void XHost::move(int x, int y) {
  XTestFakeMotionEvent(display(dpy_), 0, x, y, CurrentTime);
  XSync(display(dpy_), False);
}

void XHost::move_by(int dx, int dy) {
  // The last argument is the delay in milliseconds the server waits before applying the motion,
  // which gives the 1 ms spacing between successive calls.
  XTestFakeRelativeMotionEvent(display(dpy_), dx, dy, 1);
  XSync(display(dpy_), False);
}

std::array<int, 2> XHost::pointer() {
  Display* d = display(dpy_);
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned buttons = 0;
  // Only the root-relative position is kept; the child-relative coordinates and the button mask
  // are dropped.
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &x, &y, &buttons);
  return {root_x, root_y};
}

void XHost::button(bool down, unsigned button) {
  XTestFakeButtonEvent(display(dpy_), button, down ? True : False, CurrentTime);
  XSync(display(dpy_), False);
}

std::optional<std::array<int, 2>> XHost::flood_motion(XWindowId w, int count) {
  Display* d = display(dpy_);
  XWindowAttributes a{};
  Window child = 0;
  int x = 0, y = 0;
  // The row starts 32 pixels left of the window's middle, translated into root coordinates. A
  // count of zero or less, or a window that is gone, returns nothing.
  if (count <= 0 || !XGetWindowAttributes(d, Window(w), &a) ||
      !XTranslateCoordinates(d, Window(w), DefaultRootWindow(d), a.width / 2 - 32, a.height / 2, &x, &y, &child))
    return std::nullopt;
  // Each motion steps x by i % 64. For example, count 70 ends at offset 69 % 64 = 5, so the
  // returned x is width/2 - 32 + 5.
  for (int i = 0; i < count; ++i) XTestFakeMotionEvent(d, 0, x + i % 64, y, CurrentTime);
  // A single XSync after the whole burst, rather than one per motion, lets the motions pass as
  // fast as the server takes them.
  XSync(d, False);
  return std::array<int, 2>{a.width / 2 - 32 + (count - 1) % 64, a.height / 2};
}

bool XHost::key(unsigned long keysym, bool down) {
  const KeyCode code = XKeysymToKeycode(display(dpy_), KeySym(keysym));
  // Keycode 0 means the keymap has no key for this keysym.
  if (code == 0) return false;
  XTestFakeKeyEvent(display(dpy_), code, down ? True : False, CurrentTime);
  XSync(display(dpy_), False);
  return true;
}

XWindowId XHost::find(const std::string& title, bool viewable) {
  Display* d = display(dpy_);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // The first matching child wins. The name from XFetchName is freed on every pass, whether it
  // matched or not.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    char* name = nullptr;
    if (XGetWindowAttributes(d, children[i], &a) && (a.map_state == IsViewable || !viewable) &&
        XFetchName(d, children[i], &name) && name && title == name)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

XWindowId XHost::wait_for(const std::string& title, std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  for (;;) {
    if (XWindowId w = find(title)) return w;
    // The deadline is checked only after a find, so a window that appears right at the deadline is
    // still returned.
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

XWindowId XHost::root() { return DefaultRootWindow(display(dpy_)); }

std::vector<XWindowId> XHost::windows() {
  Display* d = display(dpy_);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<XWindowId> all;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return all;
  all.assign(children, children + count);
  if (children) XFree(children);
  return all;
}

void XHost::destroy(XWindowId w) {
  XDestroyWindow(display(dpy_), Window(w));
  XSync(display(dpy_), False);
}

void XHost::focus(XWindowId w) {
  XSetInputFocus(display(dpy_), Window(w), RevertToParent, CurrentTime);
  XSync(display(dpy_), False);
}

void XHost::focus_under_pointer() {
  XSetInputFocus(display(dpy_), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display(dpy_), False);
}

void XHost::close(XWindowId w) {
  Display* d = display(dpy_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(w);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, XSendEvent delivers the message to the client that created the
  // window, as a window manager's delete request does.
  XSendEvent(d, Window(w), False, NoEventMask, &e);
  XSync(d, False);
}

pc::Frame XHost::read(int x, int y, int w, int h) {
  Display* d = display(dpy_);
  return read_drawable(DefaultRootWindow(d), x, y, w, h);
}

pc::Frame XHost::read(XWindowId w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display(dpy_), Window(w), &a)) return {};
  return read_drawable(w, 0, 0, a.width, a.height);
}

pc::Frame XHost::read_drawable(unsigned long drawable, int x, int y, int w, int h) {
  pc::Frame f;
  Display* d = display(dpy_);
  // If the image cannot be fetched, the result is an empty frame with zero size.
  XImage* image = XGetImage(d, Drawable(drawable), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!image) return f;
  f.width = w;
  f.height = h;
  f.rgb.resize(size_t(w) * size_t(h) * 3);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      uint8_t* out = &f.rgb[(size_t(row) * size_t(w) + size_t(col)) * 3];
      // Red, green and blue are taken from bits 16-23, 8-15 and 0-7 of each pixel, the layout of a
      // 24-bit TrueColor visual.
      out[0] = uint8_t(p >> 16);
      out[1] = uint8_t(p >> 8);
      out[2] = uint8_t(p);
    }
  XDestroyImage(image);
  return f;
}

}  // namespace suite_testing
