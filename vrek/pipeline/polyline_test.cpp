// Register streams of the 3D polyline: continued lines inside the view volume, a start per packet, the
// replay per clip rectangle, the near-plane cut and the plane handlers by the plane mask, and input that
// draws nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/work_slots.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace polyline_test {

using test::Access;
using Words = std::vector<uint32_t>;
using Point = std::array<float, 3>;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }
constexpr uint32_t pt(int32_t x, int32_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

// The registers by window offset.
constexpr uint32_t kLineStart = 0x1C40, kLineEnd = 0x1C44, kStartRow = 0x1C78, kDepthStart = 0x1CC0,
                   kDepthStepX = 0x1CC8, kDepthStepY = 0x1CCC, kLineEndDraw = 0x1D44, kDepthStepYDraw = 0x1DCC;

Access w(uint32_t where, uint32_t value) { return {'w', where, value, 4}; }
Access fifo() { return {'r', 0x1E10, 64, 1}; }

struct Polyline3D : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(1024);
  uint32_t p = list;

  Polyline3D() {
    identityView(rc);
    lib().pipeline.slots = {};
  }

  // Appends a polyline packet of `points`, with `extra` words after them counted in.
  void polyline(const std::vector<Point>& points, uint16_t extra = 0) {
    wr16(p, kOpPolyline3D);
    wr16(p + 2, uint16_t(3 * points.size() + extra));
    wr32(p + 4, rc);
    uint32_t a = p + 8;
    for (const Point& pt : points)
      for (float v : pt) wrf(a, v), a += 4;
    for (uint16_t i = 0; i < extra; ++i) wr32(a, 0), a += 4;
    p = a;
  }
  // Runs the routine on the list as its packet handler would after loading the RC into the engine.
  void run(void (*routine)() = cvnDrawPolyline3D) {
    beginRun(list, p, rc);
    card.log.clear();
    routine();
    p = list;
  }
  std::vector<Access> writes() const { return card.writes(); }
};

// (-0.5, -0.5, 0), (0.5, -0.5, 0.5), (0.5, 0.5, 0.25): pixels (20, 10) (40, 10) (40, 30), depths 2000,
// 2500 and 2250.
const std::vector<Point> kInside = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.25f}};
const std::vector<Access> kInsideStream = {
    fifo(), w(kLineStart, pt(20, 10)), w(kStartRow, 10), w(kDepthStart, 65536000), w(kLineEnd, pt(40, 10)),
    w(kDepthStepX, 819200), w(kDepthStepYDraw, 819200),  // 500 over 20 pixels
    fifo(), w(kLineEnd, pt(40, 30)), w(kDepthStepX, u(-409600)), w(kDepthStepYDraw, u(-409600))};

TEST_F(Polyline3D, InsideTheVolume_StartsOnceThenWritesEndPointsAndSteps) {
  polyline(kInside);
  run();
  EXPECT_EQ(test::show(card.log), test::show(kInsideStream));
}

TEST_F(Polyline3D, TwoPacketsForOneContext_AreTwoPolylinesEachStartedInOneCall) {
  polyline(kInside);
  polyline(kInside);
  run();
  std::vector<Access> want = kInsideStream;
  want.insert(want.end(), kInsideStream.begin(), kInsideStream.end());
  EXPECT_EQ(test::show(card.log), test::show(want));
  EXPECT_EQ(engine().currentPacket, list + 2 * (8 + 36));
}

TEST_F(Polyline3D, ThreeClipRectangles_StartTheLineInEachFromTheLastAndLoadTheLastAgain) {
  const std::vector<test::RefRect> rects = {{0, 0, 99, 49}, {5, 50, 199, 99}, {7, 9, 11, 13}};
  test::setClipRects(rc, rects, 640, 400);
  engine().loadedRc = kNone;
  polyline({kInside[0], kInside[1]});
  run();
  const uint32_t origin = engine().currentOrigin;
  auto clip = [&](int i) {
    const test::RefRect& r = rects[size_t(i)];
    return std::vector<Access>{w(reg::kClipLeft, u(r.x0)), w(reg::kClipRight, u(r.x1)),
                               w(reg::kClipTop, origin + 640 * u(r.y0)), w(reg::kClipBottom, origin + 640 * u(r.y1))};
  };
  const std::vector<Access> draw = {w(kLineStart, pt(20, 10)), w(kStartRow, 10),          w(kDepthStart, 65536000),
                                    w(kDepthStepX, 819200),     w(kDepthStepY, 819200), w(kLineEndDraw, pt(40, 10))};
  std::vector<Access> want = {fifo()};
  for (int i : {1, 0}) {
    want.insert(want.end(), draw.begin(), draw.end());
    want.push_back(fifo());
    const auto c = clip(i);
    want.insert(want.end(), c.begin(), c.end());
  }
  want.insert(want.end(), draw.begin(), draw.end());
  want.push_back(fifo());
  const auto last = clip(2);
  want.insert(want.end(), last.begin(), last.end());
  EXPECT_EQ(test::show(card.log), test::show(want));
}

// Clip w = z and z - 1 from the model's z: the near plane z = -w lies at model z = 0.5, and points
// with model z <= 0 are behind the eye.
constexpr std::array<float, 16> kEyeAtZero = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};

TEST_F(Polyline3D, SegmentsByPlaneMaskNearPlaneAndInput_DrawWhatThePlanesLeaveAndTouchNoGuestMemory) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    uint8_t pixelCode;
    bool eyeAtZero;
    Words drawn;  // start point, end point, start depth (0 when the line continues), step of each line
    uint16_t extra = 0;
  } cases[] = {
      // Bit 1 enables y < -w for polylines: cut at y = -1, pixel row 0.
      {"bit 1 clips y < -w", {{0, 0, 0}, {0, -1.5f, 0}}, 0x02, false, {pt(30, 20), pt(30, 0), 65536000, 0}},
      {"inside, then past x = w: the clipped segment starts again",
       {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}, {1.5f, 0.5f, 0}},
       0x3F,
       false,
       {pt(30, 20), pt(40, 20), 65536000, 0, 0, pt(40, 30), 0, 0, pt(40, 30), pt(50, 30), 65536000, 0}},
      {"bit 1 leaves y > w", {{0, 0, 0}, {0, 1.5f, 0}}, 0x02, false, {pt(30, 20), pt(30, 50), 65536000, 0}},
      // Bit 3 enables y > w; with x > w (bit 2) as well the end moves onto x = 1 first, to (1, 1.5), then
      // onto y = 1, to (2/3, 1).
      {"x before y", {{0, 0, 0}, {2, 3, 0}}, 0x0C, false, {pt(30, 20), pt(43, 40), 65536000, 0}},
      {"mask 0 leaves the sides to the engine", {{0, 0, 0}, {2, 0, 0}}, 0, false, {pt(30, 20), pt(70, 20), 65536000, 0}},
      {"both beyond x > w", {{1.5f, 0, 0}, {2, 0.5f, 0}}, 0x3F, false, {}},
      // From (-0.5, 0, 0, 1) towards (0.5, 0.5, -2, -1): t = 0.25, w = 0.5, so (-0.5, 0.25) at z = -1.
      {"cut at the near plane from the point in front",
       {{-0.5f, 0, 1}, {0.5f, 0.5f, -1}},
       0x3F,
       true,
       {pt(20, 20), pt(20, 25), 65536000, u(-6553600)}},
      {"the point in front lies between the eye and the near plane", {{0, 0, 0.4f}, {0, 0, -1}}, 0x3F, true, {}},
      {"both behind the eye", {{0, 0, -1}, {0.5f, 0, -2}}, 0, true, {}},
      {"both ends in one pixel: step 0", {{0, 0, 0}, {0.01f, 0, 0.5f}}, 0x3F, false, {pt(30, 20), pt(30, 20), 65536000, 0}},
      {"one point", {{0, 0, 0}}, 0x3F, false, {}},
      {"one point and two words", {{0, 0, 0}}, 0x3F, false, {}, 2},
      {"two points and two words: one line",
       {{0, 0, 0}, {0.5f, 0, 0}},
       0x3F,
       false,
       {pt(30, 20), pt(40, 20), 65536000, 0},
       2},
      {"not a number, then a line started again",
       {{0, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}},
       0x3F,
       false,
       {pt(40, 20), pt(40, 30), 65536000, 0}},
      {"huge point: cut at x = 1", {{0, 0, 0}, {3e38f, 3e38f, 3e38f}}, 0x3F, false, {pt(30, 20), pt(50, 20), 65536000, 0}},
      {"infinite point", {{0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}}, 0x3F, false, {}},
  };
  // Guest memory as it is, but for the pages of the packet list and the render context the cases write.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pages;
  const uint32_t page = pc::GuestMemory::kPage;
  auto touches = [&](uint64_t a, uint64_t from, uint64_t size) { return a + page > from && a < from + size; };
  for (uint64_t a = 0; a < (64u << 20); a += page)
    if (m.mem().is_ram(uint32_t(a), page) && !touches(a, list, 4 * 1024 + 8) && !touches(a, rc, kRenderContextSize))
      pages.push_back({uint32_t(a), std::vector<uint8_t>(host(uint32_t(a)), host(uint32_t(a)) + page)});
  ASSERT_GT(pages.size(), 100u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderContext& r = ctx(rc);
    r.pixelCode = c.pixelCode;
    static constexpr int kBitTo[6] = {4, 2, 5, 3, 0, 1};
    r.pixelCodeMap = 0x80;
    for (int i = 0; i < 6; ++i)
      if (c.pixelCode >> i & 1) r.pixelCodeMap |= uint8_t(1 << kBitTo[i]);
    r.modelViewMatrix = c.eyeAtZero ? kEyeAtZero : std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    polyline(c.points, c.extra);
    const uint32_t end = p;
    run();
    EXPECT_EQ(engine().currentPacket, end);
    Words drawn;
    uint32_t start = 0, depth = 0, endPoint = 0;
    for (const Access& a : writes()) {
      if (a.where == kLineStart) start = a.value;
      if (a.where == kDepthStart) depth = a.value;
      if (a.where == kLineEnd) endPoint = a.value;
      if (a.where == kDepthStepYDraw) {
        drawn.insert(drawn.end(), {start, endPoint, depth, a.value});
        start = depth = 0;  // a line that continues writes no start
      }
    }
    EXPECT_EQ(drawn, c.drawn);
  }
  for (const auto& [a, bytes] : pages) EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), host(a))) << std::hex << a;
}

// The z = -1 handler on its own: the end moves halfway (or a quarter) to the other, x and y follow, z is
// -1 exactly; the codes are those of the moved point, the plane code only for enabled planes.
TEST(ClipLineEnd, MovesTheEndOntoZMinusOneAndRecomputesItsCodesUnderTheMask) {
  struct Row {
    std::array<float, 4> end, other;
    uint8_t mask;
    std::array<float, 4> moved;
    uint8_t outcode, planeCode;
  };
  const Row rows[] = {
      {{0.5f, 0.25f, -3, 1}, {0.5f, -0.75f, 1, 1}, 0xBF, {0.5f, -0.25f, -1, 1}, 0, 0},
      {{2, 0, -2, 1}, {2, 0, 0, 1}, 0xBF, {2, 0, -1, 1}, 0x04, 0x20},
      {{2, 0, -2, 1}, {2, 0, 0, 1}, 0x9F, {2, 0, -1, 1}, 0x04, 0},
      {{0, -3, -5, 1}, {0, 1, 3, 1}, 0xBF, {0, -1, -1, 1}, 0, 0},
      {{0, -3, -2, 1}, {0, 1, 2, 1}, 0xBF, {0, -2, -1, 1}, 0x02, 0x04},
  };
  for (const Row& r : rows) {
    MeshWorkSlot end{}, other{};
    end.clip = r.end;
    end.planeCode = 0x01;
    other.clip = r.other;
    pipe::cvnClipLineEnd(end, other, r.mask);
    EXPECT_EQ(end.clip, r.moved) << r.end[0] << " " << r.end[1] << " " << r.end[2];
    EXPECT_EQ(end.outcode, r.outcode) << r.end[1];
    EXPECT_EQ(end.planeCode, r.planeCode) << r.end[1];
    EXPECT_EQ(other.clip, r.other) << "the other end stays";
  }
}

TEST_F(Polyline3D, MaskZeroOutlineElementAfterAPolyline_DrawsTheSlotsItLeft) {
  // (-0.5, -0.5) in, (1.5, 0.5) beyond x = w, (0.5, 0.5) and (-0.5, 0.5) in: the second segment leaves
  // the cut (1, 0.5) and the copy of (0.5, 0.5) in slots 2 and 3; slots 0 and 1 hold the last two points.
  polyline({{-0.5f, -0.5f, 0}, {1.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}});
  run();
  const std::array<MeshWorkSlot, 4>& s = lib().pipeline.slots;
  EXPECT_EQ(s[2].clip, (std::array<float, 4>{1, 0.5f, 0, 1}));
  wr16(p, kOpQuadMesh);
  wr16(p + 2, 1);
  wr32(p + 4, rc);
  wr32(p + 8, 0);  // no new vertex
  p += 12;
  ctx(rc).renderMode = kModeConstant;
  run(cvnQuadMeshOutline);
  Words points;
  for (const Access& a : writes())
    if (a.where == kLineStart || a.where == kLineEndDraw) points.push_back(a.value);
  EXPECT_EQ(points, (Words{pt(40, 30), pt(20, 30), pt(50, 30), pt(40, 30), pt(40, 30)}));
}

TEST_F(Polyline3D, PacketRunningPastTheList_IsABadPacketAndDrawsNothing) {
  wr16(p, kOpPolyline3D);
  wr16(p + 2, 60000);
  wr32(p + 4, rc);
  p += 8;
  run();
  EXPECT_EQ(engine().errorSlot, list);
  EXPECT_TRUE(writes().empty());
}

}  // namespace polyline_test
}  // namespace vrek
