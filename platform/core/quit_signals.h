// The host's requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the first ends the run at its next entry
// point, so what the run holds (capture files, logs, the terminal) is finished as at any other end, and it
// alone decides the exit code. A repeat only asks again while the run comes to its end by itself; a program
// that shows no progress of its own for 2 s of the host's time since it was asked (its own code spinning, or
// a destructor whose entries only poll while handlers play music) is ended by the first repeat after that:
// the terminal given back, one line said, the first signal's code. The host's time, as a program stuck with
// no entry points at all has no time of its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

// Installs the handlers for the process (a deliverable's main does this once).
void install_quit_handlers();
namespace detail {
// Set by the handlers; read at every entry point, so the read is inline.
extern std::atomic<int> quit_signal_received;
}  // namespace detail

// The signal that asked the run to stop, 0 while none has.
inline int quit_signal() { return detail::quit_signal_received.load(std::memory_order_relaxed); }
// Keeps the quit signals from the calling thread, a host thread of the platform's own (the window's): they
// go to the program's thread, whose waits they end. Threads it starts afterwards inherit this.
void block_quit_signals();
// Records a stop asked for another way (Ctrl+C typed into a raw terminal is the user's SIGINT).
void request_quit(int sig);
// What a repeated signal runs before it ends a stuck program: async-signal-safe work only (the terminal
// frontend restores the terminal's mode). nullptr removes it.
void set_quit_cleanup(void (*cleanup)());
// The machine's part. While a program runs (from its start to its end and its exit handlers), a repeated
// signal may find it stuck; before and after, the host starts or finishes the run by itself.
void set_program_running(bool running);
// Once a stop was asked, the program shows it is not stuck: an entry point that can take the stop, or its own
// progress (Machine::own_progress: a file written, output, a picture presented by its code outside interrupt
// handlers), held or not. A repeated signal ends the program only 2 s after the last of these. Only called
// with a stop asked, so it is out of line.
void quit_seen();

}  // namespace pc
