// The weapons as test doubles: see weapon_doubles.h. Binaries that link the game's own weapons leave this
// file out.
#include "farsel/testing/weapon_doubles.h"

#include "farsel/game_state.h"
#include "farsel/level_loop.h"
#include "farsel/testing/doubles.h"
#include "farsel/weapons.h"

namespace farsel {

namespace testing {

std::vector<FiredShot>& fired_shots() {
  static std::vector<FiredShot> shots;
  return shots;
}

int& projectile_updates() {
  static int n = 0;
  return n;
}

}  // namespace testing

void fire_tank_weapon(ParticipantRecord& participant, int kind, int slot) {
  testing::fired_shots().push_back(
      {&participant, kind, participant.object ? participant.object->heading : 0.0f, slot});
}

void update_projectiles() { ++testing::projectile_updates(); }

int unlock_weapons(int hint) {
  testing::unlocked_hints().push_back(hint);
  return testing::completing_hints().contains(hint) ? 1 : 0;
}

}  // namespace farsel
