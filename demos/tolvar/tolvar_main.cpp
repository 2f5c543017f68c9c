/*
 * Runs tolvar_main under the platform's host entry and returns its exit status.
 */
#include "demos/tolvar/tolvar.h"
#include "platform/core/machine.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, tolvar::tolvar_main); }
