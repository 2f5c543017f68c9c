// The host's requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the first ends the run at its next entry
// point, so what the run holds (capture files, logs, the terminal) is finished as at any other end, and it
// alone decides the exit code. A repeat only asks again while the run comes to its end by itself; a program
// caught where no entry point that could take the stop comes (2 s of its own code, or of a destructor's
// entries, since it was asked, and asked again) is ended by the repeat: the terminal given back, one line
// said, the first signal's code.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

// Installs the handlers for the process (a deliverable's main does this once).
void install_quit_handlers();
namespace detail {
// Set by the handlers; read at every entry point, so the read is inline.
extern std::atomic<int> quit_signal_received;
// Entry points that found a stop asked and could take it: what tells the handlers that the program still
// comes to them.
extern std::atomic<uint32_t> quit_entries;
}  // namespace detail

// The signal that asked the run to stop, 0 while none has.
inline int quit_signal() { return detail::quit_signal_received.load(std::memory_order_relaxed); }
// Records a stop asked for another way (Ctrl+C typed into a raw terminal is the user's SIGINT).
void request_quit(int sig);
// What a repeated signal runs before it ends a stuck program: async-signal-safe work only (the terminal
// frontend restores the terminal's mode). nullptr removes it.
void set_quit_cleanup(void (*cleanup)());
// The machine's part. While a program runs (from its start to its end and its exit handlers), a repeated
// signal may find it stuck; before and after, the host starts or finishes the run by itself.
void set_program_running(bool running);
// An entry point saw the request where it can take it: the program is not stuck, the stop is on its way.
inline void quit_seen() { detail::quit_entries.fetch_add(1, std::memory_order_relaxed); }

}  // namespace pc
