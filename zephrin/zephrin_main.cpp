/*
 * Starts the flight game by passing its entry routine and arguments to the platform's host runner.
 */
#include "platform/core/machine.h"
#include "zephrin/game.h"

int main(int argc, char** argv) { return pc::host_main(argc, argv, zephrin::zephrin_main); }
