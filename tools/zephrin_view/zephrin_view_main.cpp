/*
 * Runs zephrin_view_main through pc::host_main with the command line and returns its result.
 */
#include "platform/core/machine.h"
#include "tools/zephrin_view/zephrin_view.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, zephrin_view::zephrin_view_main); }
