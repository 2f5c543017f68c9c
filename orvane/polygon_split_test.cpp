// Polygon splitting: which polygons are cut, and that the triangles of seeded random simple polygons
// cover exactly the polygon, each once, wound as the polygon.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace polygon_split_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;
using orvane::testing::piecesOf;

struct P2 {
  double x, y;
};

// z of (a - o) × (b - o): positive when o, a, b turn counter-clockwise; for example o = (0,0), a =
// (1,0), b = (0,1) gives 1.
double cross(P2 o, P2 a, P2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Shoelace formula: each edge adds its cross product about the origin, and half the sum is the
// area, positive for a counter-clockwise ring; the unit square (0,0), (1,0), (1,1), (0,1) adds 0 +
// 1 + 1 + 0 = 2, giving 1.
double signedArea(const std::vector<P2>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) s += cross({0, 0}, p[i], p[(i + 1) % p.size()]);
  return s / 2;
}

// Even-odd ray cast towards +x, with j trailing i so the closing edge is tested too; the half-open
// straddle test counts a vertex lying on the ray once and skips horizontal edges, so the division
// never sees a zero denominator.
bool insidePolygon(const std::vector<P2>& p, P2 q) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    if ((p[i].y > q.y) != (p[j].y > q.y) && q.x < (p[j].x - p[i].x) * (q.y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
      in = !in;
  return in;
}

double distanceToSegment(P2 q, P2 a, P2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
  // t is the projection of q onto the line, clamped to [0, 1] so the nearest point stays on the
  // segment; a zero-length segment measures to a.
  const double t = l > 0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / l, 0.0, 1.0) : 0.0;
  return std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy);
}

// Strict test for a counter-clockwise triangle: a point on an edge, or any point of a clockwise
// triangle, counts as outside.
bool insideTriangle(const P2 t[3], P2 q) {
  return cross(t[0], t[1], q) > 0 && cross(t[1], t[2], q) > 0 && cross(t[2], t[0], q) > 0;
}

// A simple polygon, counter-clockwise: points at increasing angles around the origin; equal radii make
// it convex, random radii star-shaped and concave.
std::vector<P2> randomPolygon(std::mt19937& rng, int n, bool convex) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> angles;
  for (int i = 0; i < n; ++i) angles.push_back(unit(rng));
  std::sort(angles.begin(), angles.end());
  std::vector<P2> p;
  for (int i = 0; i < n; ++i) {
    // After sorting, consecutive angles differ by at least 2π/n and the closing step by at least
    // 0.2 × 2π/n, so the ring is simple and counter-clockwise; with n = 4 the steps are at least
    // 90° except the last, which is at least 18°.
    const double a = 2 * std::numbers::pi * (i + 0.8 * angles[size_t(i)]) / n;  // spread: no two too close
    // Convex shapes lie on a circle of radius 10; the others take radii in [3, 10), which keeps
    // every point within the sampling square below.
    const double r = convex ? 10.0 : 3.0 + 7.0 * unit(rng);
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

struct Splitting : orvane::testing::GeometryTest {};

TEST_F(Splitting, WhatIsCut_DependsOnTheDeviceLimitPlanarityAndCorners) {
  struct Case {
    const char* what;
    int32_t limit;
    std::vector<OvVector> points;
    size_t pieces;
  };
  // pieces is 0 when the polygon stays whole; otherwise a triangulation gives vertex count minus
  // 2. The straight corner has sine 0, the lifted vertex is off the plane by ten times the planar
  // tolerance, and the repeated point is dropped from the ring, leaving 4 corners and 2 triangles.
  const Case cases[] = {
      {"convex pentagon, limit 32", 32, {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}}, 0},
      {"convex pentagon, limit 3", 3, {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}}, 3},
      {"convex quadrilateral, limit 3", 3, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2},
      {"L-shaped hexagon, limit 32", 32, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 4},
      {"one vertex 0.01 out of plane", 32, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.01f}, {0, 1, 0}}, 2},
      {"a straight corner", 32, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 3},
      {"a repeated vertex", 32, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2},
  };
  for (const Case& k : cases) {
    // The limit must be set before the polygon is added, because the split runs at that moment.
    OvGetDevice()->maxPolygonVertices = k.limit;
    OvClump* c = OvCreateClump(0, 0);
    std::vector<int32_t> indices;
    for (const OvVector& v : k.points) indices.push_back(OvAddClumpVertex(c, v.x, v.y, v.z));
    OvPolygon* p = OvAddPolygonToClump(c, int32_t(indices.size()), indices.data());
    ASSERT_NE(p, nullptr) << k.what;
    const auto pieces = piecesOf(p);
    EXPECT_EQ(pieces.size(), k.pieces) << k.what;
    // The pieces take the polygon's place in the drawable list, while a whole polygon counts
    // itself, hence the max with 1.
    EXPECT_EQ(c->drawable->count, int32_t(std::max<size_t>(pieces.size(), 1))) << k.what;
    EXPECT_EQ(OvGetClumpNumPolygons(c), 1) << k.what;
    for (OvPolygon* q : pieces) {
      EXPECT_EQ(q->groupHead, p);
      EXPECT_EQ(q->owner, c);
      OvVector centre, normal;
      // The returned size must be positive, so no piece is a degenerate triangle.
      EXPECT_GT(OvComputePolygonCentreNormal(q, &centre, &normal), 1e-6) << k.what << ": no zero-area piece";
    }
    OvDestroyClump(c);
  }
}

TEST_F(Splitting, LShapedHexagon_NoTriangleContainsTheReflexVertex) {
  OvClump* c = clumpWith({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  OvPolygon* p = addPolygon(c, {1, 2, 3, 4, 5, 6});
  const OvVertex* reflex = OvVertexAt(c->vertices, 4);
  for (OvPolygon* q : piecesOf(p)) {
    P2 t[3];
    for (int i = 0; i < 3; ++i) t[i] = {q->vertices()[i]->x, q->vertices()[i]->y};
    // The reflex corner may be a corner of a piece; the strict inside test does not count that as
    // containment.
    EXPECT_FALSE(insideTriangle(t, {reflex->x, reflex->y}));
  }
  OvDestroyClump(c);
}

TEST_F(Splitting, OfTwoEars_TheOneWithTheLargerSmallestSineIsCutFirst) {
  OvGetDevice()->maxPolygonVertices = 3;
  // A flat kite: the ear with its tip at vertex 2 is a sliver, at 4 its smallest sine is 0.6, at 1
  // or 3 it is 0.69.
  OvClump* c = clumpWith({{0, 0, 0}, {4, -0.5f, 0}, {8, 0, 0}, {4, 3, 0}});
  OvPolygon* p = addPolygon(c, {1, 2, 3, 4});
  const auto pieces = piecesOf(p);
  ASSERT_EQ(pieces.size(), 2u);
  // The ear triangle lists the ear's corner, its tip, then the corner after, so indices[1] is the
  // tip.
  const OvPolygon* first = pieces.back();  // the chain runs newest first
  int32_t indices[3];
  OvGetPolygonVertexIndices(first, indices);
  EXPECT_EQ(indices[1] % 2, 1) << "the tip of the first ear is vertex 1 or 3";
  OvDestroyClump(c);
}

TEST_F(Splitting, SeededRandomSimplePolygons_AreCoveredExactlyOnceByTheirTriangles) {
  // A fixed seed makes every round replayable from its number.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int splitCount = 0;
  for (int round = 0; round < 300; ++round) {
    const int n = 4 + int(rng() % 61);  // 4 to 64 vertices
    const bool convex = round % 3 == 0;
    const std::vector<P2> shape = randomPolygon(rng, n, convex);
    ASSERT_GT(signedArea(shape), 0);

    // Lay the shape into a random plane: origin o, axes e1 and e2.
    OvVector axis{float(unit(rng)), float(unit(rng)), float(unit(rng))};
    // A nearly zero axis would not normalise, so it falls back to z.
    if (std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z) < 0.1) axis = {0, 0, 1};
    OvNormalizeVector(&axis);
    // The helper is chosen far from parallel to the axis, so helper × axis is nonzero; e2 = axis ×
    // e1 then completes an orthonormal frame, and each shape point maps to o + x·e1 + y·e2 with
    // lengths and turning direction kept.
    OvVector helper = std::fabs(axis.x) < 0.9f ? OvVector{1, 0, 0} : OvVector{0, 1, 0};
    OvVector e1, e2;
    OvCrossProduct(&helper, &axis, &e1);
    OvNormalizeVector(&e1);
    OvCrossProduct(&axis, &e1, &e2);
    const OvVector o{float(5 * unit(rng)), float(5 * unit(rng)), float(5 * unit(rng))};

    OvClump* c = OvCreateClump(n, 1);
    std::vector<int32_t> indices;
    for (const P2& q : shape)
      indices.push_back(OvAddClumpVertex(c, o.x + q.x * e1.x + q.y * e2.x, o.y + q.x * e1.y + q.y * e2.y,
                                         o.z + q.x * e1.z + q.y * e2.z));
    OvPolygon* p = OvAddPolygonToClump(c, n, indices.data());
    ASSERT_NE(p, nullptr);
    const auto pieces = piecesOf(p);
    // A whole polygon is accepted only if it is within 32 vertices and every corner sine, cross /
    // (|ab|·|bc|), is at least 0.01, matching the split's bad-corner threshold.
    if (pieces.empty()) {
      bool drawable = n <= 32;
      for (int i = 0; i < n; ++i) {
        const P2 a = shape[size_t(i)], b = shape[size_t((i + 1) % n)], c2 = shape[size_t((i + 2) % n)];
        const double sine = cross(a, b, c2) / (std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c2.x - b.x, c2.y - b.y));
        drawable = drawable && sine >= 0.01;
      }
      EXPECT_TRUE(drawable) << "round " << round << ": only a small convex polygon stays whole";
      OvDestroyClump(c);
      continue;
    }
    ++splitCount;
    ASSERT_EQ(int(pieces.size()), n - 2) << "round " << round;

    // Back to the plane's own coordinates by vertex index.
    std::vector<std::array<P2, 3>> triangles;
    double area = 0;
    for (OvPolygon* q : pieces) {
      int32_t k[3];
      ASSERT_EQ(OvGetPolygonVertexIndices(q, k), 3);
      // This assumes the clump numbers its vertices from 1 in the order they were added.
      std::array<P2, 3> t{shape[size_t(k[0] - 1)], shape[size_t(k[1] - 1)], shape[size_t(k[2] - 1)]};
      const double a = cross(t[0], t[1], t[2]) / 2;
      // A positive area in plane coordinates means the triangle turns the same way as the
      // counter-clockwise shape.
      EXPECT_GT(a, 0) << "round " << round << ": a piece wound against the polygon";
      area += a;
      triangles.push_back(t);
    }
    EXPECT_NEAR(area, signedArea(shape), 1e-6 * signedArea(shape)) << "round " << round;

    // Every sample point away from the edges lies in as many triangles as the polygon holds it (0 or 1).
    std::uniform_real_distribution<double> sample(-10.5, 10.5);
    int misses = 0;
    for (int s = 0; s < 400; ++s) {
      const P2 q{sample(rng), sample(rng)};
      bool nearEdge = false;
      for (const auto& t : triangles)
        for (int i = 0; i < 3 && !nearEdge; ++i) nearEdge = distanceToSegment(q, t[size_t(i)], t[size_t((i + 1) % 3)]) < 1e-6;
      // The strict triangle test is unreliable this close to an edge, so such points are skipped.
      if (nearEdge) continue;
      int hits = 0;
      for (const auto& t : triangles) hits += insideTriangle(t.data(), q) ? 1 : 0;
      // A miss is an overlap (two hits), a gap (no hit inside the shape), or a triangle reaching
      // outside it.
      if (hits != (insidePolygon(shape, q) ? 1 : 0)) ++misses;
    }
    EXPECT_EQ(misses, 0) << "round " << round << " (" << n << " vertices, " << (convex ? "convex" : "concave") << ")";
    OvDestroyClump(c);
  }
  // This ensures the coverage checks ran on most of the 300 rounds, not mainly on polygons left
  // whole.
  EXPECT_GT(splitCount, 150);
}

}  // namespace polygon_split_test
