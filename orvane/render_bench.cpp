// Rates of rendering: one clump of a thousand polygons into the current camera, unchanged between
// frames (its projection reused) and with the camera moving (projected every frame), and a scene of
// many such clumps through its tree.
#include <benchmark/benchmark.h>

#include "orvane/bench_support.h"

namespace {

struct Frame : orvane::bench::NullDeviceCamera {
  Frame() : NullDeviceCamera(12) {}
};

// A wavy sheet of 32 by 16 quadrilaterals facing +z, centred on (x, y, z).
OvClump* sheet(double x, double y, double z) {
  OvClump* c = OvCreateClump(33 * 17, 512);
  for (int j = 0; j <= 16; ++j)
    for (int i = 0; i <= 32; ++i)
      OvAddClumpVertex(c, x + (i - 16) * 0.25, y + (j - 8) * 0.25, z + 0.1 * ((i + j) % 2));
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 32; ++i) {
      const int32_t a = j * 33 + i + 1;
      const int32_t q[4] = {a, a + 1, a + 34, a + 33};
      OvAddPolygonToClump(c, 4, q);
    }
  return c;
}

void BM_RenderClump(benchmark::State& state) {
  Frame frame;
  OvClump* clump = sheet(0, 0, 0);
  const bool moving = state.range(0) != 0;
  int64_t polygons = 0;
  double eyeX = 0.3;
  for (auto _ : state) {
    if (moving) {
      eyeX = -eyeX;
      OvSetCameraPosition(frame.camera, eyeX, -0.2, 12);
    }
    OvBeginCameraUpdate(frame.camera);
    OvRenderClump(clump);
    OvEndCameraUpdate(frame.camera);
    polygons += clump->drawable->count;
  }
  state.SetItemsProcessed(polygons);
  OvDestroyClump(clump);
}
BENCHMARK(BM_RenderClump)->Arg(0)->Arg(1);

void BM_RenderScene(benchmark::State& state) {
  Frame frame;
  OvScene* scene = OvCreateScene();
  int64_t perFrame = 0;
  for (int k = 0; k < 16; ++k) {
    OvClump* c = sheet((k % 4 - 1.5) * 9, (k / 4 - 1.5) * 5, -(k % 3) * 6.0);
    OvAddClumpToScene(scene, c);
    perFrame += c->drawable->count;
  }
  for (auto _ : state) {
    OvBeginCameraUpdate(frame.camera);
    benchmark::DoNotOptimize(OvRenderScene(scene));
    OvEndCameraUpdate(frame.camera);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * perFrame);
  OvDestroyScene(scene);
}
BENCHMARK(BM_RenderScene);

}  // namespace
