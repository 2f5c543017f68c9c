// OpClear: colour and depth clears of a render context's clip bound over its clip list.
#pragma once

#include "vrek/engine_state.h"

namespace vrek {

// The set-up handler of OpClear (0x0004); returns the clear routine it chose.
Routine OpClear();

// The four clear routines; each consumes one 24-byte packet.
Routine ClearIndexedFast();
Routine ClearRgbFast();
Routine ClearIndexed();
Routine ClearRgb();

}  // namespace vrek
