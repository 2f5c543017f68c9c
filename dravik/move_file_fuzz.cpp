// Fuzzes the move-file reader: any bytes read into a small fighter's pools, for the shortest and the
// longest move, end without a crash, without an error left pending and without a block left behind.
#include <array>
#include <string>
#include <vector>

#include "dravik/animation.h"
#include "dravik/testing/small_fighter.h"
#include "orvane/model_fuzz.h"
#include "formats/qel_writer.h"
#include "orvane/orvane.h"
#include "testing/fuzz_target.h"

namespace {

// The library open on its null device, and a small fighter with parts 1 to 3.
struct Environment : orvane::fuzzing::Environment {
  std::array<dravik::KeyframePoolPtr, 3> pools;
  OvClump* root = dravik::testing::SmallFighter(pools);
};

Environment& environment() {
  static Environment e;
  return e;
}

move_frames::Frame frame(int32_t index, std::vector<int32_t> tags) {
  move_frames::Frame f{index, {}};
  for (int32_t t : tags) f.records.push_back({t, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.1f * float(t), 0.5f, -0.25f}});
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = environment();
  e.folder.write("FUZZ.QEL", std::string(reinterpret_cast<const char*>(data), size));
  const size_t before = e.machine.heap().live_blocks();
  for (int32_t group : {15, 23}) {
    const dravik::MoveGroup& g = dravik::kMoves[size_t(group)];
    dravik::ReadQelFile(e.root, "C:\\FUZZ.QEL", g.frames, g.group);
  }
  if (OvGetError() != 0 || e.machine.heap().live_blocks() != before) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {
      qel_writer::write(std::vector{frame(0, {1, 2, 3}), frame(5, {3, 2, 1}), frame(2, {1, 2, 3})}),
      qel_writer::write(std::vector{frame(0, {}), frame(4, {})}),
      qel_writer::write(std::vector{frame(1, {5, 28}), frame(30, {0, 3})}),
      {2, 0, 0, 0, 1, 0, 0, 0},  // a header with nothing after it
  };
}
