// Support for tests and benchmarks of the fighting game's program: one run of a program main on a fresh
// machine, with the scene library, the card's board routines and the KVX device as a fresh process has them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvane/fresh_run.h"

namespace dravik::testing {

// `before` sees the machine before the run (to watch it or set faults), `after` once the run is over.
inline pc::RunResult run_program(const pc::Config& config, pc::ProgramMain main, const std::vector<std::string>& args,
                                 const std::function<void(pc::Machine&)>& before = {},
                                 const std::function<void(pc::Machine&)>& after = {}) {
  return orvane::testing::run_fresh(config, main, args, before, after);
}

}  // namespace dravik::testing
