// The weapon unlocks as a recorder of the hints asked for (testing/doubles.h).
#include "farsel/level_loop.h"
#include "farsel/testing/doubles.h"

namespace farsel {

int unlock_weapons(int hint) {
  testing::unlocked_hints().push_back(hint);
  return testing::completing_hints().contains(hint) ? 1 : 0;
}

}  // namespace farsel
