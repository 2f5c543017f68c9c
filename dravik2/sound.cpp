// The wrapper's settings for the self-running build.
#include "dravik2/sound.h"

#include <algorithm>

namespace dravik2 {

void UseSelfRunningSound() {
  dravik::SoundState& s = dravik::sound_state;
  // Each name is zero-filled, then cut at kEffectNameSize - 1 characters, so a terminating zero
  // always remains.
  for (size_t i = 0; i < kEffectNameTable.size(); ++i) {
    s.effect_names[i].fill(0);
    std::copy_n(kEffectNameTable[i].begin(), std::min(kEffectNameTable[i].size(), dravik::kEffectNameSize - 1),
                s.effect_names[i].begin());
  }
  // The wrapper's own sound-on test is turned off, and the missing-song text is replaced.
  s.effects_test_sound = false;
  s.song_not_found = "File not found\n";
}

}  // namespace dravik2
