/*
 * Program entry: passes the command line and varnel_main to pc::host_main and returns its result.
 */
#include "demos/varnel/varnel.h"
#include "platform/core/machine.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, varnel::varnel_main); }
