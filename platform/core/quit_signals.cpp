// The host's requests to stop a run.
#include "platform/core/quit_signals.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace pc {

// Signal handlers reach only process state: one flag per process, as there is one run per deliverable.
std::atomic<int> detail::quit_signal_received{0};

namespace {

std::atomic<void (*)()> g_cleanup{nullptr};
constexpr std::array kQuitSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_quit_signal(int sig) {
  int none = 0;
  if (detail::quit_signal_received.compare_exchange_strong(none, sig)) return;
  if (auto cleanup = g_cleanup.load()) cleanup();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void install_quit_handlers() {
  for (int sig : kQuitSignals) {
    // A signal the process was started with ignored (nohup, a shell's background job) stays ignored.
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction a{};
    a.sa_handler = on_quit_signal;
    ::sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no restart: a blocking read of standard input returns to look at the flag
    ::sigaction(sig, &a, nullptr);
  }
}

void request_quit(int sig) {
  int none = 0;
  detail::quit_signal_received.compare_exchange_strong(none, sig);
}

void set_quit_cleanup(void (*cleanup)()) { g_cleanup = cleanup; }

}  // namespace pc
