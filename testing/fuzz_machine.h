// Fuzz support: one headless machine for a whole fuzzing run, its drive C: on a temporary folder, entered
// for the run's lifetime.
#pragma once

#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"

namespace fuzz {

struct FuzzMachine {
  pc::testing::TestFolder c;
  pc::Machine machine{pc::Config::headless().drive('C', c.str())};
  pc::Machine::Scope scope{machine};
};

inline FuzzMachine& fuzz_machine() {
  static FuzzMachine m;
  return m;
}

}  // namespace fuzz
