// The self-running build's use of the fighting game's sound wrapper: the fight is always 'b' (player 1)
// against 'h' (player 2), so the effect names are a fixed table; effects load and slots empty without the
// wrapper's own sound-on test, and a missing song prints "File not found".
#pragma once

#include <array>
#include <string_view>

#include "dravik/sound_wrapper.h"

namespace dravik2 {

// Entries 0 to 6 are player 1's effects, 7 to 13 player 2's.
inline constexpr std::array<std::string_view, dravik::kEffectNames> kEffectNameTable = {
    "batk    .8  ", "bclnk   .8  ", "bfall   .8  ", "bkill   .8  ", "bthud   .8  ", "buhh    .8  ", "bgm1    .8  ",
    "hatk    .8  ", "hclnk   .8  ", "hfall   .8  ", "hkill   .8  ", "hthud   .8  ", "huhh    .8  ", "hgm1    .8  "};

// Sets the wrapper up as this build uses it.
void UseSelfRunningSound();

}  // namespace dravik2
