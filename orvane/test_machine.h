// Test support: a headless machine with drive C: on a temporary folder, and a library state that
// starts as at program start and is closed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/faults.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"

namespace orvane::testing {

struct LibraryTest : ::testing::Test {
  pc::testing::TestFolder folder;
  pc::Config config = pc::Config::headless().drive('C', folder.str());
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;

  void SetUp() override {
    orvane::resetState();
    machine = std::make_unique<pc::Machine>(config);
    scope = std::make_unique<pc::Machine::Scope>(*machine);
  }
  void TearDown() override {
    OvClose();
    scope.reset();
    machine.reset();
    orvane::resetState();
  }
  pc::Faults& faults() { return machine->faults(); }
  size_t liveBlocks() { return machine->heap().live_blocks(); }
};

}  // namespace orvane::testing
