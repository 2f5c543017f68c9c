// The host's requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the first ends the run at its next entry
// point, so what the run holds (capture files, logs, the terminal) is finished as at any other end; a
// second, for a program caught where no entry point comes, gives the terminal back and ends the process.
#pragma once

#include <atomic>

namespace pc {

// Installs the handlers for the process (a deliverable's main does this once).
void install_quit_handlers();
namespace detail {
// Set by the handlers; read at every entry point, so the read is inline.
extern std::atomic<int> quit_signal_received;
}  // namespace detail

// The signal that asked the run to stop, 0 while none has.
inline int quit_signal() { return detail::quit_signal_received.load(std::memory_order_relaxed); }
// Records a stop asked for another way (Ctrl+C typed into a raw terminal is the user's SIGINT).
void request_quit(int sig);
// What a second signal runs before the process ends: async-signal-safe work only (the terminal frontend
// restores the terminal's mode). nullptr removes it.
void set_quit_cleanup(void (*cleanup)());

}  // namespace pc
