// Test and benchmark support for the flight game and zephrin-view: a headless machine with the flight
// game's directory of the build's data set on drive C:, as the run profile has it.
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

namespace zephrin::testing {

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

  // One run of `main` as a fresh program with `args`; `before` sees the machine before the run starts and
  // `after` once it is over.
  pc::RunResult run(pc::ProgramMain main, const std::string& script,
                    const std::function<void(pc::Machine&)>& after = {}, const std::vector<std::string>& args = {},
                    const std::function<void(pc::Machine&)>& before = {}) {
    pc::Config c = config;
    if (!script.empty()) c.script(script);
    pc::Machine m(c);
    zephrin::reset_display_state();
    if (before) before(m);
    pc::RunResult r = m.run(main, args);
    if (after) after(m);
    return r;
  }
};

}  // namespace zephrin::testing
