// The separate demonstration's installer.
#pragma once

namespace setup {

// The whole installation, as the program's main.
int demoinstall_main(int argc, char** argv);

}  // namespace setup
