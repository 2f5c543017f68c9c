// The mouse driver call of the delivered game: an empty routine, so the mouse never reports anything.
// It stands alone in this file so that a build can give the call a real driver instead.
#include "farsel/keyboard.h"

namespace farsel {

int mouse_call(const MouseRegs*, MouseRegs*, void*, void*) { return 0; }

}  // namespace farsel
