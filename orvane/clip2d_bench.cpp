// Rates of the screen-edge clipper: polygons that need no clip, and polygons across the viewport's
// edges with perspective-corrected light and texture carried onto the new vertices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"

namespace {

int64_t g_drawn = 0;
void sink(OvPolygon* p) { g_drawn += p->vertexCount; }

// Random triangles of up to 200 pixels around a 640 x 480 viewport, with the margin telling how far
// outside it they may reach.
struct Triangles {
  static constexpr size_t stride = sizeof(OvPolygon) + 3 * sizeof(OvVertex*);
  std::vector<OvVertex> vertices;
  std::vector<unsigned char> records;
  size_t count;
  int texture = 0;

  Triangles(size_t n, int margin) : vertices(3 * n), records(n * stride), count(n) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> cx(-margin, 640 + margin), cy(-margin, 480 + margin), d(-100, 100);
    std::uniform_real_distribution<float> z(1.0f, 20.0f);
    for (size_t i = 0; i < n; ++i) {
      auto* p = reinterpret_cast<OvPolygon*>(&records[i * stride]);
      p->vertexCount = 3;
      p->groupHead = p;
      p->material.texture = reinterpret_cast<OvTexture*>(&texture);
      const int x = cx(rng), y = cy(rng);
      for (size_t k = 0; k < 3; ++k) {
        OvVertex& v = vertices[3 * i + k];
        const int vx = margin ? x + d(rng) : std::clamp(x + d(rng), 0, 640);
        const int vy = margin ? y + d(rng) : std::clamp(y + d(rng), 0, 480);
        v.screenX = vx << 16;
        v.screenY = vy << 16;
        v.cameraDepth = z(rng);
        v.depth = int32_t(32639 / v.cameraDepth);
        v.shade = int32_t(rng() & 0x1FFFFF);
        v.u = uint16_t(rng());
        v.v = uint16_t(rng());
        p->vertices()[k] = &v;
      }
    }
  }
  OvPolygon* at(size_t i) { return reinterpret_cast<OvPolygon*>(&records[i * stride]); }
};

void BM_ClipPolygon2D(benchmark::State& state) {
  pc::Machine machine{pc::Config::headless()};
  pc::Machine::Scope scope{machine};
  orvane::resetState();
  Triangles triangles(4096, int(state.range(0)));
  OvSetClipTarget(sink, OvClipAllEdges, 640, 480);
  for (auto _ : state)
    for (size_t i = 0; i < triangles.count; ++i) OvClipPolygon2D(triangles.at(i));
  benchmark::DoNotOptimize(g_drawn);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(triangles.count));
  orvane::resetState();
}
// 0: every triangle inside; 100: many across an edge or two.
BENCHMARK(BM_ClipPolygon2D)->Arg(0)->Arg(100);

}  // namespace
