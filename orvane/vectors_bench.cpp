// Rates of the math the renderer runs per polygon: table normalisation, the 16.16 root, matrix products.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"

namespace {

// The tables live in the program's heap: a machine runs under the benchmark.
struct Library {
  // The machine member is declared before the scope that takes it, so it is built first and
  // destroyed last; the constructor body opens the module only after both exist, and the
  // destructor body closes it while they still exist.
  pc::Machine machine{pc::Config::headless()};
  pc::Machine::Scope scope{machine};
  Library() {
    // The library state is reset before the module opens and again after it closes, so each
    // benchmark starts from and leaves a fresh state.
    orvane::resetState();
    OvOpenVectorModule();
  }
  ~Library() {
    OvCloseVectorModule();
    orvane::resetState();
  }
};

std::vector<OvVector> randomVectors(size_t n) {
  // The fixed seed makes every run normalise the same 1024 vectors, with components in -100..100.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  std::vector<OvVector> v(n);
  for (auto& x : v) x = {u(rng), u(rng), u(rng)};
  return v;
}

void BM_UnitVector(benchmark::State& state) {
  Library lib;
  const auto in = randomVectors(1024);
  OvVector out;
  for (auto _ : state) {
    // DoNotOptimize on the returned length keeps each call from being dropped; out is simply
    // overwritten by each call.
    for (const OvVector& v : in) benchmark::DoNotOptimize(OvUnitVector(&out, &v));
  }
  // Items are counted as iterations times 1024, so the reported rate is per vector, not per pass.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_UnitVector);

void BM_FixedSqrt(benchmark::State& state) {
  Library lib;
  std::mt19937 rng(2);
  std::vector<uint32_t> in(1024);
  // Raw 32-bit draws spread the inputs over the root's whole range, large values included.
  for (auto& a : in) a = rng();
  for (auto _ : state) {
    for (uint32_t a : in) benchmark::DoNotOptimize(OvFixedSqrt(a));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FixedSqrt);

void BM_MatrixMultiply(benchmark::State& state) {
  Library lib;
  OvMatrix a, b, out;
  OvMatrixIdentity(&a);
  // Both matrices are built once, b from a with a scale added, so the timed loop holds only the
  // multiply of two fixed, differing inputs.
  OvMatrixRotate(&a, 0, 0.6, 0.8, 30, OvReplace);
  OvMatrixTranslate(&a, 1, 2, 3, OvPostconcat);
  OvMatrixCopy(&a, &b);
  OvMatrixScale(&b, 2, 2, 2, OvPreconcat);
  for (auto _ : state) {
    OvMatrixMultiply(&a, &b, &out);
    // Marking out as used keeps the product from being optimised away; one item is one product.
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MatrixMultiply);

}  // namespace
