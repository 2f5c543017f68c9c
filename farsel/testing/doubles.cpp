// The tank game's test doubles: mouse_call over int 33h and a recording fatal exit. The sound effects', the
// play loop's and the weapon unlocks' doubles have files of their own, so a binary can link the real ones.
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
std::vector<int>& played_now_rows() {
  static std::vector<int> rows;
  return rows;
}
std::function<void(int)>& on_play_sound_now() {
  static std::function<void(int)> hook;
  return hook;
}
std::deque<int>& play_level_results() {
  static std::deque<int> results;
  return results;
}
std::function<void()>& on_play_level() {
  static std::function<void()> hook;
  return hook;
}
int& play_level_calls() {
  static int calls = 0;
  return calls;
}
std::vector<int>& unlocked_hints() {
  static std::vector<int> hints;
  return hints;
}
std::set<int>& completing_hints() {
  static std::set<int> hints;
  return hints;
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
