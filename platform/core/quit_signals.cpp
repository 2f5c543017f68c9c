// The host's requests to stop a run.
#include "platform/core/quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace pc {

// Signal handlers reach only process state: one flag per process, as there is one run per deliverable.
std::atomic<int> detail::quit_signal_received{0};

namespace {

std::atomic<void (*)()> g_cleanup{nullptr};
constexpr std::array kQuitSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How long a program may go on without progress of its own, once asked to stop, before a repeated signal
// takes it for stuck. Two signals sent back to back (a signal to a process and then to its group, as
// `timeout` and a terminal's Ctrl+C may send) never come so far apart.
constexpr int64_t kStuckNs = 2'000'000'000;

std::atomic<bool> g_program_running{false};
// When the program was last seen alive since the stop was asked (the request itself at first). Written by
// the program's thread and by the handlers, which may interrupt it: a lock-free atomic.
std::atomic<int64_t> g_seen_at_ns{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);  // async-signal-safe
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Appends text, or the decimal digits of v: async-signal-safe, unlike any formatting of the library.
char* put_text(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}
char* put_number(char* at, int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 12);
  while (n > 0) *at++ = digits[--n];
  return at;
}

// The program has run for kStuckNs since it was last seen alive, its own code or a destructor's, with no
// entry point at which the stop could be taken and no progress of its own: what its handlers do meanwhile
// (music, sound) will not end the run, so this ends the process.
[[noreturn]] void end_stuck_program(int first) {
  if (auto cleanup = g_cleanup.load()) cleanup();
  char line[192];
  char* at = put_text(line, "\n[virtual PC] run ended: ended by signal ");
  at = put_number(at, first);
  at = put_text(at, " with the program stuck (no entry point that could end it in 2 s; its capture files are not "
                    "finished)\n");
  ssize_t ignored = ::write(STDERR_FILENO, line, size_t(at - line));
  (void)ignored;
  ::_exit(128 + first);
}

void on_quit_signal(int sig) {
  const int64_t now = monotonic_ns();
  int first = 0;
  if (detail::quit_signal_received.compare_exchange_strong(first, sig)) {
    g_seen_at_ns = now;
    return;
  }
  // A repeat. The host starting or finishing the run, or a program seen alive in the last kStuckNs, ends
  // by itself with the first stop: the repeat changes nothing.
  if (!g_program_running) return;
  if (now - g_seen_at_ns.load() >= kStuckNs) end_stuck_program(first);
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
    // One handler at a time: a repeat waits for the first to have recorded the request.
    for (int other : kQuitSignals) ::sigaddset(&a.sa_mask, other);
    a.sa_flags = 0;  // no restart: a blocking read of standard input returns to look at the flag
    ::sigaction(sig, &a, nullptr);
  }
}

void block_quit_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kQuitSignals) ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void request_quit(int sig) {
  int none = 0;
  if (detail::quit_signal_received.compare_exchange_strong(none, sig)) g_seen_at_ns = monotonic_ns();
}

void quit_seen() { g_seen_at_ns = monotonic_ns(); }

void set_quit_cleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void set_program_running(bool running) { g_program_running = running; }

}  // namespace pc
