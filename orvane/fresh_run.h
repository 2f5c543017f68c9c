// One run of a program's main on a new machine as a fresh process would start it: the scene library, the
// card's board routines and the KVX device begin from their power-on state, and the scene library's state
// is dropped again once the run is over.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "platform/core/machine.h"
#include "vrek/boards.h"

namespace orvane::testing {

// `before` sees the machine before the run (to watch it or set faults), `after` once the run is over.
inline pc::RunResult run_fresh(const pc::Config& config, pc::ProgramMain main, const std::vector<std::string>& args,
                               const std::function<void(pc::Machine&)>& before = {},
                               const std::function<void(pc::Machine&)>& after = {}) {
  orvane::resetState();
  pc::Machine m(config);
  if (before) before(m);
  pc::RunResult r = m.run(main, args);
  if (after) after(m);
  orvane::resetState();
  return r;
}

}  // namespace orvane::testing
