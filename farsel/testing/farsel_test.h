// Test support for the tank game's modules: a headless machine with drive C: on a temporary folder,
// the game's state as at program start, and helpers to let virtual time pass.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "farsel/collisions.h"
#include "farsel/config_file.h"
#include "farsel/fatal_exit.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/level_setup.h"
#include "farsel/menus.h"
#include "farsel/objects.h"
#include "farsel/serial_link.h"
#include "farsel/session.h"
#include "farsel/testing/doubles.h"
#include "platform/core/machine.h"
#include "platform/devices/kbc.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"

namespace farsel::testing {

// The game as a freshly loaded program holds it, and the test doubles' recorders empty.
inline void reset_game_state() {
  reset_program_state();
  played_rows().clear();
  fatal_messages().clear();
  sound_loads() = 0;
  played_now_rows().clear();
  on_play_sound_now() = nullptr;
  play_level_results().clear();
  on_play_level() = nullptr;
  play_level_calls() = 0;
  unlocked_hints().clear();
  completing_hints().clear();
  sound_driver_fails() = false;
}

inline constexpr uint64_t kTick = 65536;  // PIT input ticks per BIOS tick

struct FarselTest : ::testing::Test {
  pc::testing::TestFolder folder;
  pc::Config config = pc::Config::headless().drive('C', folder.str());
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;

  void SetUp() override { start(); }
  void TearDown() override {
    if (machine) remove_handlers();
    scope.reset();
    machine.reset();
    reset_game_state();
  }
  // (Re)starts the machine with `config`.
  void start() {
    scope.reset();
    machine.reset();
    reset_game_state();
    machine = std::make_unique<pc::Machine>(config);
    scope = std::make_unique<pc::Machine::Scope>(*machine);
  }
  pc::Machine& m() { return *machine; }
  uint64_t now() { return machine->clock().now(); }
  // Lets time pass to `t`, interrupts arriving as they fall due.
  void run_to(uint64_t t) { machine->advance_to(t); }
  // Just after the next BIOS tick: a start from which n ticks later means n ticks counted.
  void align_to_tick() { run_to((now() / kTick + 1) * kTick + 100); }
  // Queues set-1 bytes at the keyboard and runs until the program's handler has taken all of them.
  void type_bytes(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    machine->kbc().feed(v);
    while (machine->kbc().queued() > 0 || machine->kbc().output_full()) machine->idle();
  }
};

// Writes bytes into the scan ring as the keyboard handler does.
inline void put_scans(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) {
    scan_ring[size_t(scan_ring_write)] = b;
    scan_ring_write = (scan_ring_write + 1) % kScanRingSize;
  }
}

// Every code in the key queue, oldest first, read out.
inline std::vector<int> take_queue() {
  std::vector<int> codes;
  while (key_waiting()) codes.push_back(get_key());
  return codes;
}

}  // namespace farsel::testing
