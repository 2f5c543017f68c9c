/*
 * Host entry point: hands the arguments and nubrel_main to the platform's host_main.
 */
#include "demos/nubrel/nubrel.h"
#include "platform/core/machine.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, nubrel::nubrel_main); }
