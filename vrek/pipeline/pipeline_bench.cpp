// Float triangles against triangle lists: the same seeded Gouraud depth-tested triangles of about 50,
// 500 and 5000 pixels posted as OpTriangleF packets (set up into command buffers and sent by CPU copy) and
// as OpTriangleList packets, on the reference board; triangles/s and pixels/s, the two forms side by side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vrek/testing/anchor_frames.h"

namespace vrek {
namespace {

constexpr int kTriangles = 2000;  // per frame

void BM_SeededTriangles(benchmark::State& state) {
  const bool floatPackets = state.range(0) == 0;
  const double area = double(state.range(1));
  state.SetLabel(floatPackets ? "OpTriangleF" : "OpTriangleList");
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  const std::vector<test::Tri> tris = test::anchorTriangles(area, kTriangles);
  const uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(kTriangles * 20 + 64).off;
  uint32_t p = list;
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  p += cvnMakeSetZBuffer(p, rc, 1, 0);
  p += cvnMakeSetRenderMode(p, rc, kModeGouraud);
  cvnMakeEnd(p);
  if (cvnPostBuffer(list, pc::kFlatData) != 1) {
    state.SkipWithError("the set-up list failed");
    return;
  }
  p = list;
  const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  uint32_t words[4];
  std::memcpy(words, clear, sizeof words);
  p += cvnMakeClear(p, rc, 0, words);
  if (floatPackets) {
    for (const test::Tri& t : tris) {
      wr16(p, kOpTriangleF);
      wr16(p + 2, 18);
      wr32(p + 4, rc);
      p += 8;
      for (const test::TriVertex& v : t)
        for (float f : {float(v.x), float(v.y), v.z, v.r / 255.0f, v.g / 255.0f, v.b / 255.0f}) wrf(p, f), p += 4;
    }
  } else {
    for (size_t i = 0; i < tris.size(); i += 1000)
      p += test::makeTriangleList(p, rc, std::vector<test::Tri>(tris.begin() + long(i), tris.begin() + long(i + 1000)));
  }
  cvnMakeEnd(p);
  double frames = 0;
  for (auto _ : state) {
    if (cvnPostBuffer(list, pc::kFlatData) != 1) {
      state.SkipWithError("a frame's packet list failed");
      return;
    }
    frames += 1;
  }
  const double n = frames * kTriangles;
  state.counters["Mtri/s"] = benchmark::Counter(n / 1e6, benchmark::Counter::kIsRate);
  state.counters["Mpix/s"] = benchmark::Counter(n * area / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeededTriangles)
    ->ArgNames({"list", "area"})
    ->ArgsProduct({{0, 1}, {50, 500, 5000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vrek
