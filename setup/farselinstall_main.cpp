// farselinstall: the tank game's installer.
#include "platform/core/machine.h"
#include "setup/farsel_install.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, setup::farselinstall_main); }
