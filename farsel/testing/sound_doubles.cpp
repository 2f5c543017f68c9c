// The tank game's sound effects as test doubles: play_sound and play_sound_now record the rows, and the
// sound start-up counts its loads and installs a driver unless told it cannot. Binaries that link the
// game's own sound effects leave this file out.
#include "farsel/game_state.h"
#include "farsel/sound_effects.h"
#include "farsel/testing/doubles.h"

namespace farsel {

void load_sounds() { ++testing::sound_loads(); }

int install_sound_driver() {
  if (testing::sound_driver_fails()) return 1;
  sound_ready = 1;
  return 0;
}

int play_sound(int row) {
  testing::played_rows().push_back(row);
  return 0;
}

int play_sound_now(int row) {
  testing::played_now_rows().push_back(row);
  if (testing::on_play_sound_now()) testing::on_play_sound_now()(row);
  return 0;
}

}  // namespace farsel
