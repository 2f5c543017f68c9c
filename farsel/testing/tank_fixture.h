// Test support for the computer tanks and the demo driver: participants, world objects and the level's
// pools on object records filled by hand (no models), with the weapons and sounds recorded.
#pragma once

#include <algorithm>
#include <tuple>

#include "farsel/autopilot.h"
#include "farsel/collisions.h"
#include "farsel/level_file.h"
#include "farsel/objects.h"
#include "farsel/testing/farsel_test.h"
#include "farsel/testing/weapon_doubles.h"

namespace farsel::testing {

// Object slots: participants' objects from 100, world objects from 120, a flag at 150, and 170 an unused one.
constexpr int kUnused = 170;

struct TankFixture : FarselTest {
  ObjectRecord* player = nullptr;

  void SetUp() override {
    FarselTest::SetUp();
    fired_shots().clear();
    played_rows().clear();
    flag_indices.fill(kUnused);
    pickup_indices.fill(kUnused);
    warp_indices.fill(kUnused);
    level = 0;
    base_height = 5.0f;
    tank_speed = 0.0f;
    hover_time = 0;
    view_mode = 0;
    level_ticks = 0;
    ammo = ammo_max = 50;
    autopilot_target = nullptr;
    stuck_count = 0;
    player = &add(0, 6, 0, 0);
    player->z = 5.0f;
    local_participant = &participants[0];
    local_slot = 0;
  }

  // Participant i of the kind at (x, y) with heading h: its object in slot 100 + i, active, with the kind's
  // values (all 0 but what the test sets).
  static ObjectRecord& add(int i, int kind, float x, float y, float h = 0) {
    ObjectRecord& o = objects[size_t(100 + i)];
    o = {};
    o.kind = uint8_t(kind);
    o.x = x;
    o.y = y;
    o.heading = h;
    o.active = 1;
    o.values = &kind_values[size_t(kind)];
    participants[size_t(i)] = {};
    participants[size_t(i)].object = &o;
    participant_count = std::max(participant_count, i + 1);
    object_count = std::max(object_count, 101 + i);
    return o;
  }
  static BvalEntry& values(int kind) {
    BvalEntry& v = kind_values[size_t(kind)];
    v.kind = kind;
    v.weapon = -1;
    return v;
  }
  // A plain active object in a slot (a flag, a pickup), of the kind and colours.
  static ObjectRecord& item(int slot, float x, float y, int kind = 12, int colour = 0) {
    ObjectRecord& o = objects[size_t(slot)];
    o = {};
    o.kind = uint8_t(kind);
    o.x = x;
    o.y = y;
    o.active = 1;
    o.colour = o.base_colour = uint8_t(colour);
    object_count = std::max(object_count, slot + 1);
    return o;
  }
  // A world object: a box of half sizes hx by hy at (x, y).
  static ObjectRecord& wall(int n, float x, float y, float hx, float hy) {
    ObjectRecord& o = item(120 + n, x, y, 3);
    std::tie(o.box_min_x, o.box_max_x, o.box_min_y, o.box_max_y, o.box_max_z) = std::tuple(-hx, hx, -hy, hy, 20.0f);
    o.radius = std::max(hx, hy);
    update_footprint(o);
    first_world_object = 120;
    last_world_object = std::max(last_world_object, 120 + n);
    object_count = std::max(object_count, 121 + n);
    return o;
  }
};

}  // namespace farsel::testing
