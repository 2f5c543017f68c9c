// The presorted polygon order: drawn back to front with back-face culling, and with the depth buffer
// for the polygons it cannot order, it gives the picture of a depth-buffered reference from any view.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace presort_test {

using orvane::testing::addPolygon;

struct V {
  double x, y, z;
};
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator*(V a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V unit(V a) { return a * (1.0 / std::sqrt(dot(a, a))); }
V of(const OvVertex* v) { return {v->x, v->y, v->z}; }

// A small software rasteriser: one sample per pixel, a ray from the eye through the pixel centre hit
// against the polygon's plane; the same coverage and depth for the order under test and the reference.
struct Raster {
  static constexpr int kSize = 80;
  V eye{}, forward{}, right{}, up{};
  std::vector<int> colour = std::vector<int>(kSize * kSize, -1);
  std::vector<double> depth = std::vector<double>(kSize * kSize, std::numeric_limits<double>::infinity());
  std::vector<OvPolygon*> ids;
  int depthDraws = 0;

  void look(V from) {
    eye = from;
    forward = unit(V{0, 0, 0} - from);
    right = unit(cross(forward, std::fabs(forward.y) < 0.9 ? V{0, 1, 0} : V{1, 0, 0}));
    up = cross(right, forward);
  }
  void clear() {
    std::fill(colour.begin(), colour.end(), -1);
    std::fill(depth.begin(), depth.end(), std::numeric_limits<double>::infinity());
  }
  int idOf(OvPolygon* p) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == p) return int(i);
    ids.push_back(p);
    return int(ids.size() - 1);
  }
  bool facing(OvVertex* const* v) const {
    const V n = cross(of(v[1]) - of(v[0]), of(v[2]) - of(v[0]));
    return dot(n, eye - of(v[0])) > 0;
  }
  void paint(OvPolygon* p, bool depthTest) {
    const int id = idOf(p);
    OvVertex* const* v = p->vertices();
    const V n = cross(of(v[1]) - of(v[0]), of(v[2]) - of(v[0]));
    for (int py = 0; py < kSize; ++py)
      for (int px = 0; px < kSize; ++px) {
        const double sx = (px + 0.5) / kSize - 0.5, sy = (py + 0.5) / kSize - 0.5;
        const V dir = forward + right * sx - up * sy;
        const double denominator = dot(n, dir);
        if (denominator == 0) continue;
        const double t = dot(n, of(v[0]) - eye) / denominator;
        if (t <= 0) continue;
        const V hit = eye + dir * t;
        bool inside = true;
        for (int i = 0; i < p->vertexCount && inside; ++i) {
          const V a = of(v[i]), b = of(v[(i + 1) % p->vertexCount]);
          inside = dot(cross(b - a, hit - a), n) > 0;
        }
        if (!inside) continue;
        const size_t at = size_t(py * kSize + px);
        if (depthTest) {
          if (t >= depth[at]) continue;
          depth[at] = t;
        }
        colour[at] = id;
      }
  }
};

Raster* g_raster = nullptr;  // the draw routines and the facing slot have no context argument

struct Presort : orvane::testing::GeometryTest {
  Raster raster;
  OvDrawPair pair{[](OvPolygon* p) { g_raster->paint(p, false); },
                  [](OvPolygon* p) {
                    ++g_raster->depthDraws;
                    g_raster->paint(p, true);
                  }};
  void SetUp() override {
    GeometryTest::SetUp();
    g_raster = &raster;
    OvGetDevice()->frontFacing = [](OvVertex* const* v) { return g_raster->facing(v) ? 1 : 0; };
  }

  // Draws the clump's order with the test's routines as its shared renderer pair.
  void submit(OvClump* c) {
    c->uniform = 1;
    c->uniformPair = pair;
    OvSubmitOrderedPolygons(pair.list, c, c->order.polygons, c->order.runs, c->order.firstRunState);
  }

  std::vector<int32_t> runsOf(const OvClump* c) {
    std::vector<int32_t> runs;
    for (const int32_t* r = c->order.runs; r; ++r) {
      runs.push_back(*r);
      if (*r == 0) break;
    }
    return runs;
  }

  // Draws the clump's order, then the reference with every front-facing polygon depth-tested, and
  // returns how many pixels differ.
  int differingPixels(OvClump* c, V eye, int* drawn = nullptr) {
    raster.look(eye);
    raster.clear();
    submit(c);
    const std::vector<int> painted = raster.colour;
    raster.clear();
    for (int32_t i = 0; i < c->drawable->count; ++i) {
      auto* p = static_cast<OvPolygon*>(c->drawable->items()[i]);
      if (raster.facing(p->vertices())) raster.paint(p, true);
    }
    int differ = 0, covered = 0;
    for (size_t i = 0; i < painted.size(); ++i) {
      differ += painted[i] != raster.colour[i];
      covered += raster.colour[i] >= 0;
    }
    if (drawn) *drawn = covered;
    return differ;
  }
};

// A box of half size h at centre m, faces wound outward.
void addBox(OvClump* c, V m, double h) {
  const int32_t first = OvGetClumpNumVertices(c) + 1;
  for (int k = 0; k < 8; ++k)
    OvAddClumpVertex(c, m.x + ((k & 1) ? h : -h), m.y + ((k & 2) ? h : -h), m.z + ((k & 4) ? h : -h));
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    const int32_t idx[4] = {first + f[0], first + f[1], first + f[2], first + f[3]};
    ASSERT_NE(OvAddPolygonToClump(c, 4, idx), nullptr);
  }
}

// A convex polygon of 3 to 6 vertices on a circle of radius r around m, in a random plane.
void addRandomPolygon(OvClump* c, std::mt19937& rng, V m, double r) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const V n = unit({u(rng), u(rng), u(rng) + 0.01});
  const V a = unit(cross(n, std::fabs(n.x) < 0.9 ? V{1, 0, 0} : V{0, 1, 0}));
  const V b = cross(n, a);
  const int count = 3 + int(rng() % 4);
  std::vector<int32_t> idx;
  for (int i = 0; i < count; ++i) {
    const double angle = 2 * 3.14159265358979 * (i + 0.3 * (u(rng) + 1) / 2) / count;
    const V p = m + a * (r * std::cos(angle)) + b * (r * std::sin(angle));
    idx.push_back(OvAddClumpVertex(c, p.x, p.y, p.z));
  }
  ASSERT_NE(OvAddPolygonToClump(c, count, idx.data()), nullptr);
}

TEST_F(Presort, MutualPlaneTest_TellsWhichPolygonMayHideTheOther) {
  // A: the unit square at z = 0 facing +z. B: a square placed and turned per case.
  OvClump* c = OvCreateClump(0, 0);
  for (const V& v : std::initializer_list<V>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) OvAddClumpVertex(c, v.x, v.y, v.z);
  OvPolygon* a = addPolygon(c, {1, 2, 3, 4});
  auto node = [](OvPolygon* p) {
    OvPolygonNode n{};
    n.polygon = p;
    OvVector centre;
    n.weight = float(OvComputePolygonCentreNormal(p, &centre, &n.normal));
    n.planeConstant = n.normal.x * centre.x + n.normal.y * centre.y + n.normal.z * centre.z;
    return n;
  };
  struct Case {
    const char* what;
    std::array<V, 4> b;
    int32_t expected;
  };
  const Case cases[] = {
      {"B above A, facing up: B is drawn after", {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}, 1},
      {"B below A, facing up: B is drawn before", {{{0, 0, -1}, {1, 0, -1}, {1, 1, -1}, {0, 1, -1}}}, -1},
      {"facing each other", {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}}, 3},
      {"back to back", {{{0, 0, -1}, {0, 1, -1}, {1, 1, -1}, {1, 0, -1}}}, 3},
      {"B on the plane of A, beside it", {{{2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}}}, 3},
      {"B standing on A's plane, A behind B's plane", {{{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}}}, 1},
      {"each cuts the other's plane", {{{0.5, -1, -1.5}, {2, -1, -1.5}, {2, 1, 0.5}, {0.5, 1, 0.5}}}, 2},
  };
  for (const Case& k : cases) {
    const int32_t first = OvGetClumpNumVertices(c) + 1;
    for (const V& v : k.b) OvAddClumpVertex(c, v.x, v.y, v.z);
    OvPolygon* b = addPolygon(c, {first, first + 1, first + 2, first + 3});
    ASSERT_NE(b, nullptr) << k.what;
    const OvPolygonNode na = node(a), nb = node(b);
    EXPECT_EQ(OvComparePolygonNodes(&na, &nb), k.expected) << k.what;
    EXPECT_EQ(OvComparePolygonNodes(&na, &na), 0);
  }
  OvDestroyClump(c);
}

TEST_F(Presort, ClosedConvexClump_IsOneOrderedRun) {
  OvClump* c = OvCreateClump(0, 0);
  addBox(c, {0, 0, 0}, 1);
  EXPECT_EQ(c->order.polygons, nullptr) << "editable while it is built: no order";
  OvRemoveClumpHints(c, OvHintEditable);
  ASSERT_NE(c->order.polygons, nullptr);
  EXPECT_EQ(c->order.firstRunState, 0);
  EXPECT_EQ(runsOf(c), (std::vector<int32_t>{6, 0}));
  EXPECT_EQ(differingPixels(c, {3, 4, 5}), 0);
  EXPECT_EQ(raster.depthDraws, 0);
  OvDestroyClump(c);
}

// Parallel squares facing +z, the largest in the middle plane and smaller ones before and behind it, each
// overlapping the next as seen from the front: every pair can be ordered, so the order is one run drawn
// without the depth buffer, and from any view in front the nearer squares come out on top.
TEST_F(Presort, PolygonsBeforeAndBehindAMiddlePlane_AreDrawnFarToNearWithoutTheDepthBuffer) {
  OvClump* c = OvCreateClump(0, 0);
  auto square = [&](double z, double half, double shift) {
    const int32_t first = OvGetClumpNumVertices(c) + 1;
    for (const V& v : std::initializer_list<V>{{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}})
      OvAddClumpVertex(c, v.x + shift, v.y + shift, v.z);
    addPolygon(c, {first, first + 1, first + 2, first + 3});
  };
  square(0, 1.5, 0);       // the middle plane, the largest
  square(1, 1.0, 0.6);     // before it
  square(-1, 1.0, -0.6);   // behind it
  square(2, 0.7, 1.0);     // before those
  square(-2, 0.7, -1.0);   // behind those
  OvRemoveClumpHints(c, OvHintEditable);
  ASSERT_NE(c->order.polygons, nullptr);
  EXPECT_EQ(c->order.firstRunState, 0);
  EXPECT_EQ(runsOf(c), (std::vector<int32_t>{5, 0}));
  // No depth buffer at all: a run the order handed to it would be drawn in list order too.
  pair.depth = [](OvPolygon* p) {
    ++g_raster->depthDraws;
    g_raster->paint(p, false);
  };
  for (const V& eye : std::initializer_list<V>{{0, 0, 9}, {4, 3, 8}, {-5, 2, 6}, {3, -6, 5}}) {
    int drawn = 0;
    EXPECT_EQ(differingPixels(c, eye, &drawn), 0) << "from (" << eye.x << ", " << eye.y << ", " << eye.z << ")";
    EXPECT_GT(drawn, 200);
  }
  EXPECT_EQ(raster.depthDraws, 0);
  OvDestroyClump(c);
}

TEST_F(Presort, PolygonsCuttingEachOthersPlanes_AreConflictsDrawnWithTheDepthBuffer) {
  // Two squares side by side, tilted against each other: each cuts the other's plane.
  OvClump* c = OvCreateClump(0, 0);
  for (const V& v : std::initializer_list<V>{{-1, -1, -0.2}, {1, -1, 0.2}, {1, 1, 0.2}, {-1, 1, -0.2}})
    OvAddClumpVertex(c, v.x, v.y, v.z);
  for (const V& v : std::initializer_list<V>{{-1, -1, 0.2}, {1, -1, -0.2}, {1, 1, -0.2}, {-1, 1, 0.2}})
    OvAddClumpVertex(c, v.x, v.y + 3, v.z);
  addPolygon(c, {1, 2, 3, 4});
  addPolygon(c, {5, 6, 7, 8});
  OvRemoveClumpHints(c, OvHintEditable);
  EXPECT_EQ(c->order.firstRunState, 1);
  EXPECT_EQ(runsOf(c), (std::vector<int32_t>{2, 0}));
  raster.look({0, 0, 8});
  submit(c);
  EXPECT_EQ(raster.depthDraws, 2) << "a conflict run starts with the depth-buffered routine";
  OvDestroyClump(c);
}

TEST_F(Presort, SeededRandomClumps_DrawTheDepthBufferedPictureFromEveryView) {
  std::mt19937 rng(7771);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int conflicts = 0;
  for (int scene = 0; scene < 8; ++scene) {
    OvClump* c = OvCreateClump(0, 0);
    // One object per cell of a 3 x 3 x 3 grid, each inside its cell's sphere: nothing intersects.
    for (int k = 0; k < 27; ++k) {
      const V m{2.0 * (k % 3 - 1), 2.0 * (k / 3 % 3 - 1), 2.0 * (k / 9 - 1)};
      if (rng() % 4 == 0)
        addBox(c, m, 0.45);
      else
        addRandomPolygon(c, rng, m, 0.95);
    }
    OvRemoveClumpHints(c, OvHintEditable);
    ASSERT_NE(c->order.polygons, nullptr);
    for (int32_t i = 0; i < c->drawable->count; ++i) {
      bool found = false;
      for (int32_t j = 0; j < c->drawable->count && !found; ++j) found = c->order.polygons[j] == c->drawable->items()[i];
      ASSERT_TRUE(found) << "every polygon is in the order once";
    }
    int32_t total = 0, runs = 0;
    for (const int32_t* r = c->order.runs; *r; ++r, ++runs) total += *r;
    EXPECT_EQ(total, c->drawable->count);
    conflicts += runs > 1 || c->order.firstRunState == 1;
    for (int view = 0; view < 6; ++view) {
      const V eye = unit({u(rng), u(rng), u(rng)}) * 12.0;
      int drawn = 0;
      EXPECT_EQ(differingPixels(c, eye, &drawn), 0) << "scene " << scene << " view " << view;
      EXPECT_GT(drawn, 200) << "the view sees the clump";
    }
    OvDestroyClump(c);
  }
  EXPECT_GT(conflicts, 0) << "the scenes include polygons the order cannot settle";
}

}  // namespace presort_test
