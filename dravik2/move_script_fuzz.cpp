// Fuzzes the move-script loader: any bytes as the first and the last of a small fighter's 24 scripts (the
// others empty) end without a crash, without an error left pending and without a block left behind.
#include <array>
#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/moves.h"
#include "dravik/testing/small_fighter.h"
#include "orvane/model_fuzz.h"
#include "dravik2/scripts.h"
#include "orvane/orvane.h"
#include "testing/fuzz_target.h"

namespace {

// The scripts' file name for letter 'x'.
std::string ScriptName(const dravik::MoveGroup& g) {
  std::string name(g.script);
  name[0] = 'x';
  return name;
}

// The library open on its null device, a small fighter with parts 1 to 3, and its scripts on C:.
struct Environment : orvane::fuzzing::Environment {
  std::array<dravik::KeyframePoolPtr, 3> pools;
  OvClump* root = dravik::testing::SmallFighter(pools);
};

Environment& environment() {
  static Environment e;
  static const bool ready = [] {
    for (const dravik::MoveGroup& g : dravik::kMoves) e.folder.write(ScriptName(g), "");
    std::string("C:\\").copy(dravik::game.data_dirs[dravik::kAnimationsDir].data(), 3);
    return true;
  }();
  (void)ready;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = environment();
  const std::string text(reinterpret_cast<const char*>(data), size);
  e.folder.write(ScriptName(dravik::kMoves.front()), text);
  e.folder.write(ScriptName(dravik::kMoves.back()), text);
  const size_t before = e.machine.heap().live_blocks();
  dravik2::LoadFighterScripts(e.root, 'x');
  if (OvGetError() != 0 || e.machine.heap().live_blocks() != before) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  auto seed = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return {seed("frame 0\ntransform 1 1 0 0 0 1 0 0 0 1 0 0.5 0\nframe 10\ntransform 3 1 0 0 0 1 0 0 0 1 0 0 1\n"),
          seed("transform 2 1 0 0 0 1 0 0 0 1 0 0 0\nFRAME # c\n 4\r\nTransform 28 1 0 0 0 1 0 0 0 1 0 0 0\n"),
          seed("frame 11\n"), seed("frame -3abc\ntransform 9 1 2 3")};
}
