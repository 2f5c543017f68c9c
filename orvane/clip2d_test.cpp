// The screen-edge clipper on hand-computed 16.16 cases: where the new vertices land, what they carry,
// the parameter held at its ends, and the polygons that pass untouched or vanish.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "orvane/test_machine.h"

namespace clip2d_test {

constexpr int32_t px(double pixels) { return int32_t(pixels * 65536.0); }

OvVertex vertex(int32_t x, int32_t y, int32_t shade = 0, int32_t depth = 100, float z = 1.0f) {
  OvVertex v{};
  v.screenX = x;
  v.screenY = y;
  v.shade = shade;
  v.depth = depth;
  v.cameraDepth = z;
  return v;
}

// A drawing record on the test's own storage.
struct Polygon {
  alignas(OvPolygon) unsigned char bytes[sizeof(OvPolygon) + 16 * sizeof(OvVertex*)]{};
  std::array<OvVertex, 16> storage{};

  explicit Polygon(std::initializer_list<OvVertex> vertices) {
    OvPolygon* p = get();
    p->vertexCount = uint8_t(vertices.size());
    p->groupHead = p;
    p->material.color = 0x11223300;
    p->facetShade = 0x70000;
    size_t i = 0;
    for (const OvVertex& v : vertices) {
      storage[i] = v;
      p->vertices()[i] = &storage[i];
      ++i;
    }
  }
  OvPolygon* get() { return reinterpret_cast<OvPolygon*>(bytes); }
};

// A regular 32-sided polygon of radius 60 pixels around (50, 40).
struct Polygon32 {
  alignas(OvPolygon) unsigned char bytes[sizeof(OvPolygon) + 32 * sizeof(OvVertex*)]{};
  std::array<OvVertex, 32> storage{};

  Polygon32() {
    get()->vertexCount = 32;
    get()->groupHead = get();
    for (int i = 0; i < 32; ++i) {
      const double a = 2 * 3.141592653589793 * i / 32;
      storage[size_t(i)] = vertex(px(50 + 60 * std::cos(a)), px(40 + 60 * std::sin(a)));
      get()->vertices()[i] = &storage[size_t(i)];
    }
  }
  OvPolygon* get() { return reinterpret_cast<OvPolygon*>(bytes); }
};

struct Received {
  OvPolygon* record;
  OvPolygon header;
  std::vector<OvVertex> vertices;
};
std::vector<Received>* g_received = nullptr;

void receive(OvPolygon* p) {
  Received r{p, *p, {}};
  for (int i = 0; i < p->vertexCount; ++i) r.vertices.push_back(*p->vertices()[i]);
  g_received->push_back(r);
}

struct Clip2D : orvane::testing::LibraryTest {
  std::vector<Received> received;
  void SetUp() override {
    LibraryTest::SetUp();
    g_received = &received;
    OvSetClipTarget(receive, OvClipAllEdges, 100, 80);
  }
  const Received& only() {
    EXPECT_EQ(received.size(), 1u);
    return received.at(0);
  }
};

TEST_F(Clip2D, TriangleAcrossTheLeftEdge_BecomesAQuadrilateralWithNewVerticesExactlyOnTheEdge) {
  // The left vertex is 2 pixels out; each edge to it leaves x = 0 three quarters of the way along.
  Polygon p{vertex(px(-2), px(2), 0x40000), vertex(px(6), px(0)), vertex(px(6), px(8))};
  OvClipPolygon2D(p.get());
  const Received& r = only();
  ASSERT_NE(r.record, p.get());
  ASSERT_EQ(r.vertices.size(), 4u);
  // Entering at the edge from the third vertex, leaving to the second.
  EXPECT_EQ(r.vertices[0].screenX, 0);
  EXPECT_EQ(r.vertices[0].screenY, px(3.5));
  EXPECT_EQ(r.vertices[0].shade, 0x30000);
  EXPECT_EQ(r.vertices[1].screenX, 0);
  EXPECT_EQ(r.vertices[1].screenY, px(1.5));
  EXPECT_EQ(r.vertices[1].shade, 0x30000);
  EXPECT_EQ(r.vertices[0].flags, OvVertexOnClipEdge);
  EXPECT_EQ(r.vertices[1].flags, OvVertexOnClipEdge);
  EXPECT_EQ(r.record->vertices()[2], &p.storage[1]) << "kept vertices are the polygon's own";
  EXPECT_EQ(r.record->vertices()[3], &p.storage[2]);
  // The header is the polygon's, heading its own group.
  EXPECT_EQ(r.header.material.color, 0x11223300u);
  EXPECT_EQ(r.header.facetShade, 0x70000);
  EXPECT_EQ(r.header.groupHead, r.record);
}

TEST_F(Clip2D, EveryEdgeOfTheViewport_CutsAQuadrilateralCoveringIt) {
  // A square from -10 to 110 by -10 to 90 around the 100 x 80 viewport: each stage cuts two edges.
  Polygon p{vertex(px(-10), px(-10)), vertex(px(110), px(-10)), vertex(px(110), px(90)),
            vertex(px(-10), px(90))};
  OvClipPolygon2D(p.get());
  const Received& r = only();
  ASSERT_EQ(r.vertices.size(), 4u);
  std::vector<std::pair<int32_t, int32_t>> corners;
  for (const OvVertex& v : r.vertices) corners.emplace_back(v.screenX, v.screenY);
  EXPECT_EQ(corners,
            (std::vector<std::pair<int32_t, int32_t>>{{0, px(80)}, {0, 0}, {px(100), 0}, {px(100), px(80)}}));
}

TEST_F(Clip2D, PolygonsNeedingNoClip_ReachTheTargetUnchanged_AndThoseBeyondOneEdge_DrawNothing) {
  Polygon inside{vertex(px(1), px(1)), vertex(px(100), px(1)), vertex(px(50), px(80))};
  OvClipPolygon2D(inside.get());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].record, inside.get()) << "the same record, no copy";

  Polygon right{vertex(px(101), px(1)), vertex(px(200), px(1)), vertex(px(150), px(40))};
  Polygon above{vertex(px(-20), px(-1)), vertex(px(200), px(-3)), vertex(px(50), px(-0.5))};
  OvClipPolygon2D(right.get());
  OvClipPolygon2D(above.get());
  EXPECT_EQ(received.size(), 1u);

  // Edges outside the mask are not clipped: the crossing polygon goes out whole.
  OvSetClipTarget(receive, OvClipTop | OvClipBottom, 0, 0);
  Polygon crossing{vertex(px(-5), px(1)), vertex(px(10), px(1)), vertex(px(10), px(10))};
  OvClipPolygon2D(crossing.get());
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].record, crossing.get());
}

TEST_F(Clip2D, ParameterBeyondThe16_16Range_IsHeldAtTheEndItsSignPointsTo) {
  // Edges whose coordinate difference wraps in 32 bits: the new vertex's light (0 to 0x10000 along the
  // edge) shows the parameter itself.
  struct Case {
    const char* name;
    int32_t mask;
    OvVertex a, b, c;  // b is outside the masked edge, a and c inside
    int32_t expected;
  };
  const Case cases[] = {
      {"left, opposite signs", OvClipLeft, vertex(INT32_MAX, 0), vertex(INT32_MIN, px(5), 0x10000),
       vertex(INT32_MAX, px(10)), INT32_MIN},
      {"right, same signs", OvClipRight, vertex(INT32_MIN, 0), vertex(INT32_MAX, px(5), 0x10000),
       vertex(INT32_MIN, px(10)), INT32_MAX},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    received.clear();
    OvSetClipTarget(receive, k.mask, 0, 0);
    Polygon p{k.a, k.b, k.c};
    OvClipPolygon2D(p.get());
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].vertices.size(), 4u);
    EXPECT_EQ(received[0].vertices[1].shade, k.expected);
    EXPECT_EQ(received[0].vertices[2].shade, k.expected);
  }
}

TEST_F(Clip2D, CarriedValues_FollowTheScreenParameterAtEqualDepths_AndThePerspectiveOtherwise) {
  int texture = 0;
  // Equal depths: texture at the screen parameter 3/4; u unsigned, v signed.
  Polygon flat{vertex(px(6), px(0), 0, 100, 1.0f), vertex(px(-2), px(0), 0x10000, 100, 3.0f),
               vertex(px(6), px(4), 0, 100, 1.0f)};
  flat.storage[0].u = 0xFF00;
  flat.storage[0].v = 0xFF00;
  flat.storage[1].u = 0x0100;
  flat.storage[1].v = 0x0100;
  flat.get()->material.texture = reinterpret_cast<OvTexture*>(&texture);
  OvClipPolygon2D(flat.get());
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].vertices.size(), 4u);
  const OvVertex& leaving = received[0].vertices[1];  // from the first vertex toward the second
  EXPECT_EQ(leaving.screenX, 0);
  EXPECT_EQ(leaving.shade, 0xC000);
  EXPECT_EQ(leaving.depth, 100);
  EXPECT_EQ(leaving.u, 0x4080);  // 0xFF00 + 3/4 (0x0100 - 0xFF00)
  EXPECT_EQ(leaving.v, 0x0080);  // -256 + 3/4 (256 + 256)
  EXPECT_FLOAT_EQ(leaving.cameraDepth, 2.5f);

  // Unequal depths: halfway on the screen is a quarter of the way from camera depth 1 to 3.
  received.clear();
  Polygon deep{vertex(px(4), px(0), 0, 1000, 1.0f), vertex(px(-4), px(0), 0x10000, 2000, 3.0f),
               vertex(px(4), px(4), 0, 1000, 1.0f)};
  deep.storage[0].u = 0x0100;
  deep.storage[1].u = 0x0500;
  OvClipPolygon2D(deep.get());
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].vertices.size(), 4u);
  const OvVertex& cut = received[0].vertices[1];
  EXPECT_EQ(cut.screenX, 0);
  EXPECT_EQ(cut.depth, 1500) << "depth follows the screen";
  EXPECT_EQ(cut.shade, 0x4000);
  EXPECT_FLOAT_EQ(cut.cameraDepth, 1.5f);
  EXPECT_EQ(cut.u, 0) << "texture coordinates only for a textured polygon";
}

TEST_F(Clip2D, ThirtyTwoSidedPolygonAcrossAllFourEdges_KeepsEveryVertexInTheViewport) {
  // Radius 60 around the centre of the 100 x 80 viewport: every edge cuts it twice, 36 vertices at most.
  Polygon32 p;
  OvClipPolygon2D(p.get());
  const Received& r = only();
  EXPECT_LE(r.vertices.size(), 36u);
  int onEdge[4] = {};
  for (const OvVertex& v : r.vertices) {
    EXPECT_TRUE(v.screenX >= 0 && v.screenX <= px(100) && v.screenY >= 0 && v.screenY <= px(80));
    onEdge[0] += v.screenX == 0;
    onEdge[1] += v.screenX == px(100);
    onEdge[2] += v.screenY == 0;
    onEdge[3] += v.screenY == px(80);
  }
  for (int count : onEdge) EXPECT_EQ(count, 2);
}

}  // namespace clip2d_test
