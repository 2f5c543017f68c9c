// The scripted game of farsel/testdata/play.scr, played once on the installed game's folder with its pictures,
// sound and console captured; shared by the program tests that check what the run shows and plays.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "farsel/play_loop.h"
#include "farsel/startup.h"
#include "farsel/weapons.h"
#include "orvane/fresh_run.h"
#include "platform/core/machine.h"
#include "platform/dos/capture.h"
#include "platform/dos/headless.h"
#include "farsel/testing/program_run.h"
#include "testing/source_dir.h"
#include "testing/host_file.h"

namespace farsel::testing {

// Every file a run captured, by name, with its bytes.
inline std::map<std::string, std::string> captured(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = suite_testing::read_file(e.path());
  return out;
}

// The scripted game, shared with the test that runs the program twice (farsel/CMakeLists.txt).
inline std::string play_script() {
  return suite_testing::read_file(suite_testing::source_dir() / "farsel" / "testdata" / "play.scr");
}

// What the game kept of the run once it is over: flags taken, computer tanks destroyed, the score.
struct Tally {
  int flags = -1, kills = -1, score = -1;
};

// One scripted game into `capture_dir`; `before` sees the machine once the headless frontend is attached.
inline pc::RunResult play_once(Install& game, const fs::path& capture_dir, Tally& tally,
                               const std::function<void(pc::Machine&)>& before = {}) {
  pc::Config c = game.config;
  c.script(play_script())
      .set("capture.dir", capture_dir.string())
      .set("capture.frames", "script")
      .set("capture.audio", "on")
      .set("capture.console", "on");
  pc::prepare_capture_folder(c);
  std::unique_ptr<pc::Headless> frontend;
  return run_fresh(
      c, farsel_main, {},
      [&](pc::Machine& m) {
        frontend = std::make_unique<pc::Headless>(m);
        if (before) before(m);
      },
      [&](pc::Machine&) {
        frontend.reset();
        tally = {flags_taken, kills, score};
      });
}

}  // namespace farsel::testing
