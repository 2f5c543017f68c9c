// Tests of the hidden-line modes' command buffers: whole buffers of a lit and a flat quad worked by hand,
// the one-triangle quad, the clipped fan's edge lists, and what the render state may and may not change.
#include "vrek/pipeline/hidden_line.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "vrek/engine_state.h"
#include "vrek/pipeline/send.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace hidden_line_test {

using Words = std::vector<uint32_t>;
using Matrix = std::array<float, 16>;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
constexpr uint32_t pk(uint32_t x, uint32_t y) { return y << 16 | x; }

// Clip x and y times 64 are pixels, clip z times 4096 the depth: whole pixels and depths come out exact.
constexpr Matrix kViewport = {64, 0, 0, 0, 0, 64, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 1};

// A vertex at screen (x, y) with depth 1000 + 5x + 10y and the colour (0.25, 0.5, 0.75).
std::vector<float> vertex(int x, int y) {
  return {float(x) / 64, float(y) / 64, float(1000 + 5 * x + 10 * y) / 4096, 0.25f, 0.5f, 0.75f};
}
Words element(uint32_t mask, const std::vector<std::vector<float>>& vertices) {
  Words w{mask};
  for (const auto& v : vertices)
    for (float x : v) w.push_back(f(x));
  return w;
}

struct HiddenLine : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(1024);
  uint32_t lights = buffer(16);

  HiddenLine() {
    identityView(rc, kViewport);
    RenderContext& c = ctx(rc);
    c.flags |= kFlagOrthoNormalMatrix;
    c.viewerDir = {0, 0, 1};
    c.wordPair = {0x0002, 0x0002};  // a colour block per vertex, used; no face block
    c.compiledLights = lights;      // base colour 0, no lights
  }
  void twoRects() { test::setClipRects(rc, std::vector<test::RefRect>{{0, 0, 99, 49}, {0, 50, 199, 99}}, 200, 100); }
  // Posts the state packets `state` writes, then the mesh packet alone; returns the dwords the mesh
  // packet sent into the pseudo-DMA window.
  Words draw(uint16_t opcode, const std::vector<Words>& elements, const std::function<uint32_t(uint32_t)>& state) {
    uint32_t p = list + state(list);
    cvnMakeEnd(p);
    EXPECT_EQ(post(list), 1);
    Words data;
    for (const Words& e : elements) data.insert(data.end(), e.begin(), e.end());
    cvnMakeEnd(test::writePacket(list, opcode, rc, data));
    card.log.clear();
    EXPECT_EQ(post(list), 1);
    Words sent;
    for (const test::Access& a : card.log)
      if (a.kind == 'w' && a.where < 0x1C00) sent.push_back(a.value);
    return sent;
  }
  // Drawing colour red, back colour blue, in `mode`.
  std::function<uint32_t(uint32_t)> colours(uint8_t mode) {
    return [this, mode](uint32_t p) {
      uint32_t at = p;
      at += cvnMakeSetColor(at, rc, 1, 0, 0);
      at += cvnMakeSetBackColor(at, rc, 0, 0, 1);
      at += cvnMakeSetRenderMode(at, rc, mode);
      return at - p;
    };
  }
};

// The quad (20, 10) (44, 16) (38, 34) (14, 28) on the plane 1000 + 5x + 10y: both fill triangles are
// general, so it fills the largest buffer. Plane steps 5 and 10 depth units, x 32768.
constexpr uint32_t kStepX = 163840, kStepY = 327680, kZ0 = 1200 * 32768;
const std::vector<Words> kQuad = {element(0xF, {vertex(20, 10), vertex(44, 16), vertex(38, 34), vertex(14, 28)})};

// Fill of (v0, v1, v2): M (44, 16) right of T-B; and of (v0, v2, v3): M (14, 28) left of T-B.
// The vertices' colours are equal, so the Gouraud steps are 0 as the flat ones are.
Words fill(std::array<uint32_t, 3> start) {
  const uint32_t zero = 0;
  return {0x3C383430, kZ0,        start[0],   start[1],   start[2],    //
          0x3E3A3632, kStepX,     zero,       zero,       zero,        //
          0x3F3B3733, kStepY,     zero,       zero,       zero,        //
          0x191A2A18, 24,         20,         u(-18),     u(-18),      //
          0x1C1D2B1E, 6,          20,         u(-24),     u(-24),      //
          0x56161724, 10,         6,          0x80000000, 0x80000000,  //
          0x1C1D2B1E, 18,         44,         u(-6),      11,          //
          0x56161724, 16,         18,         0x80000020, 0x80000020,  //
          0x3C383430, kZ0,        start[0],   start[1],   start[2],    //
          0x3E3A3632, kStepX,     zero,       zero,       zero,        //
          0x3F3B3733, kStepY,     zero,       zero,       zero,        //
          0x191A2A18, 18,         20,         u(-6),      11,          //
          0x1C1D2B1E, 24,         20,         u(-18),     u(-18),      //
          0x56161724, 10,         18,         0x80000002, 0x80000002,  //
          0x191A2A18, 6,          14,         u(-24),     u(-24),      //
          0x56161724, 28,         6,          0x80000000, 0x80000000};
}
// The edges at v1 (0-1, 1-2) and at v3 (0-3, 3-2), each on its own triangle's plane.
const Words kQuadEdges = {
    0x32301E10, pk(20, 10), 10, kZ0,         kStepX, 0x1F1F5133, kStepX + kStepY, pk(44, 16), pk(44, 16), pk(44, 16),
    0x32301E10, pk(44, 16), 16, 1380 * 32768, kStepY, 0x1F1F5133, kStepY - kStepX, pk(38, 34), pk(38, 34), pk(38, 34),
    0x32301E10, pk(20, 10), 10, kZ0,         kStepY, 0x1F1F5133, kStepY - kStepX, pk(14, 28), pk(14, 28), pk(14, 28),
    0x32301E10, pk(14, 28), 28, 1350 * 32768, kStepX, 0x1F1F5133, kStepX + kStepY, pk(38, 34), pk(38, 34), pk(38, 34)};

Words cat(std::initializer_list<Words> parts) {
  Words w;
  for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

TEST_F(HiddenLine, LitQuad_BufferIsFillWordFillColourGroupsAndFourEdges_145Dwords) {
  twoRects();
  const Words sent = draw(kOpQuadMesh, kQuad, colours(kModeLitLines));
  // Lit as mode 10 from the vertex colours: 63.75, 127.5, 191.25. Outline in the drawing colour.
  const uint32_t fillWord = 0x040C0034, lineWord = 0x040C0031;
  const Words body = cat({{0, fillWord, fillWord, fillWord, fillWord},
                          fill({2088960, 4177920, 6266880}),
                          {0x37363400, lineWord, 255 * 32768, 0, 0, 0x1F3B3A38, 0, 0, 0, 0, 0x1F3F3E3C, 0, 0, 0, 0},
                          kQuadEdges});
  ASSERT_EQ(body.size(), 140u);
  // Once per clip rectangle, the last first, each behind the clip group in the buffer's head.
  ASSERT_EQ(sent.size(), 2 * 145u);
  for (size_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(sent[145 * pass], 0x27262928u);
    EXPECT_EQ(Words(sent.begin() + 145 * pass + 5, sent.begin() + 145 * (pass + 1)), body);
  }
}

TEST_F(HiddenLine, FlatQuad_FillsInTheBackColourAndSetsTheLineColourInOneGroup) {
  const Words sent = draw(kOpQuadMesh, kQuad, colours(kModeLines));
  const uint32_t fillWord = 0x040C0034, lineWord = 0x040C0031;
  EXPECT_EQ(sent, cat({{0, fillWord, fillWord, fillWord, fillWord},
                       fill({0, 0, 255 * 32768}),
                       {0x3C383400, lineWord, 255 * 32768, 0, 0},
                       kQuadEdges}));
  // The fill colour stays in every slot the element used.
  for (const MeshWorkSlot& slot : lib().pipeline.slots) EXPECT_EQ(slot.screen.colour, (std::array<float, 3>{0, 0, 255}));
}

// Reads a buffer as a sequence of items: "W" the fill word group, "F" one triangle's fill, "C" the
// line colour groups, "x0,y0-x1,y1" one line.
std::string items(const Words& w) {
  std::string s;
  for (size_t i = 0; i + 5 <= w.size(); i += 5) {
    const uint32_t g = w[i];
    if (g == 0) s += "W ";
    else if (g == 0x3C383430) s += "F ";
    else if (g == 0x37363400 || g == 0x3C383400) s += "C ";
    else if (g == 0x32301E10)
      s += std::to_string(int16_t(w[i + 1])) + "," + std::to_string(int16_t(w[i + 1] >> 16)) + "-" +
           std::to_string(int16_t(w[i + 7])) + "," + std::to_string(int16_t(w[i + 7] >> 16)) + " ";
  }
  return s;
}

TEST_F(HiddenLine, QuadWithFourthVertexOnThird_IsOneFillWithThreeEdges_TriangleElementsToo) {
  const auto q = element(0xF, {vertex(20, 10), vertex(44, 16), vertex(38, 34), vertex(38, 34)});
  EXPECT_EQ(items(draw(kOpQuadMesh, {q}, colours(kModeLines))), "W F C 20,10-44,16 20,10-38,34 44,16-38,34 ");
  // Same screen point, another depth: two triangles, the second without area, and four edges.
  auto deeper = vertex(38, 34);
  deeper[2] += 1.0f / 4096;
  const auto q2 = element(0xF, {vertex(20, 10), vertex(44, 16), vertex(38, 34), deeper});
  EXPECT_EQ(items(draw(kOpQuadMesh, {q2}, colours(kModeLines))),
            "W F F C 20,10-44,16 44,16-38,34 20,10-38,34 38,34-38,34 ");
  const auto t = element(0x7, {vertex(20, 10), vertex(44, 16), vertex(38, 34)});
  EXPECT_EQ(items(draw(kOpTriangleMesh, {t}, colours(kModeLitLines))), "W F C 20,10-44,16 20,10-38,34 44,16-38,34 ");
}

TEST_F(HiddenLine, ClippedFan_FillsEachTriangleWithItsOuterEdgeThenTheEdgesAtBothEnds) {
  EngineState& e = engine();
  e.pipeFillWord = 0x060C0034;
  e.pipeLineWord = 0x060C0031;
  e.pipeLineColor = {1, 2, 3};
  const uint32_t out = pipe::beginSetupOutput();
  auto fan = [&](std::vector<std::array<int32_t, 2>> pts) {
    ClippedPolygon p;
    p.count = pts.size();
    for (size_t i = 0; i < pts.size(); ++i) p.vertex[i] = {pts[i][0], pts[i][1], 100, {}};
    const uint32_t end = pipe::hiddenLineFan(p, out);
    Words w;
    for (uint32_t a = out; a < end; a += 4) w.push_back(rd32(a));
    return w;
  };
  // n = 3: one fill and v1-v2; then v0-v1, v1-v2; then v2-v0, v2-v1 (each from the upper end).
  EXPECT_EQ(items(fan({{{10, 10}}, {{30, 12}}, {{20, 30}}})),
            "W F C 30,12-20,30 10,10-30,12 30,12-20,30 10,10-20,30 30,12-20,30 ");
  // n = 4: fills (v0, v2, v3) with v2-v3 and (v0, v1, v2) with v1-v2; then v0-v1, v1-v2, v3-v0, v3-v2.
  const Words four = fan({{{10, 10}}, {{30, 12}}, {{32, 30}}, {{8, 28}}});
  EXPECT_EQ(items(four),
            "W F C 8,28-32,30 W F C 30,12-32,30 10,10-30,12 30,12-32,30 10,10-8,28 8,28-32,30 ");
  // Fill word four times, then the line word with the outline colour and zero steps.
  EXPECT_EQ(Words(four.begin(), four.begin() + 5), (Words{0, 0x060C0034, 0x060C0034, 0x060C0034, 0x060C0034}));
  const size_t colour = 5 + 40;  // behind a five-trapezoid fill
  EXPECT_EQ(Words(four.begin() + colour, four.begin() + colour + 15),
            (Words{0x37363400, 0x060C0031, 1, 0, 0, 0x1F3B3A38, 2, 0, 0, 0, 0x1F3F3E3C, 3, 0, 0, 0}));
  // Two vertices or fewer: nothing.
  EXPECT_TRUE(fan({{{10, 10}}, {{30, 12}}}).empty());
}

TEST_F(HiddenLine, ModeThirteenWithColoursAB_SendsWhatModeFourteenWithBA_Sends) {
  auto with = [&](uint8_t mode, std::array<float, 3> a, std::array<float, 3> b) {
    return draw(kOpQuadMesh, kQuad, [&, mode, a, b](uint32_t p) {
      uint32_t at = p;
      at += cvnMakeSetColor(at, rc, a[0], a[1], a[2]);
      at += cvnMakeSetBackColor(at, rc, b[0], b[1], b[2]);
      at += cvnMakeSetRenderMode(at, rc, mode);
      return at - p;
    });
  };
  const std::array<float, 3> A = {1, 0.5f, 0}, B = {0, 0.25f, 1};
  const Words thirteen = with(kModeLines, A, B);
  EXPECT_EQ(thirteen, with(kModeLinesSwapped, B, A));
  EXPECT_NE(thirteen, with(kModeLinesSwapped, A, B));
  // Mode 12 outlines in the drawing colour and fills lit: the back colour does not matter.
  EXPECT_EQ(with(kModeLitLines, A, B), with(kModeLitLines, A, A));
}

TEST_F(HiddenLine, TransparencyRasterOpAndLineStyle_ChangeNothing) {
  for (uint8_t mode : {kModeLitLines, kModeLines, kModeLinesSwapped}) {
    SCOPED_TRACE(int(mode));
    const Words plain = draw(kOpQuadMesh, kQuad, colours(mode));
    const Words styled = draw(kOpQuadMesh, kQuad, [&](uint32_t p) {
      uint32_t at = p + colours(mode)(p);
      const float material[13] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
      at += cvnMakeSetMaterial(at, rc, material);
      wr16(at - 60 + 2, 50);  // 50 percent transparent
      at += cvnMakeSetRasterOp(at, rc, 0x6);
      at += cvnMakeSetLineStyle(at, rc, 1);
      return at - p;
    });
    ASSERT_NE(ctx(rc).stippleLevel, 0);
    ASSERT_EQ(ctx(rc).rasterOp >> 16 & 0xF, 0x6u);
    EXPECT_EQ(styled, plain);
  }
}

TEST_F(HiddenLine, CrossingElementWithNothingLeft_SendsNoBuffer) {
  // Two vertices behind the eye, two in front but nearer than the near plane (z < -w): the split
  // leaves nothing. Clip w is the model z, clip z is -2 times it.
  ctx(rc).modelViewMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, 1, 0, 0, 0, 0};
  const auto e = element(0xF, {{0, 0, -0.5f, 0, 0, 0}, {0.1f, 0, -0.5f, 0, 0, 0}, {0.1f, 0.1f, 0.5f, 0, 0, 0},
                               {0, 0.1f, 0.5f, 0, 0, 0}});
  EXPECT_TRUE(draw(kOpQuadMesh, {e}, colours(kModeLines)).empty());
}

}  // namespace hidden_line_test
}  // namespace vrek
