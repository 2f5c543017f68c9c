// One frame of the generated scene on the KVX device at 640 x 400 x 16, headless: begin, clear (the
// backdrop), render, end, show.
#include <benchmark/benchmark.h>

#include <memory>

#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "tools/ov_scene/scene_builder.h"

namespace {

void BM_SceneFrame(benchmark::State& state) {
  pc::testing::TestFolder folder;
  // The library's state is reset before the machine is made and again after OvClose, so each run
  // starts and ends without state left by another.
  orvane::resetState();
  pc::Machine machine(pc::Config::headless().drive('C', folder.str()));
  pc::Machine::Scope scope(machine);
  const ov_scene::SceneDescription description = ov_scene::describeScene();
  OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
  // A library that does not open, or a scene that cannot be built, skips the run with an error
  // instead of timing it; the second case closes the library first.
  if (!OvOpen("KVX", nullptr, 3, options)) {
    state.SkipWithError("the library does not open on the KVX card");
    return;
  }
  const ov_scene::BuiltScene built = ov_scene::buildScene(description, "C:\\SCENE.BMP");
  if (!built.scene) {
    state.SkipWithError("the scene cannot be built");
    OvClose();
    return;
  }
  for (auto _ : state) {
    OvBeginCameraUpdate(built.camera);
    OvClearCameraViewport(built.camera);
    OvRenderScene(built.scene);
    OvEndCameraUpdate(built.camera);
    OvShowCameraImage(built.camera, nullptr);
  }
  // kIsRate divides the iteration count by the elapsed time: 500 frames in 2 seconds show 250
  // frames/s.
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  OvClose();
  orvane::resetState();
}
BENCHMARK(BM_SceneFrame)->Unit(benchmark::kMillisecond);

}  // namespace
