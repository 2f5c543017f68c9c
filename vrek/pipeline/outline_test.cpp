// Register streams of the constant-colour outline modules: end points and waits without depth, depth
// per edge with it, replay per clip rectangle, and clipped elements drawn as their clipped outline.
#include "vrek/pipeline/outline.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "vrek/pipeline/pipeline.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace outline_test {

using test::Access;
using Words = std::vector<uint32_t>;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
constexpr uint32_t pt(int32_t x, int32_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

// The registers by window offset.
constexpr uint32_t kLineStart = 0x1C40, kStartRow = 0x1C78, kDepthStart = 0x1CC0, kDepthStepX = 0x1CC8,
                   kDepthStepY = 0x1CCC, kLineEndDraw = 0x1D44, kFifo = 0x1E10;

struct Outline : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(1024);

  Outline() {
    identityView(rc);
    ctx(rc).renderMode = kModeConstant;
    lib().pipeline.slots = {};
  }

  // One mesh packet whose elements carry no face or vertex blocks: mask, then x, y, z per new vertex.
  uint32_t packet(uint16_t opcode, const std::vector<std::vector<float>>& elements) {
    Words data;
    for (const auto& e : elements) {
      data.push_back(uint32_t(e[0]));
      for (size_t i = 1; i < e.size(); ++i) data.push_back(f(e[i]));
    }
    return test::writePacket(list, opcode, rc, data);
  }
  // Runs a module on the list as its packet handler would after loading the RC into the engine.
  void run(void (*routine)(), uint32_t end) {
    beginRun(list, end, rc);
    card.log.clear();
    routine();
  }
  void depthBuffering() {
    engine().zBuffer = true;
    ctx(rc).flags |= kFlagZBuffer;
  }
  void rects(const std::vector<test::RefRect>& r) {
    test::setClipRects(rc, r, 640, 400);
    engine().loadedRc = kNone;
  }
};

Access w(uint32_t where, uint32_t value) { return {'w', where, value, 4}; }
Access fifo() { return {'r', kFifo, 64, 1}; }

// The square (-0.5, -0.5) .. (0.5, 0.5) at depth 0: pixels (20, 10) (40, 10) (40, 30) (20, 30).
const std::vector<float> kSquare = {0xF, -0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};

TEST_F(Outline, WithoutDepth_OneWaitCoversEveryEndPointAndTheLastReturnsToTheStart) {
  run(cvnQuadMeshOutline, packet(kOpQuadMesh, {kSquare}));
  const std::vector<Access> want = {fifo(),
                                    w(kLineStart, pt(20, 10)),
                                    w(kStartRow, 10),
                                    fifo(),
                                    w(kLineEndDraw, pt(40, 10)),
                                    w(kLineEndDraw, pt(40, 30)),
                                    w(kLineEndDraw, pt(20, 30)),
                                    w(kLineEndDraw, pt(20, 10))};
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Outline, WithDepth_EachEdgeStartsItsDepthAndStepsByItsLongerAxis) {
  depthBuffering();
  // Depths 2000, 2500, 2250, 2100; the last two corners share a pixel, so that edge steps by 0.
  run(cvnQuadMeshOutline,
      packet(kOpQuadMesh, {{0xF, -0.5f, -0.5f, 0, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.1f}}));
  const std::vector<Access> want = {
      fifo(), w(kDepthStart, 65536000), w(kLineStart, pt(20, 10)), w(kStartRow, 10),
      // 500 over 20 pixels: 25 per pixel.
      fifo(), w(kDepthStart, 65536000), w(kDepthStepX, 819200), w(kDepthStepY, 819200), w(kLineEndDraw, pt(40, 10)),
      fifo(), w(kDepthStart, 81920000), w(kDepthStepX, u(-409600)), w(kDepthStepY, u(-409600)),
      w(kLineEndDraw, pt(40, 30)),
      fifo(), w(kDepthStart, 73728000), w(kDepthStepX, 0), w(kDepthStepY, 0), w(kLineEndDraw, pt(40, 30)),
      // -100 over the 20-pixel diagonal.
      fifo(), w(kDepthStart, 68812800), w(kDepthStepX, u(-163840)), w(kDepthStepY, u(-163840)),
      w(kLineEndDraw, pt(20, 10))};
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Outline, TwoClipRectangles_DrawTheOutlineOncePerRectangleLastFirst) {
  rects({{0, 0, 99, 49}, {5, 50, 199, 99}});
  run(cvnTriMeshOutline, packet(kOpTriangleMesh, {{0x7, -0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0}}));
  const uint32_t origin = engine().currentOrigin;
  std::vector<Access> want;
  for (const auto& r : {std::array<uint32_t, 4>{5, 199, 50, 99}, std::array<uint32_t, 4>{0, 99, 0, 49}}) {
    for (const Access& a : {fifo(), w(reg::kClipLeft, r[0]), w(reg::kClipRight, r[1]), w(reg::kClipTop, origin + 640 * r[2]),
                            w(reg::kClipBottom, origin + 640 * r[3]), fifo(), w(kLineStart, pt(20, 10)), w(kStartRow, 10),
                            fifo(), w(kLineEndDraw, pt(40, 10)), w(kLineEndDraw, pt(40, 30)), w(kLineEndDraw, pt(20, 10))})
      want.push_back(a);
  }
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Outline, CrossingElements_DrawTheirClippedOutlineOrNothing) {
  struct Case {
    const char* name;
    uint16_t opcode;
    std::vector<float> element;
    std::vector<uint32_t> points;  // the start, then the end points
  } cases[] = {
      // Cut at x = 1 into 3, 0, (1, -0.5), (1, 0.5); each of the five later passes starts its list with
      // the last vertex, which turns it by one.
      {"square past x = w",
       kOpQuadMesh,
       {0xF, -0.5f, -0.5f, 0, 1.5f, -0.5f, 0, 1.5f, 0.5f, 0, -0.5f, 0.5f, 0},
       {pt(50, 30), pt(20, 30), pt(20, 10), pt(50, 10), pt(50, 30)}},
      {"beyond x = w and y = w in turn, never inside", kOpTriangleMesh, {0x7, 1.5f, 0.9f, 0, 0.9f, 1.5f, 0, 3, 3, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.opcode == kOpQuadMesh ? cvnQuadMeshOutline : cvnTriMeshOutline, packet(c.opcode, {c.element}));
    Words points;
    for (const Access& a : card.writes())
      if (a.where == kLineStart || a.where == kLineEndDraw) points.push_back(a.value);
    EXPECT_EQ(points, c.points);
  }
}

}  // namespace outline_test
}  // namespace vrek
