// The play loop as a recorder: each call takes the next scripted result (testing/doubles.h).
#include "farsel/game_state.h"
#include "farsel/level_loop.h"
#include "farsel/testing/doubles.h"

namespace farsel {

int play_level() {
  ++testing::play_level_calls();
  if (testing::on_play_level()) testing::on_play_level()();
  int r = -1;
  if (!testing::play_level_results().empty()) {
    r = testing::play_level_results().front();
    testing::play_level_results().pop_front();
  }
  if (r == 0) ++level;
  return r;
}

}  // namespace farsel
