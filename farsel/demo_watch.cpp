// The demonstration watched: see demo_watch.h.
#include "farsel/demo_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "farsel/game_state.h"
#include "farsel/level_loop.h"
#include "farsel/load_values.h"
#include "farsel/overlay.h"
#include "farsel/play_loop.h"
#include "farsel/startup.h"
#include "farsel/weapons.h"
#include "platform/core/clock.h"
#include "platform/core/machine.h"
#include "platform/devices/kbc.h"
#include "platform/dos/dos.h"

namespace farsel {

DemoTally demo_tally;
FARSEL_LOAD_VALUES(demo_tally);

namespace {

constexpr uint64_t kBiosTick = 65536;  // PIT input ticks per BIOS tick
// Shots stop where they cross the edge: at most one step (32) past it, a mounted part its offset more.
constexpr float kArenaSlack = 1024.0f + 64.0f;

struct Watch {
  uint64_t end = 0;
  pc::Clock::EventId event{};
  bool leaving = false;
};

void check_tick(Watch& w) {
  pc::Machine& m = pc::Machine::current();
  DemoTally& t = demo_tally;
  ++t.ticks;
  t.levels = std::max(t.levels, level + 1);
  t.most_objects = std::max(t.most_objects, object_count);
  if (t.fault.empty()) t.fault = object_table_fault();
  // Past the end (or at a fault) a space bar every tick, until the demonstration takes one and leaves.
  if (m.clock().now() >= w.end || !t.fault.empty()) {
    w.leaving = true;
    const std::vector<uint8_t> space = {0x39, 0xB9};
    m.kbc().feed(space);
  }
  w.event = m.clock().schedule(m.clock().now() + kBiosTick, [&w] { check_tick(w); });
}

}  // namespace

std::string object_table_fault() {
  char text[160];
  if (object_count < 0 || object_count > kObjectCount - 1) {
    std::snprintf(text, sizeof text, "object_count %d", object_count);
    return text;
  }
  for (int i = 0; i < object_count; ++i) {
    const ObjectRecord& o = objects[size_t(i)];
    if (!o.active) continue;
    const bool finite = std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z) && std::isfinite(o.heading);
    if (!finite || std::fabs(o.x) > kArenaSlack || std::fabs(o.y) > kArenaSlack) {
      std::snprintf(text, sizeof text, "object %d (kind %d) at %g, %g, %g heading %g", i, int(o.kind), double(o.x),
                    double(o.y), double(o.z), double(o.heading));
      return text;
    }
  }
  return "";
}

int run_demo(int seconds) {
  demo_tally = {};
  demo_mode = 1;
  pc::Machine& m = pc::Machine::current();
  Watch w;
  w.end = m.clock().now() + pc::ms_to_ticks(uint64_t(seconds) * 1000);
  w.event = m.clock().schedule(m.clock().now() + kBiosTick, [&w] { check_tick(w); });
  open_log();
  read_sound_switch(1);
  start_display();
  // The demonstration ends after its fourth level: it starts again until the time is up.
  do {
    level_loop();
    demo_tally.shots += shot_count + other_shot_count;
    other_shot_count = 0;
  } while (!w.leaving);
  m.clock().cancel(w.event);
  shutdown_game();
  demo_tally.kills = kills;
  demo_tally.flags = flags_taken;
  dos::printf("farsel-probe demo: %d ticks, %d shots, %d kills, %d flags, level %d reached, at most %d objects\n",
              demo_tally.ticks, demo_tally.shots, demo_tally.kills, demo_tally.flags, demo_tally.levels,
              demo_tally.most_objects);
  if (!demo_tally.fault.empty()) {
    dos::printf("farsel-probe demo: %s\n", demo_tally.fault.c_str());
    return 3;
  }
  return 0;
}

}  // namespace farsel
