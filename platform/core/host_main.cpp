// The real main of every deliverable: configuration from the environment, one machine, one run.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"
#include "platform/dos/capture.h"
#include "platform/dos/headless.h"
#include "platform/dos/script.h"
#include "platform/drivers/midi_output.h"
#include "platform/frontend/term_frontend.h"
#ifdef PC_HAVE_WINDOW
#include "platform/frontend/sdl_window.h"
#endif

namespace pc {

namespace {
std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, size_t(n));
  return p.substr(0, p.find_last_of('/'));
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

std::string exe_name(const char* argv0) {
  std::string s = argv0 ? argv0 : "PROGRAM";
  s = s.substr(s.find_last_of('/') + 1);
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : s)
    if (c == '-') c = '_';
  return s.substr(0, 8);
}

// The first line of a diagnostic: what ended the run.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// An abnormal end is told in one line; the whole diagnostic (registers, devices, the last log entries)
// goes to diagnostic.txt in the capture folder, or to the console when it cannot be written there.
void tell_abnormal_end(const Config& cfg, const RunResult& r) {
  const char* what = r.status == RunStatus::Watchdog ? "stopped by the watchdog" : "ended by a fault";
  const std::string dir = capture_folder(cfg);
  const std::string file = (std::filesystem::path(dir) / "diagnostic.txt").string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << r.diagnostic;
  out.close();
  if (!ec && out) {
    std::string also;
    if (std::string log = cfg.get("log.file"); !log.empty())
      also = " and the log in " + std::filesystem::absolute(log, ec).lexically_normal().string();
    std::fprintf(stderr, "\n[virtual PC] run %s: %s (full diagnostic in %s%s)\n", what, first_line(r.diagnostic).c_str(),
                 file.c_str(), also.c_str());
  } else {
    std::fprintf(stderr, "\n[virtual PC] run %s (%s cannot be written, so here in full):\n%s", what, file.c_str(),
                 r.diagnostic.c_str());
  }
}

// Tells how the run ended and gives the process's exit code for it.
int tell_end(const Config& cfg, const RunResult& r) {
  switch (r.status) {
    case RunStatus::Exited: return r.exit_code;
    case RunStatus::ScriptEnd:
      std::fprintf(stderr, "\n[virtual PC] run ended by the script: %s\n", first_line(r.diagnostic).c_str());
      return 0;
    case RunStatus::HostQuit:
      std::fprintf(stderr, "\n[virtual PC] run ended: %s\n", first_line(r.diagnostic).c_str());
      // The first end's code, whatever came after it: the shell's for a signal (130 for SIGINT, 143 for
      // SIGTERM), the frontend's for a closed window. The machine, and with it every capture file, is
      // finished when this returns.
      return r.exit_code;
    case RunStatus::Watchdog:
    case RunStatus::Fault: tell_abnormal_end(cfg, r); return 125;
  }
  return 125;
}

// The run under way, for the terminate handler below.
struct ActiveRun {
  const Config& cfg;
  Machine& machine;
  std::unique_ptr<Frontend>& frontend;
};
std::atomic<ActiveRun*> g_active_run{nullptr};
std::terminate_handler g_default_terminate = nullptr;

// Ends `run` where the program stands, with `e` as the exception that ended it: told in one line with its
// code, the captures finished, the machine taken down. The program's code is never resumed, so nothing of it
// runs on, and the process ends here.
[[noreturn]] void end_run_here(ActiveRun& run, std::exception_ptr e) {
  RunResult r = run.machine.end_in_place(std::move(e));
  run.frontend->finish(r);
  run.frontend.reset();
  std::fflush(stdout);
  const int code = tell_end(run.cfg, r);
  // The machine's devices close their capture files as they go. The machine is never used again: the
  // process ends here, and the frames that hold it are never returned to.
  std::destroy_at(&run.machine);
  std::fflush(nullptr);
  std::_Exit(code);
}

// The run under way, taken (once) to be ended in place by the thread that runs its program: the thread
// its machine is bound to. Null on any other thread, which never touches the run, and when no program runs.
ActiveRun* take_active_run() {
  Machine* here = Machine::current_or_null();
  if (!here) return nullptr;
  ActiveRun* run = g_active_run.load();
  if (!run || &run->machine != here || !here->running_program()) return nullptr;
  return g_active_run.exchange(nullptr);
}

// A stop or a fault thrown inside a destructor the program runs at an ordinary end of its scope (nothing
// holds the run's end there, and nothing unwinds), or exit() called there, cannot leave the destructor:
// C++ ends the process with std::terminate. The run ends there instead, as it would have had the exception
// reached the run's end. Any other thread's terminate is the host's own fault, ended as C++ ends it.
[[noreturn]] void end_run_in_place() {
  ActiveRun* run = take_active_run();
  if (!run) {
    if (g_default_terminate) g_default_terminate();
    std::abort();
  }
  end_run_here(*run, std::current_exception());
}

// Sets the run that the terminate handler ends while it is under way.
class ActiveRunScope {
 public:
  explicit ActiveRunScope(ActiveRun& run) {
    g_active_run.store(&run);
    std::terminate_handler previous = std::set_terminate(end_run_in_place);
    if (previous != end_run_in_place) g_default_terminate = previous;
  }
  ~ActiveRunScope() { g_active_run.store(nullptr); }
  ActiveRunScope(const ActiveRunScope&) = delete;
  ActiveRunScope& operator=(const ActiveRunScope&) = delete;
};
}  // namespace

int host_main(int argc, char** argv, ProgramMain main) {
  install_quit_handlers();
  try {
    Config cfg = Config::from_environment(exe_dir());
    if (cfg.get("argv0").empty()) cfg.set("argv0", "C:\\" + exe_name(argc > 0 ? argv[0] : nullptr) + ".EXE");
    if (!cfg.has("drive.C")) {
      std::string c = suite_data_folder();
      cfg.drive('C', c);
      std::fprintf(stderr, "[virtual PC] drive C: is %s (drive.C=FOLDER chooses another)\n", c.c_str());
    }
    // Before any device opens a capture file: the folder is made, checked and cleared of an earlier run's.
    prepare_capture_folder(cfg);
    check_soundfont(cfg);
    Machine m(cfg);
    std::unique_ptr<Frontend> frontend;
    if (cfg.get("frontend") == "window") {
      // A window nobody can see would run unseen and never end: without a display, stop at once.
      if (!has_display())
        throw ConfigError("option 'frontend': 'window' needs a display, and neither DISPLAY nor WAYLAND_DISPLAY "
                          "is set (use frontend=headless)");
#ifdef PC_HAVE_WINDOW
      try {
        frontend = make_window_frontend(m);
      } catch (const std::runtime_error&) {
        // A signal that came while the window opened is the run's first end, whatever the opening met after it
        // (its display gone, say): the run starts without the window and ends at its program's first entry
        // point with that end, as any run the signal ends, every capture finished.
        if (quit_signal() == 0) throw;
      }
#else
      throw ConfigError("option 'frontend': this build has no window frontend (use frontend=headless)");
#endif
    }
    if (cfg.get("frontend") == "terminal") frontend = make_terminal_frontend(m);
    if (!frontend) {
      // Without a script, piped standard input is typed as keys (not in a window's place: that run has ended).
      const bool typed = cfg.get("frontend") != "window" && !has_script(cfg) && !::isatty(STDIN_FILENO);
      frontend = make_headless_frontend(m, typed);
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    RunResult r;
    {
      ActiveRun active{cfg, m, frontend};
      ActiveRunScope scope(active);
      // Held code past its bound once the end is due, and an access nothing can stand in for, end here too.
      m.set_in_place_end([](std::exception_ptr e) {
        if (ActiveRun* run = take_active_run()) end_run_here(*run, std::move(e));
      });
      r = m.run(main, std::move(args));
    }
    frontend->finish(r);
    frontend.reset();  // the terminal's mode is given back before anything more is said
    std::fflush(stdout);
    return tell_end(cfg, r);
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "[virtual PC] configuration error: %s\n", e.what());
    return 125;
  } catch (const std::exception& e) {
    // A signal that came while the virtual PC started (its window opening) was the first end.
    if (const int sig = quit_signal(); sig != 0) {
      std::fprintf(stderr, "\n[virtual PC] run ended: %s\n", Machine::signal_why(sig).c_str());
      return 128 + sig;
    }
    std::fprintf(stderr, "[virtual PC] cannot start: %s\n", e.what());
    return 125;
  }
}

}  // namespace pc
