// Rates of relighting: the facet and vertex kernels over a clump of many polygons and vertices, with
// one light of each type switched on, and the update and traversal of a scene of many clumps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"

namespace {

struct Lit {
  pc::Machine machine{pc::Config::headless()};
  pc::Machine::Scope scope{machine};
  Lit() {
    orvane::resetState();
    OvOpen("NullDevice", nullptr, 0, nullptr);
  }
  ~Lit() {
    OvClose();
    orvane::resetState();
  }
};

// A grid of n x n quadrilaterals bent into a wave, so the normals vary.
OvClump* grid(int n) {
  OvClump* c = OvCreateClump((n + 1) * (n + 1), n * n);
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      OvAddClumpVertex(c, x * 0.1, y * 0.1, 0.3 * std::sin(x * 0.3) * std::cos(y * 0.2));
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int32_t a = y * (n + 1) + x + 1;
      const int32_t q[4] = {a, a + 1, a + n + 2, a + n + 1};
      OvAddPolygonToClump(c, 4, q);
    }
  }
  return c;
}

void BM_RelightClump(benchmark::State& state) {
  Lit lit;
  OvClump* c = grid(32);
  OvSetClumpLightSampling(c, int32_t(state.range(0)));
  OvScene* scene = OvGetGlobalScene();
  OvCreateLight(OvLightDirectional, -1, -2, -3, 0.8);
  OvCreateLight(OvLightPoint, 1, 1, 2, 0.6);
  OvCreateLight(OvLightSpot, 1.5, 4, 1, 0.7);
  for (auto _ : state) {
    OvMarkSceneLightsChanged(scene);
    OvLightClump(c);
    benchmark::DoNotOptimize(c->lightingStamp);
  }
  const int64_t elements = state.range(0) == OvFacet ? c->drawable->count : OvGetClumpNumVertices(c);
  state.SetItemsProcessed(state.iterations() * elements);
  state.SetLabel(state.range(0) == OvFacet ? "polygons" : "vertices");
}
BENCHMARK(BM_RelightClump)->Arg(OvFacet)->Arg(OvVertexLit);

void BM_UpdateAndTraverseScene(benchmark::State& state) {
  Lit lit;
  OvScene* scene = OvCreateScene();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  std::vector<OvClump*> clumps;
  for (int i = 0; i < state.range(0); ++i) {
    OvClump* c = grid(2);
    OvMatrix m;
    OvMatrixTranslate(OvMatrixIdentity(&m), u(rng), u(rng), u(rng), OvReplace);
    OvTransformClump(c, &m, OvReplace);
    OvAddClumpToScene(scene, c);
    clumps.push_back(c);
  }
  OvCamera* camera = OvCreateCamera(320, 200, nullptr);
  OvSetCameraViewport(camera, 0, 0, 320, 200);
  OvSetCameraPosition(camera, 0, 0, 60);
  OvBeginCameraUpdate(camera);
  size_t next = 0;
  for (auto _ : state) {
    // One clump moves per frame, as in a game loop.
    OvMatrix m;
    OvMatrixTranslate(OvMatrixIdentity(&m), 0.01, 0, 0, OvReplace);
    OvTransformClump(clumps[next++ % clumps.size()], &m, OvPostconcat);
    OvUpdateSceneTree(scene);
    OvTraverseTree(scene->root);
    benchmark::DoNotOptimize(scene->pendingCount);
    for (int32_t i = 0; i < scene->pendingCount; ++i)
      if (scene->pending[i]->flags & OvNodeGroupHead) OvClearGroupRects(scene->pending[i]);
    scene->pendingCount = 0;
  }
  OvEndCameraUpdate(camera);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames");
  OvDestroyScene(scene);
}
BENCHMARK(BM_UpdateAndTraverseScene)->Arg(64);

}  // namespace
