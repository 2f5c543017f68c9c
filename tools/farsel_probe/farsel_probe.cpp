// farsel-probe: probes of the tank game's modules on the virtual PC.
//   farsel-probe input [chain]   installs the game's keyboard and tick handlers and prints, with the tick
//                                clock, every change of a key state and every key code queued, until Esc
//                                is queued; "chain" also passes each keyboard interrupt on to the BIOS.
#include <array>
#include <cstring>

#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace {

int usage() {
  dos::printf("usage: farsel-probe input [chain]\n");
  return 2;
}

int input_probe() {
  using namespace farsel;
  install_handlers();
  tick_clock = 0;
  dos::printf("farsel-probe input: tick, scan states and key codes until Esc\n");
  std::array<int, 128> shown{};
  for (;;) {
    pump_keyboard();
    for (int s = 0; s < 128; ++s)
      if (key_states[size_t(s)] != shown[size_t(s)]) {
        shown[size_t(s)] = key_states[size_t(s)];
        dos::printf("%4d  scan %02Xh  state %d\n", tick_clock, s, shown[size_t(s)]);
      }
    while (key_queue_read != key_queue_write) {
      const int code = get_key();
      if (code >= 32 && code < 127)
        dos::printf("%4d  key %d '%c'\n", tick_clock, code, code);
      else
        dos::printf("%4d  key %d\n", tick_clock, code);
      if (code == 27) {
        remove_handlers();
        dos::printf("farsel-probe input: Esc\n");
        return 0;
      }
    }
    // The states and the queue change only when an interrupt arrives.
    pc::idle();
  }
}

int probe_main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "input") != 0) return usage();
  if (argc == 3) {
    if (std::strcmp(argv[2], "chain") != 0) return usage();
    farsel::chain_keyboard = 1;
  }
  return input_probe();
}

}  // namespace

int main(int argc, char** argv) { return pc::host_main(argc, argv, probe_main); }
