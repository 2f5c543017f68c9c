// The host's requests to end a run: the quit signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT), and the ends a
// frontend asks for (a closed window, its display lost, Ctrl+C typed into a raw terminal). The first of them is
// the run's end and every later one a repeat, as platform/ENDS.md says ("The first end decides", "A repeat"):
// this is the process's part of that, kept where a signal's handler can reach it.
#pragma once

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace pc {

// The signals that ask the run to end.
inline constexpr std::array kQuitSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handlers for the process (a deliverable's main does this once).
void install_quit_handlers();
namespace detail {
// The first signal, when a signal was the first end asked; read at every entry point, so the read is inline.
extern std::atomic<int> quit_signal_received;
// The exit code of the first end asked (128 + a signal, or a frontend's code), 0 while none was.
extern std::atomic<int> quit_code;
}  // namespace detail

// The signal that asked the run to stop, 0 while none has (or while the first end was a frontend's).
inline int quit_signal() { return detail::quit_signal_received.load(std::memory_order_relaxed); }
// Whether an end was asked, by a signal or by a frontend.
inline bool quit_asked() { return detail::quit_code.load(std::memory_order_relaxed) != 0; }
// Keeps the quit signals from the calling thread, a host thread of the platform's own (the window's): they
// go to the program's thread, whose waits they end. Threads it starts afterwards inherit this.
void block_quit_signals();
// Keeps the quit signals from the threads a host library starts while one stands (the sound
// device's): the calling thread blocks them meanwhile, and a thread starts with the signals its starter
// blocks. A process-directed signal goes to any thread that does not block it, so a library's thread that
// took one could leave its handler behind a later signal's on another thread, and the later one would be
// the first end. Kept from them, the signals go to the program's thread alone, which takes them one at a
// time in the order they came (platform/ENDS.md, "The first end decides"). One that comes while this
// stands is taken as it ends, and two of a kind are one: this is for a short call.
class QuitSignalsKeptFromNewThreads {
 public:
  QuitSignalsKeptFromNewThreads();
  ~QuitSignalsKeptFromNewThreads();
  QuitSignalsKeptFromNewThreads(const QuitSignalsKeptFromNewThreads&) = delete;
  QuitSignalsKeptFromNewThreads& operator=(const QuitSignalsKeptFromNewThreads&) = delete;

 private:
  sigset_t before_;
};
// The same for long work that starts a host library's threads part way (the synthesiser's soundfont load,
// whose workers start once its samples are read): the calling thread keeps the signals blocked throughout, so
// that every thread the library starts inherits the block, and meanwhile a thread of the platform's own, the
// only one that does not block them, takes them one at a time in the order they came. Two signals that come
// during the work stay two, and a repeat 2 s after the first finds the program stuck there (platform/ENDS.md,
// "A repeat"); nor does a signal cut short a read the work waits in. Only the signals the calling thread took
// before are taken aside: a host thread that blocks them keeps them from both.
class QuitSignalsTakenAside {
 public:
  QuitSignalsTakenAside();
  ~QuitSignalsTakenAside();
  QuitSignalsTakenAside(const QuitSignalsTakenAside&) = delete;
  QuitSignalsTakenAside& operator=(const QuitSignalsTakenAside&) = delete;

 private:
  struct Taker;
  sigset_t before_;
  std::unique_ptr<Taker> taker_;  // null when the calling thread blocked them all already
};
// Records signal `sig` as the signal's handler would (the `stop.read` option, tests), repeats included.
void request_quit(int sig);
// A frontend's end, exit `code` (1..255), on the program's thread: true when it is the first end asked, false
// when another came first or, as `under_way` says, is under way (the limit's, the script's), which it then
// repeats.
bool request_host_end(int code, bool under_way);
// What a stuck program's end runs before the process ends: async-signal-safe work only (the terminal
// frontend restores the terminal's mode). nullptr removes it.
void set_quit_cleanup(void (*cleanup)());
// The machine's part. While a program runs (from its start to its end and its exit handlers), a repeat may
// find it stuck; before and after, the host starts or finishes the run by itself and a repeat changes nothing.
void set_program_running(bool running);
// Once an end was asked, the program shows it is not stuck: an entry point that can take the stop, or its own
// progress (Machine::own_progress), held or not. Only called with an end asked, so it is out of line.
void quit_seen();
// Once an end was asked, held code reached an entry point (one that cannot take the stop): a repeat that
// finds the program stuck then leaves the end to that code's next entry point, which finishes the captures.
void quit_entered();
// The host's time of the first repeat (CLOCK_MONOTONIC, ns), 0 while none came.
int64_t quit_repeated_at();
// Whether a repeat found the program stuck while it still reached entry points: held code to be ended at its
// next one.
bool quit_found_stuck();
// The run's end as the machine took it (the first end, or a fault in its place): what a stuck program's end
// tells and exits with. Before it is taken, that is the first signal's.
void set_run_end(int code, const char* why);
// CLOCK_MONOTONIC in ns, as the repeats are timed.
int64_t quit_clock_ns();

}  // namespace pc
