// demoinstall: the separate demonstration's installer.
#include "platform/core/machine.h"
#include "setup/demo_install.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, setup::demoinstall_main); }
