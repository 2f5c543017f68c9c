/*
 * Host entry point: pc::host_main runs the self-running show's main with the command line.
 */
#include "dravik2/program.h"
#include "platform/core/machine.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, dravik2::dravik2_main); }
