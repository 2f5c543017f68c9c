// Tests of the triangle lists: whole frames on the reference board against a per-pixel model of the
// card's rules, the register set-up of single triangles, control words, batching and hand-overs.
#include "vrek/triangles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/png.h"
#include "vrek/hw_modes.h"
#include "vrek/display_mode.h"
#include "vrek/float_convert.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mode_machine.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace triangles_test {

using test::Tri;
using test::TriVertex;

std::string outputPath(const std::string& name) {
  std::filesystem::path dir = std::filesystem::current_path() / "vrek_test_output";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// ---- Whole frames on the reference board ---------------------------------------------------------

struct RefFrame : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  uint32_t rc = cvnAllocRC();
  uint32_t list = cvnAllocBuffer(4096).off;

  int post() { return cvnPostBuffer(list, pc::kFlatData); }
  // Runs one list built by `build` (which returns the end of what it wrote).
  template <class F>
  int run(F build) {
    cvnMakeEnd(build(list));
    return post();
  }
  uint32_t clearPacket(uint32_t p, float r, float g, float b, float depth) {
    const float v[4] = {r, g, b, depth};
    uint32_t w[4];
    std::memcpy(w, v, sizeof w);
    return p + cvnMakeClear(p, rc, 0, w);
  }
  // The 16-bit pixel at (x, y) of the buffer at `origin` in video memory.
  uint16_t vramPixel(uint32_t origin, int x, int y) const {
    auto v = board.card->vram();
    size_t a = 2 * (size_t(origin) + size_t(y) * 640 + size_t(x));
    return uint16_t(v[a] | v[a + 1] << 8);
  }
};

TEST_F(RefFrame, ClearedGouraudDepthTrianglesInTwoBatches_FlipShowsTheModelsPictureExactly) {
  // Double buffering on (show 1, draw 2), depth testing on, clear to dark blue at the far depth.
  ASSERT_EQ(run([&](uint32_t p) {
              p += cvnMakeSelectBuffers(p, rc, 1, 2);
              p += cvnMakeSetZBuffer(p, rc, 1, 0);
              return clearPacket(p, 0.0f, 0.0f, 0.25f, 1.0f);
            }),
            1);
  test::ModelBuffer model;
  model.clear(test::ModelBuffer::rgb555(0, 0, 64), 65535);

  // Overlapping triangles at different depths; the second batch has some behind the first's.
  const std::vector<Tri> batch1 = {
      Tri{TriVertex{40, 30, 20000, 255, 0, 0}, {300, 60, 20000, 0, 255, 0}, {120, 330, 20000, 0, 0, 255}},
      Tri{TriVertex{200, 20, 10000, 255, 255, 0}, {620, 200, 50000, 0, 255, 255}, {250, 390, 30000, 255, 0, 255}},
      Tri{TriVertex{500, 10, 40000, 10, 200, 90}, {600, 10, 40000, 200, 10, 90}, {560, 120, 5000, 90, 90, 250}},
  };
  const std::vector<Tri> batch2 = {
      Tri{TriVertex{100, 100, 15000, 255, 255, 255}, {400, 150, 25000, 128, 128, 128}, {180, 250, 5000, 30, 30, 30}},
      Tri{TriVertex{320, 380, 60000, 255, 128, 0}, {630, 390, 60000, 0, 128, 255}, {450, 100, 1000, 128, 255, 128}},
      Tri{TriVertex{0, 399, 100, 250, 250, 0}, {70, 300, 100, 0, 250, 250}, {639, 399, 45000, 250, 0, 250}},
  };
  ASSERT_EQ(run([&](uint32_t p) { return p + test::makeTriangleList(p, rc, batch1); }), 1);
  ASSERT_EQ(run([&](uint32_t p) {
              // Two packets for the same RC, drawn in one call.
              p += test::makeTriangleList(p, rc, {batch2[0], batch2[1]});
              return p + test::makeTriangleList(p, rc, {batch2[2]});
            }),
            1);
  for (const Tri& t : batch1) model.draw(t);
  for (const Tri& t : batch2) model.draw(t);

  // Nothing is shown before the flip: buffer A is still empty.
  EXPECT_EQ(m.display().current().pixel(320, 200), 0u);
  ASSERT_EQ(run([&](uint32_t p) { return p + cvnMakeSelectBuffers(p, rc, 2, 1); }), 1);

  const pc::Frame frame = m.display().current();
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 400);
  EXPECT_TRUE(pc::write_png(outputPath("gouraud_depth_frame.png"), frame));
  int wrong = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x)
      if (frame.pixel(x, y) != model.shown(x, y) && wrong++ == 0) firstX = x, firstY = y;
  EXPECT_EQ(wrong, 0) << "first at (" << firstX << ", " << firstY << "): shown " << std::hex
                      << (firstX >= 0 ? frame.pixel(firstX, firstY) : 0) << ", model "
                      << (firstX >= 0 ? model.shown(firstX, firstY) : 0);
  // The drawn buffer B holds the same picture, and its depth cells the model's depths.
  auto v = board.card->vram();
  int wrongDepth = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      size_t a = test::kRefDepthBase + 2 * (test::kRefOriginB + size_t(y) * 640 + size_t(x));
      if (uint16_t(v[a] | v[a + 1] << 8) != model.depth[size_t(y) * 640 + size_t(x)]) ++wrongDepth;
    }
  EXPECT_EQ(wrongDepth, 0);
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

TEST_F(RefFrame, RandomTriangles_CoverExactlyWhatTheTopLeftRuleCovers) {
  ASSERT_EQ(run([&](uint32_t p) {
              p += cvnMakeSelectBuffers(p, rc, 1, 2);
              p += cvnMakeSetZBuffer(p, rc, 1, 0);
              return clearPacket(p, 0.0f, 0.0f, 0.0f, 1.0f);
            }),
            1);
  test::ModelBuffer model;
  model.clear(0, 65535);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> px(-40, 680), py(-40, 440), small(-12, 12), depth(100, 60000), c(0, 255);
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<Tri> tris;
    for (int i = 0; i < 20; ++i) {
      Tri t;
      const bool tiny = i % 3 == 0;
      const int ox = px(rng), oy = py(rng);
      for (TriVertex& v : t) {
        v.x = tiny ? ox + small(rng) : px(rng);
        v.y = tiny ? oy + small(rng) : py(rng);
        v.z = float(depth(rng));
        v.r = float(c(rng)), v.g = float(c(rng)), v.b = float(c(rng));
      }
      if (i % 7 == 0) t[1].y = t[0].y;  // flat tops and bottoms
      tris.push_back(t);
      model.draw(t);
    }
    ASSERT_EQ(run([&](uint32_t p) { return p + test::makeTriangleList(p, rc, tris); }), 1);
  }
  int wrong = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x)
      if (vramPixel(test::kRefOriginB, x, y) != model.pixels[size_t(y) * 640 + size_t(x)]) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

// The same frame after the library's own start-up: boards found, board 0 selected, the 640x400x16
// double-buffered depth mode selected and programmed.
TEST(RealStartUpFrame, GouraudDepthTrianglesAfterTheLibrarysStartUp_ShowTheModelsPicture) {
  modetest::ModeMachine mm("reference");
  ASSERT_NE(mm.table, nullptr);
  ASSERT_EQ(cvnSelectHw(&mm.table[0]), 1);
  HwMode* mode = modetest::ModeMachine::find(640, 400, 16, 0x10, 1);
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(cvnSelectHwMode(mode), 1);
  ASSERT_EQ(cvnSetDisplayMode(mode, 0x10001), 1);
  uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(1024).off;
  const float clear[4] = {0.5f, 0.0f, 0.0f, 1.0f};
  uint32_t words[4];
  std::memcpy(words, clear, sizeof words);
  const std::vector<Tri> tris = {
      Tri{TriVertex{20, 20, 30000, 255, 255, 0}, {600, 50, 30000, 0, 255, 255}, {300, 380, 30000, 255, 0, 255}},
      Tri{TriVertex{100, 300, 1000, 0, 0, 0}, {500, 10, 60000, 255, 255, 255}, {620, 390, 60000, 0, 128, 0}},
  };
  uint32_t p = list;
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  p += cvnMakeSetZBuffer(p, rc, 1, 0);
  p += cvnMakeClear(p, rc, 0, words);
  p += test::makeTriangleList(p, rc, {tris[0]});
  p += cvnMakeSync(p);
  p += test::makeTriangleList(p, rc, {tris[1]});
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  cvnMakeEnd(p);
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
  test::ModelBuffer model;
  model.clear(test::ModelBuffer::rgb555(128, 0, 0), 65535);
  for (const Tri& t : tris) model.draw(t);
  const pc::Frame frame = mm.bm.m.display().current();
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 400);
  EXPECT_TRUE(pc::write_png(outputPath("gouraud_depth_startup.png"), frame));
  int wrong = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) wrong += frame.pixel(x, y) != model.shown(x, y);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(mm.card().diag().unexpected(), 0u);
}

// ---- Register set-up -----------------------------------------------------------------------------

struct TriangleRegisters : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(1024);

  int runTris(const std::vector<Tri>& tris) {
    cvnMakeEnd(list + test::makeTriangleList(list, rc, tris));
    card.log.clear();
    return post(list);
  }
  // The dwords written into the pseudo-DMA window, in order.
  std::vector<uint32_t> windowDwords() const {
    std::vector<uint32_t> v;
    for (const test::Access& a : card.writes())
      if (a.where < reg::kWindowBytes) v.push_back(a.value);
    return v;
  }
};

TEST_F(TriangleRegisters, FlatTop_LeftTopVertexFirstBothXInTheSpanGroupAndOnlyTheLowerPartStarted) {
  // Top vertices given right one first: (30, 10) and (10, 10); bottom (20, 40).
  ASSERT_EQ(runTris({Tri{TriVertex{30, 10, 0, 0, 0, 0}, {20, 40, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}}}), 1);
  const auto w = windowDwords();
  ASSERT_EQ(w.size(), 20u);
  EXPECT_EQ((std::vector<uint32_t>(w.begin(), w.begin() + 5)),
            (std::vector<uint32_t>{0x14242B2A, 10, 30, 10, 0}));
  EXPECT_EQ(w[5], 0x37363332u);
  EXPECT_EQ(w[10], 0x3F3E3B3Au);
  EXPECT_EQ(w[15], 0x3C383430u);
  // D = 20 * 30 - 10 * 0 > 0: the long edge T-B is the left edge, the short edge M-B the right one.
  EXPECT_EQ(writesTo(0x1D5C), (std::vector<uint32_t>{30}));
  EXPECT_EQ(writesTo(0x1C60), (std::vector<uint32_t>{30}));                 // left dy
  EXPECT_EQ(writesTo(0x1C68), (std::vector<uint32_t>{uint32_t(-10)}));      // left: +10 over 30 rows
  EXPECT_EQ(writesTo(0x1C78), (std::vector<uint32_t>{0, 30}));              // right dy: upper 0, lower 30
  EXPECT_EQ(writesTo(0x1C74), (std::vector<uint32_t>{uint32_t(-10)}));      // right: -10 over 30 rows
  EXPECT_EQ(writesTo(0x1C70), (std::vector<uint32_t>{30u - 1 - 10}));
  EXPECT_EQ(writesTo(0x1C58), (std::vector<uint32_t>{0x80000020u}));
}

TEST_F(TriangleRegisters, FlatBottom_StartsOnlyTheUpperPart) {
  ASSERT_EQ(runTris({Tri{TriVertex{50, 0, 0, 0, 0, 0}, {10, 20, 0, 0, 0, 0}, {90, 20, 0, 0, 0, 0}}}), 1);
  EXPECT_EQ(writesTo(0x1D5C), (std::vector<uint32_t>{20}));
  const auto w = windowDwords();
  EXPECT_EQ(w[1], 50u);
  EXPECT_EQ(w[2], 50u);
}

// Edge writes for the two signs of D: the short edge's registers get the lower part's dy, and the
// direction word sets or clears each resent edge's bit.
TEST_F(TriangleRegisters, LeftChainTurningRight_ClearsTheShortEdgesBitForTheLowerPart) {
  // T (50, 0), M (10, 20) left of T-B, B (40, 40): D < 0, left chain goes left then right.
  ASSERT_EQ(runTris({Tri{TriVertex{50, 0, 0, 0, 0, 0}, {10, 20, 0, 0, 0, 0}, {40, 40, 0, 0, 0, 0}}}), 1);
  EXPECT_EQ(writesTo(0x1C58), (std::vector<uint32_t>{0x80000022u, 0x80000020u}));
  EXPECT_EQ(writesTo(0x1D5C), (std::vector<uint32_t>{20, 20}));
  EXPECT_EQ(writesTo(0x1C60), (std::vector<uint32_t>{20, 20}));  // left dy: upper, then lower
}

TEST_F(TriangleRegisters, CollinearAndSingleRowTriangles_SendNothing) {
  ASSERT_EQ(runTris({Tri{TriVertex{0, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}, {20, 20, 0, 0, 0, 0}},
                     Tri{TriVertex{0, 5, 0, 0, 0, 0}, {10, 5, 0, 0, 0, 0}, {20, 5, 0, 0, 0, 0}}}),
            1);
  EXPECT_TRUE(windowDwords().empty());
  EXPECT_TRUE(writesTo(0x1D5C).empty());
}

// The span, step and start group of one triangle by the set-up rules: vertices ordered by y with three
// compare-exchanges (second with first, top with third, the remaining two; of two top vertices the left
// first), D = dx1 dy2 - dx2 dy1 rounded to a float, steps (dv1 dy2 - dv2 dy1) 32768 / D
// per x and (dv2 dx1 - dv1 dx2) 32768 / D per row, starts v 32768, each rounded to nearest even and
// clamped to the int32 range, NaN as 0. Empty when D is 0.
std::vector<uint32_t> expectedGroup(Tri t) {
  if (t[1].y < t[0].y) std::swap(t[0], t[1]);
  if (t[2].y < t[0].y) std::swap(t[0], t[2]);
  if (t[2].y < t[1].y) std::swap(t[1], t[2]);
  if (t[0].y == t[1].y && t[0].x > t[1].x) std::swap(t[0], t[1]);
  const double dx1 = double(t[1].x) - t[0].x, dy1 = double(t[1].y) - t[0].y;
  const double dx2 = double(t[2].x) - t[0].x, dy2 = double(t[2].y) - t[0].y;
  const float D = float(dx1 * dy2 - dx2 * dy1);
  if (D == 0.0f) return {};
  const auto channel = [](const TriVertex& v, int i) { return double(i == 0 ? v.z : i == 1 ? v.r : i == 2 ? v.g : v.b); };
  std::vector<uint32_t> g = {0x14242B2A, uint32_t(t[0].x), uint32_t(t[0].y == t[1].y ? t[1].x : t[0].x),
                             uint32_t(t[0].y), 0};
  std::vector<uint32_t> starts;
  for (int i = 0; i < 4; ++i) {
    if (i == 0) g.push_back(0x37363332);
    if (i == 2) g.push_back(0x3F3E3B3A);
    const double dv1 = channel(t[1], i) - channel(t[0], i), dv2 = channel(t[2], i) - channel(t[0], i);
    g.push_back(uint32_t(roundInt((dv1 * dy2 - dv2 * dy1) * (32768.0 / double(D)))));
    g.push_back(uint32_t(roundInt((dv2 * dx1 - dv1 * dx2) * (32768.0 / double(D)))));
    starts.push_back(uint32_t(roundInt(channel(t[0], i) * 32768.0)));
  }
  g.push_back(0x3C383430);
  g.insert(g.end(), starts.begin(), starts.end());
  return g;
}

// Random triangles of every size, with depth and colour values that round to ties, overflow the 17.15
// range or are not numbers: the group words of each are exactly the rules' values.
TEST_F(TriangleRegisters, RandomTriangles_SendTheRulesStepsAndStartsWordForWord) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> pos(-2000, 2000), near(-3, 3), pick(0, 15);
  std::uniform_real_distribution<float> value(-70000.0f, 70000.0f);
  const float specials[] = {0.0f, 0.5f / 32768, 1.5f / 32768, -2.5f / 32768, 65535.0f, 65536.0f, 1e9f, -1e9f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  std::uniform_int_distribution<size_t> special(0, std::size(specials) - 1);
  const uint32_t big = buffer(8 + 72 * 400 + 16);
  for (int round = 0; round < 10; ++round) {
    std::vector<Tri> tris(400);
    std::vector<uint32_t> expected;
    for (Tri& t : tris) {
      const bool tiny = pick(rng) < 6, flatTop = pick(rng) == 0;
      const int ox = pos(rng), oy = pos(rng);
      for (TriVertex& v : t) {
        v.x = tiny ? ox + near(rng) : pos(rng);
        v.y = tiny ? oy + near(rng) : pos(rng);
        for (float* c : {&v.z, &v.r, &v.g, &v.b}) *c = pick(rng) < 2 ? specials[special(rng)] : value(rng);
      }
      if (flatTop) t[2].y = t[0].y;
      const auto g = expectedGroup(t);
      expected.insert(expected.end(), g.begin(), g.end());
    }
    ASSERT_GT(expected.size(), 20u * 300);  // most triangles have an area
    cvnMakeEnd(big + test::makeTriangleList(big, rc, tris));
    card.log.clear();
    ASSERT_EQ(post(big), 1);
    const auto w = windowDwords();
    ASSERT_EQ(w.size(), expected.size());
    for (size_t i = 0; i < w.size(); ++i)
      ASSERT_EQ(w[i], expected[i]) << "triangle " << i / 20 << " word " << i % 20 << " round " << round;
  }
}

TEST_F(TriangleRegisters, ControlWord_FollowsStippleZModeAndTheModesDepthBuffer) {
  struct Case {
    bool modeZ;
    uint32_t flags;
    uint8_t stipple;
    uint32_t zMode;
    bool stippleBuild;
    uint32_t word;
  };
  const Case cases[] = {
      {true, kFlagZBuffer, 0, 0, true, 0x020C0034},
      {false, kFlagZBuffer, 0, 0, true, 0x000C0034},  // no depth buffer in the mode: bit 25 clear
      {true, 0, 7, 0, true, 0x007C0034},
      {true, kFlagZBuffer, 7, 1, true, 0x067C0034},
      {true, kFlagZBuffer, 7, 1, false, 0x060C0034},  // the flight game's build: no stipple level
  };
  for (const Case& c : cases) {
    mode.depthBufferPresent = c.modeZ;
    cvnInitEngine(&mode, &timing);
    SetTriangleListStipple(c.stippleBuild);
    ctx(rc).flags = c.flags;
    ctx(rc).stippleLevel = c.stipple;
    ctx(rc).zMode = c.zMode;
    ASSERT_EQ(runTris({Tri{TriVertex{0, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}}}), 1);
    EXPECT_EQ(writesTo(reg::kControl), (std::vector<uint32_t>{c.word})) << std::hex << c.word;
  }
  SetTriangleListStipple(true);
}

TEST_F(TriangleRegisters, ConsecutivePacketsOfOneRc_SetUpOnceAnotherRcBetweenEndsTheCall) {
  const Tri t{TriVertex{0, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}};
  uint32_t other = cvnAllocRC();
  uint32_t p = list;
  p += test::makeTriangleList(p, rc, {t});
  p += test::makeTriangleList(p, rc, {t});
  cvnMakeEnd(p);
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  EXPECT_EQ(writesTo(reg::kControl).size(), 1u);
  EXPECT_EQ(writesTo(0x1D5C).size(), 2u);

  // The first packet of the next post hits the routine the cache kept, without a set-up; the packet
  // for the other RC ends that call, and the RC's next packet sets up again.
  p = list;
  p += test::makeTriangleList(p, rc, {t});
  p += test::makeTriangleList(p, other, {t});
  p += test::makeTriangleList(p, rc, {t});
  cvnMakeEnd(p);
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  EXPECT_EQ(writesTo(reg::kControl).size(), 2u);
  EXPECT_EQ(writesTo(0x1D5C).size(), 3u);
}

TEST_F(TriangleRegisters, MeshOrFloatTriangleWithAnUnsupportedRenderMode_EndsTheRunAsABadPacket) {
  for (uint16_t op : {kOpQuadMesh, kOpTriangleMesh, kOpTriangleF}) {
    ctx(rc).renderMode = 11;
    uint32_t p = list;
    wr16(p, op);
    wr16(p + 2, 0);
    wr32(p + 4, rc);
    p += op == kOpTriangleF ? kTriangleFPacketSize : kPacketHeader;
    p += cvnMakeSetColor(p, rc, 0.0f, 0.0f, 1.0f);
    cvnMakeEnd(p);
    const uint32_t before = ctx(rc).colorRgb;
    EXPECT_EQ(post(list), 0) << std::hex << op;
    EXPECT_EQ(engine().errorSlot, list);
    EXPECT_EQ(ctx(rc).colorRgb, before);
    EXPECT_EQ(engine().setupId, -1);
  }
}

TEST_F(TriangleRegisters, MeshSetUp_ChoosesTheVariantByRenderModeAndHandsThePacketsOn) {
  struct Case {
    uint8_t mode;
    int32_t setupId;
  };
  const Case cases[] = {{9, 0x0203}, {8, 0x10203}, {0, 0x20203}, {10, 0x40203}, {12, 0x50203}, {13, 0x60203}, {14, 0x60203}};
  ctx(rc).flags |= kFlagZBuffer;
  ctx(rc).colorRgb = 0x00102030;
  ctx(rc).backRgb = 0x00405060;
  for (const Case& c : cases) {
    uint32_t p = list;
    p += cvnMakeSetRenderMode(p, rc, c.mode);
    for (int i = 0; i < 2; ++i) {  // two packets: the pipeline takes both
      wr16(p, kOpQuadMesh);
      wr16(p + 2, 1);
      wr32(p + 4, rc);
      wr32(p + 8, 0);
      p += 12;
    }
    cvnMakeEnd(p);
    ASSERT_EQ(post(list), 1) << int(c.mode);
    EXPECT_EQ(engine().setupId, c.setupId) << int(c.mode);
  }
  // Mode 14 outlines in the back colour and keeps the drawing colour as its second colour.
  EXPECT_EQ(engine().pipeLineColor, (std::array<int32_t, 3>{0x40 * 32768, 0x50 * 32768, 0x60 * 32768}));
  EXPECT_EQ(engine().pipeSecondColor, (std::array<float, 3>{16.0f, 32.0f, 48.0f}));
  EXPECT_EQ(engine().pipeFillWord, 0x040C0034u);  // no depth buffer in this mode
}

}  // namespace triangles_test
}  // namespace vrek
