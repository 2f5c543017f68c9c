#include "platform/frontend/fault_guard.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace pc {

namespace {

struct Guard {
  pthread_t thread{};
  bool (*failed)(void*) = nullptr;
  void* arg = nullptr;
  void (*lost)() = nullptr;
  struct sigaction before_segv{}, before_bus{};
};
Guard g_guard;
std::atomic<bool> g_guarding{false};

void on_fault(int sig, siginfo_t* info, void* context) {
  // A signal sent by another process or thread says si_code <= 0 (SI_USER, SI_QUEUE, SI_TKILL): not a fault.
  const bool met = info && info->si_code > 0;
  if (met && g_guarding.load() && pthread_equal(pthread_self(), g_guard.thread) && g_guard.failed(g_guard.arg))
    g_guard.lost();  // never returns
  struct sigaction& was = sig == SIGBUS ? g_guard.before_bus : g_guard.before_segv;
  const struct sigaction before = was;
  const bool handled = (before.sa_flags & SA_SIGINFO) ? before.sa_sigaction != nullptr
                                                      : before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN;
  if (handled) {
    // As the kernel would have run it: its own mask added to what was blocked, the signal itself unless
    // SA_NODEFER (this handler's entry blocked it). With SA_RESETHAND it runs once: from then on the
    // signal's action is the default, here and once the guard gives the signal back.
    sigset_t mask, old;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigorset(&mask, &mask, &before.sa_mask);
    if (before.sa_flags & SA_NODEFER)
      sigdelset(&mask, sig);
    else
      sigaddset(&mask, sig);
    if (before.sa_flags & SA_RESETHAND) {
      was = {};
      was.sa_handler = SIG_DFL;
      sigemptyset(&was.sa_mask);
    }
    pthread_sigmask(SIG_SETMASK, &mask, &old);
    if (before.sa_flags & SA_SIGINFO)
      before.sa_sigaction(sig, info, context);
    else
      before.sa_handler(sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  if (!met && before.sa_handler == SIG_IGN) return;  // sent, and ignored before
  // The default action: a fault comes again once this returns; a signal sent is sent again, to come once
  // this handler has returned (it is blocked until then).
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  if (!met) raise(sig);
}

}  // namespace

ThreadFaultGuard::ThreadFaultGuard(bool (*failed)(void* arg), void* arg, void (*lost)()) {
  g_guard.thread = pthread_self();
  g_guard.failed = failed;
  g_guard.arg = arg;
  g_guard.lost = lost;
  struct sigaction guard{};
  guard.sa_sigaction = &on_fault;
  guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&guard.sa_mask);
  if (sigaction(SIGSEGV, &guard, &g_guard.before_segv) != 0) return;
  if (sigaction(SIGBUS, &guard, &g_guard.before_bus) != 0) {
    sigaction(SIGSEGV, &g_guard.before_segv, nullptr);
    return;
  }
  g_guarding.store(true);
  on_ = true;
}

ThreadFaultGuard::~ThreadFaultGuard() {
  if (!on_) return;
  g_guarding.store(false);
  sigaction(SIGSEGV, &g_guard.before_segv, nullptr);
  sigaction(SIGBUS, &g_guard.before_bus, nullptr);
}

}  // namespace pc
