// The computer tanks and the demo driver together on every level of the generated campaign: 2000 ticks of
// the object update with the driver steering the player, the weapons recorded. Run under the sanitize build
// it also shows that no table is indexed out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "farsel/autopilot.h"
#include "farsel/level_loop.h"
#include "farsel/participants.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "farsel/testing/weapon_doubles.h"
#include "platform/dos/dos.h"

namespace farsel {
namespace participants_run_test {

using testing::fired_shots;

// What the campaign showed, over all its levels.
struct Seen {
  std::map<int, int> weapons;              // computer kind -> its weapon
  std::map<int, std::set<int>> fired;       // computer kind -> projectile kinds fired
  // Level -> the templates its sharks' shapes came from (a shape applied leaves the record's template).
  std::map<int, std::set<const ObjectRecord*>> shark_shapes;
  int goal_changes = 0, jumps = 0, driver_shots = 0;
};

// The play loop's part of a demo tick for the local tank: the driver, then the tank placed from the eye point
// with the speed it hands back, kept inside the arena edge.
void drive_local_tank(float* eye_z) {
  ObjectRecord& tank = *local_participant->object;
  float x = tank.x, y = tank.y, h = tank.heading, speed = 0, climb = 0;
  autopilot(&x, &y, eye_z, &h, &speed, &climb);
  const float t = h * 3.14159265f / 180.0f;
  tank.active = 1;
  tank.x = std::clamp(x + std::cos(t) * speed, -1024.0f, 1024.0f);
  tank.y = std::clamp(y + std::sin(t) * speed, -1024.0f, 1024.0f);
  tank.z = *eye_z - 5.0f;
  tank.heading = degrees(h);
  place_object(tank);
}

void check_tick(Seen& seen, int l) {
  for (int i = 0; i < participant_count; ++i) {
    const ParticipantRecord& p = participants[size_t(i)];
    const ObjectRecord& o = *p.object;
    ASSERT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z)) << "participant " << i;
    ASSERT_LE(std::fabs(o.x), 1024.0f) << "participant " << i;
    ASSERT_LE(std::fabs(o.y), 1024.0f) << "participant " << i;
    ASSERT_GE(p.mode & 0x7F, 0);
    ASSERT_LE(p.mode & 0x7F, 3) << "participant " << i;
    ASSERT_EQ(p.mode & ~0xFF, 0);
    if (o.kind == 21) seen.shark_shapes[l].insert(o.templ);
  }
  for (const testing::FiredShot& s : fired_shots()) {
    if (s.participant == local_participant) {
      ++seen.driver_shots;
      continue;
    }
    const ObjectRecord& o = *s.participant->object;
    ASSERT_NE(o.values, nullptr);
    const int weapon = o.values->weapon;
    ASSERT_GE(weapon, 0) << "kind " << int(o.kind) << " fired without a weapon";
    const bool swapped = (weapon == 12 && s.kind == 0) || (weapon == 0 && s.kind == 12);
    ASSERT_TRUE(s.kind == weapon || swapped) << "kind " << int(o.kind) << " fired " << s.kind;
    seen.fired[o.kind].insert(weapon);
  }
  fired_shots().clear();
}

TEST(FarselComputerTanks, EveryCampaignLevelRuns2000TicksWithTheDriverWithinTheArenaAndItsRules) {
  Seen seen;
  testing::expect_clean_run(testing::run_with_game([&] {
    for (int l = 0; l < 16; ++l) {
      SCOPED_TRACE(::testing::Message() << "level " << l);
      dos::srand(unsigned(100 + l));
      demo_mode = 0;
      level = l;
      setup_level_objects();
      respawn_all();
      reset_modes();
      demo_mode = 1;
      damage = 0;
      ammo = ammo_max;
      autopilot_target = nullptr;
      stuck_count = 0;
      fired_shots().clear();
      for (int i = 1; i < participant_count; ++i) {
        const ObjectRecord& o = *participants[size_t(i)].object;
        if (o.values) seen.weapons[o.kind] = o.values->weapon;
      }
      float eye_z = base_height;
      for (int tick = 0; tick < 2000; ++tick) {
        const ObjectRecord* goal = autopilot_target;
        const int stuck = stuck_count;
        drive_local_tank(&eye_z);
        seen.goal_changes += goal != nullptr && autopilot_target != goal;
        seen.jumps += stuck > 270 && stuck_count == 0;
        // The player hovers in the second half of the level (as after a hover pickup), so sharks jump.
        hover_time = tick >= 1000 ? 10 : 0;
        ++level_ticks;
        update_objects();
        check_tick(seen, l);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }));
  // Every kind with a weapon fired it; none without one did (checked at each shot). The circling kinds 35
  // and 45 never attack.
  for (const auto& [kind, weapon] : seen.weapons) {
    if (kind == 6 || kind == 35 || kind == 45 || weapon < 0) continue;
    EXPECT_EQ(seen.fired[kind], std::set<int>{weapon}) << "kind " << kind;
  }
  EXPECT_FALSE(seen.shark_shapes.empty());
  for (const auto& [l, shapes] : seen.shark_shapes) EXPECT_GE(shapes.size(), 2u) << "level " << l;
  EXPECT_GT(seen.goal_changes, 16);
  EXPECT_GE(seen.jumps, 1);
  EXPECT_GT(seen.driver_shots, 0);
}

}  // namespace participants_run_test
}  // namespace farsel
