// The tank game's installer.
#pragma once

namespace setup {

// The whole installation, as the program's main.
int farselinstall_main(int argc, char** argv);

}  // namespace setup
