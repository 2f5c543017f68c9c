// farsel_m: the tank arena game.
#include "farsel/startup.h"
#include "platform/core/machine.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, farsel::farsel_main); }
