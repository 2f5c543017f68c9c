/*
 * Passes the command line and pellam_main to pc::host_main, whose result becomes the exit code.
 */
#include "demos/pellam/pellam.h"
#include "platform/core/machine.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, pellam::pellam_main); }
