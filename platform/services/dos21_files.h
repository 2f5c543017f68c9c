// int 21h console, drive, directory, file and search functions, on the machine's console and Vfs.
#pragma once

#include "platform/core/types.h"

namespace pc {

class Machine;

// Runs int 21h function AH when it is one of the console and file functions (01h, 02h, 06h-0Bh, 0Eh,
// 19h, 1Ah, 2Ah-2Dh, 2Fh, 36h, 39h-43h, 44h/00h, 47h, 4Ch, 4Eh, 4Fh, 56h) and returns true; false for
// any other function. Errors come back as DOS does: CF set, AX the error code.
bool dos21_files(Machine& m, Regs& r);

class Dos21;
// Installs those functions in the machine's int 21h dispatch table.
void install_dos21_files(Machine& m, Dos21& table);

}  // namespace pc
