// A program run headless with drive C: on a host folder (the current directory C:\) and one key waiting for
// the keypress a fatal stop asks for: what tests of a program's failure paths look at (exit code, console
// transcript, what was left open).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/core/machine.h"

namespace suite_testing {

inline pc::RunResult run_stopping(pc::ProgramMain main, const std::string& c_folder,
                                  std::vector<std::string> args = {}) {
  pc::Machine m(pc::Config::headless()
                    .drive('C', c_folder)
                    .cwd("C:\\")
                    .argv0("C:\\TEST.EXE")
                    .script("wait key space\nlimit 600s\n"));
  return m.run(main, std::move(args));
}

}  // namespace suite_testing
