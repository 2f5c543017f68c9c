// Test support: the flight game run frame by frame on a headless machine, its input from a script, with an
// autopilot that can point the player's nose at the nearest enemy before each frame (a scripted pointer
// cannot follow a moving target), and a record of each frame: the world after it was drawn, the BIOS tick,
// the sound channels, and every picture the card presented.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/devices/audio_sink.h"
#include "platform/dos/capture.h"
#include "zephrin/display.h"
#include "zephrin/game.h"
#include "zephrin/sound.h"
#include "zephrin/squads.h"
#include "zephrin/testing/zeph_machine.h"

namespace zephrin::testing {

// What one frame left behind.
struct FrameRecord {
  int level = 0;
  int8_t player_state = 0;
  int player_hit_points = 0;
  int enemies = 0;  // enemy slots in use
  uint32_t tick = 0;
  uint64_t dsp_bytes = 0;  // sound the card had played when the frame ended
  std::array<SbChannel, 4> channels{};
  int interrupts = 0;  // the card's interrupts so far: the half playing now
  int serviced = 0;    // the interrupt count of the last refill
  std::array<Ship, kShipSlots> ships{};
  std::array<Shot, kShotSlots> shots{};
  Mat4 terrain{};
};

struct FlightHarness {
  // Aims while the level is below this one (and the player flies): 0 = never.
  int aim_below_level = 0;
  // The level the first frame plays (the game starts at 0).
  int first_level = 0;
  // Stops the run (exit 0) after this many frames: 0 = never.
  int frame_limit = 0;
  std::vector<FrameRecord> frames;
  bool playing = false;  // past the start-up
  // Each presented picture with the number of its frame counted from 1 (0 before the first frame).
  std::function<void(const pc::Frame&, size_t frames_run)> on_picture;

  static FlightHarness*& current() {
    static FlightHarness* h = nullptr;
    return h;
  }

  // Points the player at the nearest flying enemy, its gun line through the enemy's centre; stands off
  // 2000 units.
  static void aim() {
    Ship& player = world.ships[0];
    if (player.state != kFlying) return;
    const Ship* target = nullptr;
    float best = 0;
    for (int i = 1; i < kShipSlots; ++i) {
      const Ship& s = world.ships[size_t(i)];
      if (s.state != kFlying) continue;
      const float d = ship_distance_sq(player, s);
      if (!target || d < best) target = &s, best = d;
    }
    if (!target) return;
    Vec4 to;
    for (size_t i = 0; i < 3; ++i) to.e[i] = target->matrix.m[i][3] - player.matrix.m[i][3];
    to.e[1] += 100.0f;  // the gun sits 100 below the nose
    Vec4 z, x, y;
    common::vec_normalize(to, z);
    common::vec_cross(Vec4{{0, 1, 0, 0}}, z, x);
    common::vec_normalize(x, x);
    common::vec_cross(z, x, y);
    common::mat_set_column(player.matrix, 0, x);
    common::mat_set_column(player.matrix, 1, y);
    common::mat_set_column(player.matrix, 2, z);
    if (std::sqrt(best) < 2000.0f) player.speed = 0;
  }

  static void record() {
    FlightHarness& h = *current();
    FrameRecord r;
    r.level = world.level;
    r.player_state = world.ships[0].state;
    r.player_hit_points = world.ships[0].hit_points;
    for (int i = 1; i < kShipSlots; ++i) r.enemies += world.ships[size_t(i)].state != kFree;
    r.tick = bios_ticks();
    r.dsp_bytes = pc::Machine::current().audio().dsp_bytes();
    r.channels = sb_state.channels;
    r.interrupts = sb_state.irq_count;
    r.serviced = sb_state.last_serviced;
    r.ships = world.ships;
    r.shots = world.shots;
    r.terrain = world.terrain.matrix;
    h.frames.push_back(r);
  }

  static int main(int argc, char** argv) {
    FlightHarness& h = *current();
    Frame frame;
    start_game(argc, argv, frame);
    h.playing = true;
    if (h.first_level) {
      world.level = h.first_level;
      start_level(world.level);
    }
    for (;;) {
      if (h.frame_limit && int(h.frames.size()) >= h.frame_limit) dos::exit(0);
      if (world.level < h.aim_below_level) aim();
      run_frame(frame);
      record();
    }
  }

  // The game on `machine` with `args` and `script`; the pictures go to on_picture as they are presented.
  pc::RunResult run(ZephMachine& machine, const std::vector<std::string>& args, const std::string& script,
                    const std::function<void(pc::Machine&)>& after = {}) {
    current() = this;
    frames.clear();
    playing = false;
    machine.config.set("capture.frames", "all");
    return machine.run(&FlightHarness::main, script, after, args, [this](pc::Machine& m) {
      m.capture().set_retain(false);
      m.capture().set_sink([this](const std::string&, const pc::Frame& f) {
        if (on_picture) on_picture(f, playing ? frames.size() + 1 : 0);
      });
    });
  }
};

}  // namespace zephrin::testing
