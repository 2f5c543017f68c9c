// Rates of the per-frame work on a clump's vertices: projection in its three modes and the screen
// rectangle from the box corners.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "orvane/bench_support.h"

namespace {

struct Scene : orvane::bench::NullDeviceCamera {
  Scene() : NullDeviceCamera(10) {
    OvUpdateCameraViewMatrix(camera);
    OvSetDepthRange(1.0 / 65536, 20.0 / 65536);
  }
};

std::vector<OvVertex> randomVertices(size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  std::vector<OvVertex> v(n);
  for (auto& x : v) x = OvVertex{.x = u(rng), .y = u(rng), .z = u(rng)};
  return v;
}

void BM_ProjectVertices(benchmark::State& state) {
  Scene scene;
  auto vertices = randomVertices(4096);
  const int32_t mode = int32_t(state.range(0));
  for (auto _ : state) {
    OvProjectVertices(vertices.data(), int32_t(vertices.size()), &scene.camera->viewMatrix, 320 << 16,
                      240 << 16, mode);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(vertices.size()));
}
BENCHMARK(BM_ProjectVertices)->Arg(OvProjectPerspective)->Arg(OvProjectCameraSpace)->Arg(OvProjectParallel);

// A box in front of the camera, and one across its near plane (faces clipped one by one).
void BM_ClumpScreenRect(benchmark::State& state) {
  Scene scene;
  const float nearZ = state.range(0) ? 12.0f : 2.0f;
  OvClump* clump = OvCreateClump(0, 0);
  OvAddClumpVertex(clump, -1, -1, -1);
  OvAddClumpVertex(clump, 1, 1, nearZ);
  OvUpdateClumpLTM(clump);
  OvMatrix work;
  OvScreenRect rect;
  for (auto _ : state)
    benchmark::DoNotOptimize(OvComputeClumpScreenRect(clump, &work, scene.camera, &rect, nullptr, nullptr));
  state.SetItemsProcessed(int64_t(state.iterations()));
  OvDestroyClump(clump);
}
BENCHMARK(BM_ClumpScreenRect)->Arg(0)->Arg(1);

}  // namespace
