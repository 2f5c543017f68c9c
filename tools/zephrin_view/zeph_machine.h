// Test and benchmark support for zephrin-view: a headless machine with the flight game's directory of the
// build's data set on drive C:, as the run profile has it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"
#include "vrek/boards.h"
#include "zephrin/display.h"

namespace zephrin_view::testing {

struct ZephMachine {
  pc::testing::TestFolder drive;
  pc::Config config;

  ZephMachine() {
    namespace fs = std::filesystem;
    fs::create_directories(drive.path() / "ZEPHRIN");
    fs::copy(suite_testing::build_dir() / "data" / "zephrin", drive.path() / "ZEPHRIN", fs::copy_options::recursive);
    config = pc::Config::headless().drive('C', drive.str()).cwd("C:\\ZEPHRIN").argv0("C:\\ZEPHRIN\\ZEPHRIN.EXE");
    config.set("card", "reference");
  }

  // One run of `main` as a fresh program; `after` sees the machine once the run is over.
  pc::RunResult run(pc::ProgramMain main, const std::string& script,
                    const std::function<void(pc::Machine&)>& after = {}) {
    pc::Config c = config;
    if (!script.empty()) c.script(script);
    pc::Machine m(c);
    {
      pc::Machine::Scope scope(m);
      vrek::UseLibraryBoardRoutines();
      vrek::ResetBoardState();
    }
    zephrin::reset_display_state();
    pc::RunResult r = m.run(main, {});
    if (after) after(m);
    return r;
  }
};

}  // namespace zephrin_view::testing
