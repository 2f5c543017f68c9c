// Test support for the computer players: the fight fixture with a headless machine for the run time's
// generator and clock, and the players' state as the program starts, with a hold counter that does not
// run out (so that fighter 'b' draws no strategy unless a test asks for it).
#pragma once

#include <memory>

#include "dravik/opponent.h"
#include "dravik/testing/fight_test.h"
#include "platform/core/machine.h"

namespace dravik::testing {

struct ComputerTest : FightTest {
  std::unique_ptr<pc::Machine> machine = std::make_unique<pc::Machine>(pc::Config::headless());
  pc::Machine::Scope scope{*machine};

  void SetUp() override {
    FightTest::SetUp();
    ResetOpponentState();
    opponent.hold_counter = 1 << 20;
  }
  void TearDown() override {
    ResetOpponentState();
    FightTest::TearDown();
  }
};

}  // namespace dravik::testing
