// Test doubles of the weapons the computer tanks and the demo driver call: each shot fired is recorded
// with its kind, the firing object's heading and the slot, and the projectile updates are counted.
#pragma once

#include <vector>

namespace farsel {
struct ParticipantRecord;
}

namespace farsel::testing {

struct FiredShot {
  const ParticipantRecord* participant;
  int kind;
  float heading;
  int slot;
};

// The shots fire_tank_weapon was asked for, oldest first.
std::vector<FiredShot>& fired_shots();
// How often update_projectiles ran.
int& projectile_updates();

}  // namespace farsel::testing
