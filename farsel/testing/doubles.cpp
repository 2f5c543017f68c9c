// The tank game's test doubles: mouse_call over int 33h, a recording fatal exit, and the level loop as a
// recorder. The sound effects' doubles are in sound_doubles.cpp.
#include "farsel/testing/doubles.h"

#include "farsel/fatal_exit.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/level_loop.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {

namespace testing {
std::vector<int>& played_rows() {
  static std::vector<int> rows;
  return rows;
}
std::vector<std::string>& fatal_messages() {
  static std::vector<std::string> messages;
  return messages;
}
int& level_loop_runs() {
  static int runs = 0;
  return runs;
}
int& sound_loads() {
  static int loads = 0;
  return loads;
}
bool& sound_driver_fails() {
  static bool fails = false;
  return fails;
}
}  // namespace testing

void fatal_exit(const char* message) {
  testing::fatal_messages().emplace_back(message);
  if (fatal_release) fatal_release();
  dos::printf("%s", message);
  dos::exit(1);
}

void level_loop() { ++testing::level_loop_runs(); }

int mouse_call(const MouseRegs* request, MouseRegs* result, void*, void*) {
  pc::Regs r;
  r.eax = uint32_t(request->ax);
  r.ebx = uint32_t(request->bx);
  r.ecx = uint32_t(request->cx);
  r.edx = uint32_t(request->dx);
  pc::int86(0x33, r);
  // The driver's registers are 16 bits wide; the extension's results are signed.
  result->ax = int16_t(r.ax());
  result->bx = int16_t(r.bx());
  result->cx = int16_t(r.cx());
  result->dx = int16_t(r.dx());
  return 0;
}

}  // namespace farsel
