// Support for tests and benchmarks of the fighting game's program: one run of a program main on a fresh
// machine, with the scene library, the card's board routines and the KVX device as a fresh process has them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "platform/core/machine.h"
#include "vrek/boards.h"

namespace dravik::testing {

// `before` sees the machine before the run (to watch it or set faults), `after` once the run is over.
inline pc::RunResult run_program(const pc::Config& config, pc::ProgramMain main, const std::vector<std::string>& args,
                                 const std::function<void(pc::Machine&)>& before = {},
                                 const std::function<void(pc::Machine&)>& after = {}) {
  orvane::resetState();
  pc::Machine m(config);
  {
    pc::Machine::Scope scope(m);
    vrek::UseLibraryBoardRoutines();
    vrek::ResetBoardState();
    orvane::kvx::resetDevice();
  }
  if (before) before(m);
  pc::RunResult r = m.run(main, args);
  if (after) after(m);
  orvane::resetState();
  return r;
}

}  // namespace dravik::testing
