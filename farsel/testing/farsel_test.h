// Test support for the tank game's modules: a headless machine with drive C: on a temporary folder,
// the game's state as at program start, and helpers to let virtual time pass.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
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

// The level loop's, the level set-up's and the placement's globals as the program starts with them.
inline void reset_level_state() {
  level = score = score_at_level_start = award_score = 0;
  lives = 3;
  demo_last_level = demo_repeats = net_active = 0;
  flag_count = flags_left = 0;
  weapon_mask = 1;
  flag_indices.fill(0);
  pickup_indices.fill(0);
  shot_indices.fill(0);
  warp_indices.fill(0);
  level_text.fill(0);
  projectiles = {};
  participant_count = 0;
  damage = sunk = 0;
  damage_limit = 50;
  heavy_weapon = 0;
  last_attacker = -1;
  first_world_object = -1;
  last_world_object = -2;
  ball_participant = -1;
  closest_hit = 0.0f;
  pickup_weights = {2, 1, 2};
  game_values = {5, 2, 1, 2};
  pad_amount = 10;
  banner_sound_row = 0;
  enemy_count = enemy_delay_sum = 0;
  first_enemy = target_index = -1;
  flag_target_counts.fill(0);
  reset_pad_state();
  level_won = 0;
}

// Every global of the keyboard, tick and configuration modules as the program starts with them.
inline void reset_game_state() {
  scan_ring.fill(0);
  scan_ring_write = scan_ring_read = 0;
  key_states.fill(0);
  key_queue.fill(0);
  key_queue_write = key_queue_read = 0;
  key_arrived = 0;
  ticks_elapsed = tick_clock = ticks_max_seen = 0;
  tick_cap = 18;
  old_tick_vector = old_keyboard_vector = {};
  chain_keyboard = handlers_installed = 0;
  sound_on = 1;
  demo_mode = 0;
  TopCamera = BottomCamera = nullptr;
  player_block = {};
  std::memset(modem_init_string, 0, sizeof modem_init_string);
  campaign_number = 0;
  kept_settings = {};
  config_scratch.fill(0);
  std::memset(dial_buffer, 0, sizeof dial_buffer);
  mouse_present = 0;
  third_transport_unavailable = 0;
  played_rows().clear();
  net_game_type = 0;
  game_flags = game_flags2 = 0;
  game_setup.fill(0);
  session_state = {};
  serial_state = {};
  fatal_messages().clear();
  reset_matrix();
  sound_ready = 0;
  game_scene = nullptr;
  sun_light = nullptr;
  ground_clump = nullptr;
  sky_raster = nullptr;
  objects = {};
  templates = {};
  object_count = object_count_max = 0;
  participants = {};
  local_participant = nullptr;
  local_slot = view_mode = paused = 0;
  fatal_release = nullptr;
  sound_loads() = 0;
  played_now_rows().clear();
  on_play_sound_now() = nullptr;
  play_level_results().clear();
  on_play_level() = nullptr;
  play_level_calls() = 0;
  unlocked_hints().clear();
  completing_hints().clear();
  reset_level_state();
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
