// Float triangles against triangle lists: the same seeded Gouraud depth-tested triangles of about 50,
// 500 and 5000 pixels posted as OpTriangleF packets (set up into command buffers and sent by CPU copy) and
// as OpTriangleList packets, on the reference board; triangles/s and pixels/s, the two forms side by side.
// Lit quad meshes against triangle lists: a grid of quads sent as strips in the flat, Gouraud (one and
// two clip rectangles), data-colour and hidden-line (lit and flat) modes, beside its screen triangles as
// OpTriangleList packets.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "vrek/testing/anchor_frames.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"

namespace vrek {
namespace {

constexpr int kTriangles = 2000;  // per frame

// Posts the frame's packet list once per iteration; the frames drawn, none once a post has failed.
double postFrames(benchmark::State& state, uint32_t list) {
  double frames = 0;
  for (auto _ : state) {
    if (cvnPostBuffer(list, pc::kFlatData) != 1) {
      state.SkipWithError("a frame's packet list failed");
      return 0;
    }
    frames += 1;
  }
  return frames;
}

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
  const double frames = postFrames(state, list);
  const double n = frames * kTriangles;
  state.counters["Mtri/s"] = benchmark::Counter(n / 1e6, benchmark::Counter::kIsRate);
  state.counters["Mpix/s"] = benchmark::Counter(n * area / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeededTriangles)
    ->ArgNames({"list", "area"})
    ->ArgsProduct({{0, 1}, {50, 500, 5000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The mesh grid: kGridX x kGridY quads over the screen, each row one packet of strip elements that keep
// the two corners they share with the quad before; one directional and one point light with specular.
constexpr int kGridX = 40, kGridY = 25;
constexpr int kGridTriangles = 2 * kGridX * kGridY;

enum GridForm { kFlatGrid, kGouraudGrid, kGouraudTwoRects, kDataGrid, kScreenTriangles, kHiddenLineLit, kHiddenLineFlat };

void BM_LitQuadGrid(benchmark::State& state) {
  const auto form = GridForm(state.range(0));
  static constexpr const char* kLabels[] = {"mode 8",         "mode 9, one rectangle", "mode 9, two rectangles",
                                            "mode 10",        "OpTriangleList",        "mode 12, filled and outlined",
                                            "mode 13, filled and outlined"};
  state.SetLabel(kLabels[form]);
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  const uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, 40000};
  const uint32_t list = packets.start(), lights = cvnAllocBuffer(256).off;
  uint32_t& p = packets.p;
  auto post = [&] { return packets.post(); };
  auto matrix = [&](uint16_t which, const std::array<float, 16>& v) { packets.matrix(which, v); };
  // Model-to-clip the identity (w = 1): the grid spans clip x and y from -0.95 to 0.95.
  constexpr std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  p += cvnMakeSetZBuffer(p, rc, 1, 0);
  matrix(0, kIdentity);
  matrix(1, kIdentity);
  matrix(2, test::kFrameViewport);
  const float material[13] = {0.05f, 0.05f, 0.05f, 0.2f, 0.2f, 0.2f, 0.8f, 0.6f, 0.4f, 1, 1, 1, 8};
  p += cvnMakeSetMaterial(p, rc, material);
  const float viewer[6] = {0, 0, 0, 0, 0, -1};
  p += cvnMakeSetViewer(p, rc, 0, viewer);
  const float lightList[] = {2, 1, 1, 1, 1, 1, 1, -0.3f, -0.4f, -0.866f,  // directional
                             3, 0.5f, 0.5f, 1, 1, 1, 1, 0.2f, 0.2f, 1.5f, 1, 0.1f};  // point
  packets.lights(lights, lightList);
  // The data-colour layout (vertex normal and colour) for modes 10, 12 and 13.
  const bool dataLayout = form == kDataGrid || form == kHiddenLineLit || form == kHiddenLineFlat;
  const uint8_t mode = form == kFlatGrid         ? kModeFlat
                       : form == kDataGrid       ? kModePrelit
                       : form == kHiddenLineLit  ? kModeLitLines
                       : form == kHiddenLineFlat ? kModeLines
                                                 : kModeGouraud;
  p += cvnMakeSetWordPair(p, rc, dataLayout ? 0x00030003u : 0x00000101u);
  p += cvnMakeSetRenderMode(p, rc, mode);
  if (post() != 1) {
    state.SkipWithError("the set-up list failed");
    return;
  }
  if (form == kGouraudTwoRects) {
    if (test::setClipList(rc, std::vector<test::RefRect>{{0, 0, 639, 199}, {0, 200, 639, 399}}, 640, 400) != 1) {
      state.SkipWithError("the clip list failed");
      return;
    }
  }

  // Grid corner (i, j): a gently curved surface, so that every vertex is lit differently.
  auto corner = [](int i, int j) {
    const float x = -0.95f + 1.9f * float(i) / kGridX, y = -0.95f + 1.9f * float(j) / kGridY;
    const float z = 0.1f * std::sin(3 * x) * std::cos(2 * y);
    const float l = std::sqrt(1 + 0.09f);
    return std::array<float, 9>{x, y, z, 0.3f * std::cos(3 * x) / l, 0.2f * std::sin(2 * y) / l, 0.95f,
                                0.5f + 0.5f * x, 0.5f - 0.5f * y, 0.5f};
  };
  const float clear[4] = {0, 0, 0, 1};
  uint32_t words[4];
  std::memcpy(words, clear, sizeof words);
  p += cvnMakeClear(p, rc, 0, words);
  if (form == kScreenTriangles) {
    auto screen = [&](int i, int j) {
      const auto c = corner(i, j);
      return test::TriVertex{int32_t(std::nearbyint(c[0] * 320 + 320)), int32_t(std::nearbyint(c[1] * -200 + 200)),
                             c[2] * 32000 + 32768, 255 * c[6], 255 * c[7], 255 * c[8]};
    };
    std::vector<test::Tri> tris;
    for (int j = 0; j < kGridY; ++j)
      for (int i = 0; i < kGridX; ++i) {
        const auto a = screen(i, j), b = screen(i + 1, j), c = screen(i + 1, j + 1), d = screen(i, j + 1);
        tris.push_back({a, b, c});
        tris.push_back({a, c, d});
      }
    for (size_t i = 0; i < tris.size(); i += 1000)
      p += test::makeTriangleList(p, rc, std::vector<test::Tri>(tris.begin() + long(i), tris.begin() + long(i + 1000)));
  } else {
    const uint32_t vertexFloats = dataLayout ? 9 : 6;
    for (int j = 0; j < kGridY; ++j) {
      const uint32_t start = p;
      p += 8;
      auto put = [&](float f) {
        wrf(p, f);
        p += 4;
      };
      auto vertex = [&](int i, int jj) {
        const auto c = corner(i, jj);
        for (uint32_t k = 0; k < vertexFloats; ++k) put(c[k]);
      };
      for (int i = 0; i < kGridX; ++i) {
        const uint32_t mask = i == 0 ? 0xF : i % 2 ? 0x9 : 0x6;
        put(std::bit_cast<float>(mask));
        if (!dataLayout) put(0), put(0), put(1);  // the face normal
        if (i == 0) vertex(0, j), vertex(1, j), vertex(1, j + 1), vertex(0, j + 1);
        else vertex(i + 1, j), vertex(i + 1, j + 1);
      }
      wr16(start, kOpQuadMesh);
      wr16(start + 2, uint16_t((p - start - 8) / 4));
      wr32(start + 4, rc);
    }
  }
  cvnMakeEnd(p);
  const double frames = postFrames(state, list);
  state.counters["Mtri/s"] = benchmark::Counter(frames * kGridTriangles / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LitQuadGrid)->ArgName("form")->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vrek
