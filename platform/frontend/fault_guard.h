// A fault of one thread taken as a sign of something that thread is known to have lost, for a while: the
// window's thread, whose display library reads a reply a connection gone never gave while the renderer is
// made (X11FaultGuard). Kept apart from X11 so that its rule can be tested without a display.
#pragma once

namespace pc {

// While it lives, a fault (SIGSEGV, SIGBUS) the calling thread meets while `failed(arg)` says its connection
// has failed calls `lost`, which does not return. Anything else goes where it would have gone without the
// guard: a fault on another thread or on a healthy connection, and a signal sent rather than met (kill,
// tgkill, sigqueue), which is never the connection's. The previous handler runs with its own mask; none
// means the default action (the process ends with the signal). The handler runs on the thread's alternate
// stack where it has one, so a stack overflow meets the previous handler (a sanitizer's report) there. Only
// one guard at a time, on one thread.
class ThreadFaultGuard {
 public:
  ThreadFaultGuard(bool (*failed)(void* arg), void* arg, void (*lost)());
  ~ThreadFaultGuard();
  ThreadFaultGuard(const ThreadFaultGuard&) = delete;
  ThreadFaultGuard& operator=(const ThreadFaultGuard&) = delete;

  bool on() const { return on_; }

 private:
  bool on_ = false;
};

}  // namespace pc
