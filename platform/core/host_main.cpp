// The real main of every deliverable: configuration from the environment, one machine, one run.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/machine.h"
#include "platform/dos/headless.h"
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
}  // namespace

int host_main(int argc, char** argv, ProgramMain main) {
  try {
    Config cfg = Config::from_environment(exe_dir());
    if (cfg.get("argv0").empty()) cfg.set("argv0", "C:\\" + exe_name(argc > 0 ? argv[0] : nullptr) + ".EXE");
    if (!cfg.has("drive.C")) {
      std::string c = suite_data_folder();
      cfg.drive('C', c);
      std::fprintf(stderr, "[virtual PC] drive C: is %s (drive.C=FOLDER chooses another)\n", c.c_str());
    }
    Machine m(cfg);
    std::unique_ptr<Frontend> frontend;
    if (cfg.get("frontend") == "window") {
      // A window nobody can see would run unseen and never end: without a display, stop at once.
      if (!has_display())
        throw ConfigError("option 'frontend': 'window' needs a display, and neither DISPLAY nor WAYLAND_DISPLAY "
                          "is set (use frontend=headless)");
#ifdef PC_HAVE_WINDOW
      frontend = make_window_frontend(m);
#else
      throw ConfigError("option 'frontend': this build has no window frontend (use frontend=headless)");
#endif
    }
    if (cfg.get("frontend") == "terminal") frontend = make_terminal_frontend(m);
    if (!frontend) {
      // Without a script, piped standard input is typed as keys.
      bool script = !cfg.get("script").empty() || !cfg.get("script.text").empty();
      frontend = make_headless_frontend(m, !script && !::isatty(STDIN_FILENO));
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    RunResult r = m.run(main, std::move(args));
    frontend->finish(r);
    std::fflush(stdout);
    if (r.status == RunStatus::Exited) return r.exit_code;
    std::fprintf(stderr, "\n[virtual PC] run ended: %s\n%s", to_string(r.status), r.diagnostic.c_str());
    return r.status == RunStatus::ScriptEnd || r.status == RunStatus::HostQuit ? 0 : 125;
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "[virtual PC] configuration error: %s\n", e.what());
    return 125;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[virtual PC] cannot start: %s\n", e.what());
    return 125;
  }
}

}  // namespace pc
