// Throughput of the KVX engine: Gouraud depth-tested triangles at 640x400x16, sent as group streams.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/kvx/kvx_engine.h"

namespace pc::kvx {
namespace {

constexpr int64_t kW = 640, kH = 400;

struct Tri {
  std::vector<uint32_t> window;                        // the four groups
  std::vector<std::pair<uint32_t, uint32_t>> direct;  // edge registers and starts, in order
};

// A right triangle with legs `leg`, written as the screen-space triangle routine writes one
// whose top two vertices share a row: one lower trapezoid.
Tri make_triangle(std::mt19937& rng, int64_t leg) {
  const int64_t x = std::uniform_int_distribution<int64_t>(0, kW - leg - 1)(rng);
  const int64_t y = std::uniform_int_distribution<int64_t>(0, kH - leg - 1)(rng);
  const int32_t z0 = std::uniform_int_distribution<int32_t>(1000, 60000)(rng);
  Tri t;
  // T = (x, y), M = (x + leg, y), B = (x, y + leg): left edge vertical, right edge leftward.
  t.window = {0x14242B2A, static_cast<uint32_t>(x), static_cast<uint32_t>(x + leg), static_cast<uint32_t>(y), 0,
              0x37363332, static_cast<uint32_t>(3 << 15), static_cast<uint32_t>(-(2 << 15)), 1u << 14, 1u << 13,
              0x3F3E3B3A, 1u << 13, 1u << 12, static_cast<uint32_t>(-(1 << 13)), 1u << 12,
              0x3C383430, static_cast<uint32_t>(z0) << 15, 40u << 15, 90u << 15, 200u << 15};
  const uint32_t dy = static_cast<uint32_t>(leg);
  t.direct = {{0x1C60, dy}, {0x1C6C, 0}, {0x1C68, 0}, {0x1C64, 0},
              {0x1C78, dy}, {0x1C74, static_cast<uint32_t>(-leg)}, {0x1C70, static_cast<uint32_t>(dy - 1 - dy)},
              {0x1C58, 0x20}, {0x1D5C, dy}};
  return t;
}

// 16-bit pixels at 565 with the depth buffer 2 MB in, the whole kW x kH screen as the clip, and shaded,
// depth-tested fills.
void set_up_depth_gouraud(KvxEngine& e) {
  e.set_engine_memory_code(2u << 20);
  e.set_rgb565(true);
  e.write_reg(reg::kAccess, 1);
  e.write_reg(reg::kPitch, kW);
  e.write_reg(reg::kOrigin, 0);
  e.write_reg(reg::kClipLeft, 0);
  e.write_reg(reg::kClipRight, kW - 1);
  e.write_reg(reg::kClipTop, 0);
  e.write_reg(reg::kClipBottom, (kH - 1) * kW);
  e.write_reg(reg::kWriteMask, 0xFFFFFFFF);
  e.write_reg(reg::kControl, 0x020C0034);
}

void BM_GouraudDepthTriangles(benchmark::State& state) {
  const int64_t pixels = state.range(0);
  const int64_t leg = std::llround(std::sqrt(2.0 * static_cast<double>(pixels)));
  std::vector<uint8_t> vram(4 << 20);
  Diag diag;
  KvxEngine e(vram, EngineConfig{}, diag);
  set_up_depth_gouraud(e);
  std::mt19937 rng(42);
  std::vector<Tri> tris;
  for (int i = 0; i < 256; ++i) tris.push_back(make_triangle(rng, leg));
  size_t i = 0;
  int64_t count = 0;
  for (auto _ : state) {
    if ((count & 1023) == 0) std::fill(vram.begin() + 0x200000, vram.begin() + 0x200000 + 2 * kW * kH, 0xFF);
    const Tri& t = tris[i++ & 255];
    e.set_window_mode(0);
    e.set_window_mode(1);
    for (uint32_t v : t.window) e.window_write(v);
    for (auto [off, v] : t.direct) e.write_reg(off, v);
    ++count;
  }
  benchmark::DoNotOptimize(vram.data());
  const double area = static_cast<double>(leg * (leg + 1) / 2);
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(count) * area, benchmark::Counter::kIsRate);
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GouraudDepthTriangles)->Arg(50)->Arg(500)->Arg(5000);

// Trapezoid ops of a scene of small polygons: 1-8 rows of 0-12 pixels, edges leaning either way at random,
// depth tested and shaded, each started by its registers alone.
void BM_TinyGouraudTrapezoids(benchmark::State& state) {
  std::vector<uint8_t> vram(4 << 20);
  Diag diag;
  KvxEngine e(vram, EngineConfig{}, diag);
  set_up_depth_gouraud(e);
  std::mt19937 rng(42);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ops;
  for (int i = 0; i < 1024; ++i) {
    const int64_t rows = pick(1, 8), x = pick(0, kW - 30), y = pick(0, kH - 10);
    std::vector<std::pair<uint32_t, uint32_t>> op = {
        {reg::kLeftX, static_cast<uint32_t>(x)},
        {reg::kRightX, static_cast<uint32_t>(x + pick(0, 12))},
        {reg::kRow, static_cast<uint32_t>(y)},
        {reg::kZ, static_cast<uint32_t>(pick(1000, 60000) << 15)},
        {reg::kR, static_cast<uint32_t>(pick(0, 255) << 15)},
        {reg::kG, static_cast<uint32_t>(pick(0, 255) << 15)},
        {reg::kB, static_cast<uint32_t>(pick(0, 255) << 15)}};
    uint32_t dirs = 0;
    for (const uint32_t base : {reg::kLeftDy, reg::kRightErr - 8}) {
      const int64_t dy = pick(1, 9), dx = pick(-2 * dy, 2 * dy);
      const uint32_t err = base == reg::kLeftDy ? reg::kLeftErr : reg::kRightErr;
      const uint32_t inc = base == reg::kLeftDy ? reg::kLeftInc : reg::kRightInc;
      const uint32_t dyreg = base == reg::kLeftDy ? reg::kLeftDy : reg::kRightDy;
      op.push_back({dyreg, static_cast<uint32_t>(dy)});
      op.push_back({inc, static_cast<uint32_t>(-std::abs(dx))});
      op.push_back({err, static_cast<uint32_t>(dx >= 0 ? -dx : dy - 1 + dx)});
      if (dx < 0) dirs |= base == reg::kLeftDy ? 0x02 : 0x20;
    }
    op.push_back({reg::kDirection, dirs});
    op.push_back({reg::kRows + 0x100, static_cast<uint32_t>(rows)});
    ops.push_back(std::move(op));
  }
  for (const uint32_t r : {reg::kZ + 8, reg::kR + 8, reg::kG + 12, reg::kB + 8}) e.write_reg(r, 3u << 13);
  for (const uint32_t r : {reg::kZ + 12, reg::kR + 12, reg::kG + 8, reg::kB + 12})
    e.write_reg(r, static_cast<uint32_t>(-(5 << 12)));
  size_t i = 0;
  int64_t count = 0;
  for (auto _ : state) {
    if ((count & 4095) == 0) std::fill(vram.begin() + 0x200000, vram.begin() + 0x200000 + 2 * kW * kH, 0xFF);
    for (auto [off, v] : ops[i++ & 1023]) e.write_reg(off, v);
    ++count;
  }
  benchmark::DoNotOptimize(vram.data());
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TinyGouraudTrapezoids);

// A copy whose 2^32 - 1 rows all land on one row (pitch 0): the card stops it after as many positions as
// its memory holds pixels, so one such op costs about as much as a copy of the whole memory.
void BM_GarbageCopyOverOneRow(benchmark::State& state) {
  std::vector<uint8_t> vram(4 << 20);
  Diag diag;
  KvxEngine e(vram, EngineConfig{}, diag);
  e.write_reg(reg::kAccess, 1);
  e.write_reg(reg::kPitch, 0);
  e.write_reg(reg::kClipLeft, 0);
  e.write_reg(reg::kClipRight, kW - 1);
  e.write_reg(reg::kClipTop, 0);
  e.write_reg(reg::kClipBottom, 0);
  e.write_reg(reg::kWriteMask, 0xFFFFFFFF);
  e.write_reg(reg::kRightX, kW - 1);
  for (auto _ : state) {
    e.write_reg(reg::kRow, 0);
    e.write_reg(reg::kSourceStart, 1000);
    e.write_reg(reg::kRows, 0xFFFFFFFF);
    e.write_reg(0x1D00, 0x000C0008);
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cut"] = static_cast<double>(diag.opCut);
}
BENCHMARK(BM_GarbageCopyOverOneRow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pc::kvx
