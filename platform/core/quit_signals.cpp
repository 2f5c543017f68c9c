// The host's requests to end a run.
#include "platform/core/quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace pc {

// Signal handlers reach only process state: one request per process, as there is one run per deliverable.
std::atomic<int> detail::quit_signal_received{0};
std::atomic<int> detail::quit_code{0};

namespace {

std::atomic<void (*)()> g_cleanup{nullptr};

// A repeat's "stuck" (platform/ENDS.md). Two signals sent back to back (a signal to a process and then to its
// group, as `timeout` and a terminal's Ctrl+C may send) never come so far apart.
constexpr int64_t kStuckNs = 2'000'000'000;

std::atomic<bool> g_program_running{false};
// When the program was last seen alive since the end was asked (the request itself at first), when held code
// last reached an entry point, and when the first repeat came (0: none). Written by the program's thread and
// by the handlers, which may interrupt it: lock-free atomics.
std::atomic<int64_t> g_seen_at_ns{0};
std::atomic<int64_t> g_entered_at_ns{0};
std::atomic<int64_t> g_repeat_at_ns{0};
std::atomic<bool> g_found_stuck{false};
static_assert(std::atomic<int64_t>::is_always_lock_free);
// The run's end as the machine took it, told by a stuck program's end: its text is written before the flag.
char g_end_why[160] = {};
std::atomic<int> g_end_code{0};
std::atomic<bool> g_end_known{false};

int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);  // async-signal-safe
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Appends text, or the decimal digits of v: async-signal-safe, unlike any formatting of the library.
char* put_text(char* at, const char* text, const char* end) {
  while (*text && at < end) *at++ = *text++;
  return at;
}
char* put_number(char* at, int v, const char* end) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 12);
  while (n > 0 && at < end) *at++ = digits[--n];
  return at;
}

// A repeat found the program stuck with no entry point reached: what its handlers do meanwhile (music, sound)
// will not end the run, so this ends the process.
[[noreturn]] void end_stuck_program() {
  if (auto cleanup = g_cleanup.load()) cleanup();
  const bool known = g_end_known.load();
  const int code = known ? g_end_code.load() : detail::quit_code.load();
  char line[320];
  const char* end = line + sizeof line;
  char* at = put_text(line, "\n[virtual PC] run ended: ", end);
  if (known) {
    at = put_text(at, g_end_why, end);
  } else {
    at = put_text(at, "ended by signal ", end);
    at = put_number(at, detail::quit_signal_received.load(), end);
  }
  at = put_text(at, " with the program stuck (no entry point that could end it in 2 s; its capture files are not "
                    "finished)\n", end);
  ssize_t ignored = ::write(STDERR_FILENO, line, size_t(at - line));
  (void)ignored;
  ::_exit(code);
}

// Another end after the first (platform/ENDS.md, "A repeat"): ended here only where `in_handler` says it may.
void repeat(int64_t now, bool in_handler) {
  if (!g_program_running) return;
  int64_t none = 0;
  g_repeat_at_ns.compare_exchange_strong(none, now);
  if (now - g_seen_at_ns.load() < kStuckNs) return;
  if (now - g_entered_at_ns.load() < kStuckNs) {
    g_found_stuck = true;
    return;
  }
  if (in_handler) end_stuck_program();
  g_found_stuck = true;
}

// Records signal `sig`: the first end asked, or a repeat.
void take_signal(int sig, bool in_handler) {
  const int64_t now = monotonic_ns();
  int none = 0;
  if (detail::quit_code.compare_exchange_strong(none, 128 + sig)) {
    g_seen_at_ns = now;
    detail::quit_signal_received = sig;
    return;
  }
  repeat(now, in_handler);
}

void on_quit_signal(int sig) { take_signal(sig, true); }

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

QuitSignalsKeptFromNewThreads::QuitSignalsKeptFromNewThreads() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kQuitSignals) ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

QuitSignalsKeptFromNewThreads::~QuitSignalsKeptFromNewThreads() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

struct QuitSignalsTakenAside::Taker {
  sigset_t signals;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

QuitSignalsTakenAside::QuitSignalsTakenAside() {
  sigset_t set, taken;
  ::sigemptyset(&set);
  ::sigemptyset(&taken);
  for (int sig : kQuitSignals) ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &before_);
  bool any = false;
  for (int sig : kQuitSignals)
    if (!::sigismember(&before_, sig)) {
      ::sigaddset(&taken, sig);
      any = true;
    }
  if (!any) return;
  // The taker starts with the signals blocked, as the calling thread has them now, and then takes them.
  taker_ = std::make_unique<Taker>();
  taker_->signals = taken;
  try {
    taker_->thread = std::thread([t = taker_.get()] {
      ::pthread_sigmask(SIG_UNBLOCK, &t->signals, nullptr);
      {
        std::unique_lock lock(t->mu);
        t->cv.wait(lock, [t] { return t->done; });
      }
      // Blocked again before it ends: what comes from here on waits for the calling thread.
      ::pthread_sigmask(SIG_BLOCK, &t->signals, nullptr);
    });
  } catch (const std::system_error&) {
    taker_.reset();  // no thread to spare: the signals wait for the work's end, as a short call's do
  }
}

QuitSignalsTakenAside::~QuitSignalsTakenAside() {
  if (taker_) {
    {
      std::lock_guard lock(taker_->mu);
      taker_->done = true;
    }
    taker_->cv.notify_one();
    taker_->thread.join();
  }
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void request_quit(int sig) { take_signal(sig, false); }

bool request_host_end(int code, bool under_way) {
  const int64_t now = monotonic_ns();
  if (!quit_asked()) {
    int none = 0;
    if (detail::quit_code.compare_exchange_strong(none, code)) {
      g_seen_at_ns = now;
      if (!under_way) return true;
    }
  }
  repeat(now, false);
  return false;
}

void set_run_end(int code, const char* why) {
  g_end_known = false;
  char* at = put_text(g_end_why, why, g_end_why + sizeof g_end_why - 1);
  *at = '\0';
  g_end_code = code;
  g_end_known = true;
}

void quit_seen() { g_seen_at_ns = monotonic_ns(); }

void quit_entered() { g_entered_at_ns = monotonic_ns(); }

int64_t quit_repeated_at() { return g_repeat_at_ns.load(); }

bool quit_found_stuck() { return g_found_stuck.load(); }

int64_t quit_clock_ns() { return monotonic_ns(); }

void set_quit_cleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void set_program_running(bool running) { g_program_running = running; }

}  // namespace pc
