// install: the fighting game's installer.
#include "platform/core/machine.h"
#include "setup/install.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, setup::install_main); }
