// Projection of vertices against hand-computed 16.16 values, the depth mapping, screen rectangles,
// pixel vectors and axis alignment.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace projection_test {

using orvane::testing::clumpWith;

constexpr float kUnit = 1.0f / 65536.0f;  // camera depths carry this factor

struct Projection : orvane::testing::GeometryTest {
  // A camera at the origin looking down -z with a 200 x 100 viewport: the view matrix maps
  // (x, y, z) to (100 x, -50 y, -z).
  static OvCamera* camera(int32_t projection = 1) {
    OvCamera* c = OvCreateCamera(200, 100, nullptr);
    OvSetCameraViewport(c, 0, 0, 200, 100);
    OvSetCameraProjection(c, projection);
    OvUpdateCameraViewMatrix(c);
    return c;
  }
  static OvVertex vertexAt(float x, float y, float z) {
    OvVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.depth = -12345;
    return v;
  }
};

TEST_F(Projection, Vertices_InThreeModesAgainstHandComputedValues) {
  OvCamera* c = camera();
  OvSetDepthRange(2 * kUnit, 4 * kUnit);  // A = 32639 / 16384, B = -32575: exact in float
  EXPECT_EQ(orvane::view().depthB, -32575.0f);
  const int32_t cx = 100 << 16, cy = 50 << 16;

  OvVertex v[2] = {vertexAt(1, 0, -2),
                   vertexAt(0.5f, 0.25f, -4)};  // camera space (100, 0, 2), (50, -12.5, 4)
  OvProjectVertices(v, 2, &c->viewMatrix, cx, cy, OvProjectPerspective);
  EXPECT_EQ(v[0].screenX, 150 << 16);
  EXPECT_EQ(v[0].screenY, 50 << 16);
  EXPECT_EQ(v[0].cameraDepth, 2 * kUnit);
  EXPECT_EQ(v[0].depth, 32703);  // the near end of the range
  EXPECT_EQ(v[1].screenX, cx + 50 * 65536 / 4);
  EXPECT_EQ(v[1].screenY, cy - int32_t(12.5 * 65536 / 4));
  EXPECT_EQ(v[1].depth, 64);  // the far end

  v[0] = vertexAt(1, 0, -2);
  v[1] = vertexAt(0.5f, 0.25f, -4);
  OvProjectVertices(v, 2, &c->viewMatrix, cx, cy, OvProjectCameraSpace);
  EXPECT_EQ(std::bit_cast<float>(v[1].screenX), 50.0f);
  EXPECT_EQ(std::bit_cast<float>(v[1].screenY), -12.5f);
  EXPECT_EQ(v[1].cameraDepth, 4 * kUnit);
  EXPECT_EQ(v[1].depth, -12345);  // not written

  OvCamera* flat = camera(2);
  OvBeginCameraUpdate(flat);
  OvSetDepthRange(2 * kUnit, 4 * kUnit);  // parallel: A = far, B = 32639 / (far - near)
  OvEndCameraUpdate(flat);
  OvProjectVertices(v, 2, &flat->viewMatrix, cx, cy, OvProjectParallel);
  EXPECT_EQ(v[0].screenX, cx + (100 << 16));
  EXPECT_EQ(v[1].screenX, cx + (50 << 16));
  EXPECT_EQ(v[1].screenY, cy - (12 << 16));  // -12.5 truncates to -12
  EXPECT_EQ(v[0].depth, 32639);
  EXPECT_EQ(v[1].depth, 0);
}

// Positions and depths truncate toward zero and stop at the ends of the int32 range; a position that is
// not a number is 0 (the centre is still added, wrapping).
TEST_F(Projection, Vertices_TruncateTowardZeroAndHoldAtTheInt32Bounds) {
  OvCamera* c = camera();  // camera space (100 x, -50 y, -z)
  OvSetDepthRange(2 * kUnit, 4 * kUnit);
  const int32_t cx = 100 << 16, cy = 50 << 16;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, z;
    int32_t screenX, screenY;  // without the centre
  };
  // In 16.16, x / z is 100 x 65536 x / -z and y / z is -50 x 65536 y / -z.
  const Case cases[] = {
      {1.0f, 0.0f, -1.5f, 4369066, 0},                 // 4369066.67 truncates down
      {-1.0f, 0.0f, -1.5f, -4369066, 0},               // and up below zero
      {327.67f, 0.0f, -1.0f, 2147418240, 0},           // 100 x rounds to the float 32767.001953125: inside
      {400.0f, -700.0f, -1.0f, INT32_MAX, INT32_MAX},  // 2621440000, 2293760000
      {-400.0f, 700.0f, -1.0f, INT32_MIN, INT32_MIN},
      {1e30f, -1e30f, -1e-30f, INT32_MAX, INT32_MAX},
      {0.0f, -1e38f, -1e-30f, 0, INT32_MAX},           // -50 y overflows the float: infinity
      {nan, 1.0f, -1.0f, 0, 0},                        // every camera-space value is not a number
  };
  for (const Case& k : cases) {
    OvVertex v = vertexAt(k.x, k.y, k.z);
    OvProjectVertices(&v, 1, &c->viewMatrix, cx, cy, OvProjectPerspective);
    EXPECT_EQ(v.screenX, int32_t(uint32_t(cx) + uint32_t(k.screenX))) << k.x << ' ' << k.z;
    EXPECT_EQ(v.screenY, int32_t(uint32_t(cy) + uint32_t(k.screenY))) << k.y << ' ' << k.z;
  }
}

// Random matrices and points in all three modes, with points and matrix entries that overflow the 16.16
// range or are not numbers among them: every vertex gets exactly the values of the rules worked one
// vertex at a time in doubles (camera-space values rounded to floats, z taken divided by 65536).
TEST_F(Projection, Vertices_SweptAgainstTheRulesInEveryMode) {
  camera();
  OvSetDepthRange(3 * kUnit, 900 * kUnit);
  const double a = orvane::view().depthA, b = orvane::view().depthB;
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> entry(-300.0f, 300.0f), coordinate(-50.0f, 50.0f);
  std::uniform_int_distribution<int> pick(0, 19);
  const float specials[] = {0.0f,
                            1e-30f,
                            -1e-30f,
                            1e9f,
                            -1e9f,
                            3e38f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  const auto value = [&](std::uniform_real_distribution<float>& d) {
    return pick(rng) == 0 ? specials[size_t(pick(rng)) % std::size(specials)] : d(rng);
  };
  const auto trunc = [](double v) -> int32_t {
    if (std::isnan(v)) return 0;
    if (v <= -2147483649.0) return INT32_MIN;
    if (v >= 2147483648.0) return INT32_MAX;
    return int32_t(v);
  };
  const auto add = [](int32_t p, int32_t q) { return int32_t(uint32_t(p) + uint32_t(q)); };
  int fallbacks = 0;
  for (int round = 0; round < 60; ++round) {
    OvMatrix m{};
    for (auto& row : m.m)
      for (float& e : row) e = value(entry);
    const int32_t cx = int32_t(rng()), cy = int32_t(rng());
    std::vector<OvVertex> v(50);
    for (OvVertex& p : v) p = vertexAt(value(coordinate), value(coordinate), value(coordinate));
    for (int32_t mode : {OvProjectPerspective, OvProjectCameraSpace, OvProjectParallel}) {
      std::vector<OvVertex> got = v;
      OvProjectVertices(got.data(), int32_t(got.size()), &m, cx, cy, mode);
      for (size_t i = 0; i < v.size(); ++i) {
        const double x = v[i].x, y = v[i].y, z = v[i].z;
        const float fx = float(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0]);
        const float fy = float(x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1]);
        const float fz = float(x * (m.m[0][2] / 65536.0) + y * (m.m[1][2] / 65536.0) +
                               z * (m.m[2][2] / 65536.0) + m.m[3][2] / 65536.0);
        int32_t sx, sy, depth = v[i].depth;
        if (mode == OvProjectPerspective) {
          const double qx = double(fx) / fz, qy = double(fy) / fz;
          sx = add(cx, trunc(qx));
          sy = add(cy, trunc(qy));
          depth = trunc(a / fz + b);
          for (double q : {qx, qy}) fallbacks += !(q > -2147483648.0 && q < 2147483648.0);
        } else if (mode == OvProjectCameraSpace) {
          sx = std::bit_cast<int32_t>(fx);
          sy = std::bit_cast<int32_t>(fy);
        } else {
          sx = add(cx, int32_t(uint32_t(trunc(fx)) << 16));
          sy = add(cy, int32_t(uint32_t(trunc(fy)) << 16));
          depth = trunc((a - fz) * b);
        }
        const std::string at = "round " + std::to_string(round) + " mode " + std::to_string(mode) +
                               " vertex " + std::to_string(i);
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i].cameraDepth), std::bit_cast<uint32_t>(fz)) << at;
        ASSERT_EQ(got[i].screenX, sx) << at;
        ASSERT_EQ(got[i].screenY, sy) << at;
        ASSERT_EQ(got[i].depth, depth) << at;
      }
    }
  }
  EXPECT_GT(fallbacks, 100);  // positions the conversion cannot take were among them
}

TEST_F(Projection, DepthRange_WidensAnEmptyRange) {
  OvSetDepthRange(1.0, 1.0);  // taken as near 0.5, far 2
  const float a = float(32639.0 / (1 / 0.5 - 1 / 2.0));
  EXPECT_EQ(orvane::view().depthA, a);
  EXPECT_EQ(orvane::view().depthB, float(64.0 - double(a) / 2.0));
  EXPECT_EQ(orvane::geo().nearStage.depthA, a);  // the near-plane stage maps depth the same way
  OvBeginDepthGroup();
  EXPECT_EQ(OvInDepthGroup(), 1);
  OvEndDepthGroup();
  EXPECT_EQ(OvInDepthGroup(), 0);

  static std::vector<OvScreenRect> cleared;
  cleared.clear();
  OvGetDevice()->clearDepthRect = [](const OvScreenRect* r) { cleared.push_back(*r); };
  const OvScreenRect first{0, 0, 10, 10}, second{20, 5, 4, 4};
  OvRectNode* list = OvAddRectToList(OvAddRectToList(nullptr, &first), &second);
  OvClearDepthRects(list);
  EXPECT_EQ(cleared, (std::vector<OvScreenRect>{first, second}));
  OvFreeRectList(list);
}

TEST_F(Projection, ScreenRect_FlagsForCutVisibleInvisibleAndNearCrossingBoxes) {
  OvCamera* c = camera();
  struct Case {
    const char* what;
    OvVector lo, hi;
    int32_t flags;
    OvScreenRect rect;
  } cases[] = {
      {"fills the viewport and more", {-10, -10, -2}, {10, 10, -2}, 15, {0, 0, 200, 100}},
      {"inside", {-0.5f, -0.5f, -2}, {0.5f, 0.5f, -2}, 0, {75, 37, 51, 26}},
      {"behind the camera", {-1, -1, 1}, {1, 1, 3}, -1, {0, 0, 0, 0}},
      {"beside the viewport", {30, 0, -2}, {40, 1, -2}, -1, {0, 0, 0, 0}},
      // Cut at the near plane (0.05), where x 0.0011 lies 2.2 pixels and y 0.0011 1.1 pixels out.
      {"across the near plane", {-0.0011f, -0.0011f, -5}, {0.0011f, 0.0011f, 5}, 48, {97, 48, 6, 4}},
  };
  for (const Case& k : cases) {
    OvClump* clump = clumpWith({k.lo, k.hi});
    OvUpdateClumpLTM(clump);
    OvMatrix work;
    OvScreenRect rect{9, 9, 9, 9};
    float nearest = -1, farthest = -1;
    const int32_t flags = OvComputeClumpScreenRect(clump, &work, c, &rect, &nearest, &farthest);
    EXPECT_EQ(flags, k.flags) << k.what;
    EXPECT_EQ(rect, k.rect) << k.what << ": " << rect.x << "," << rect.y << "," << rect.w << "," << rect.h;
    if (k.flags == 48) {
      EXPECT_EQ(nearest, c->nearClipping) << k.what;
    }
    int32_t x = 1, y = 1, w = 1, h = 1;
    OvGetClumpScreenRect(clump, c, &x, &y, &w, &h);
    EXPECT_EQ(OvScreenRect(x, y, w, h), k.rect) << k.what;
    OvDestroyClump(clump);
  }
  EXPECT_EQ(OvGetCurrentCamera(), nullptr);
  EXPECT_EQ(OvGetPolygonRenderer(), nullptr);
}

TEST_F(Projection, PixelVectors_MoveAProjectedPointByOnePixel) {
  for (int32_t projection : {1, 2}) {
    SCOPED_TRACE(projection);
    OvCamera* c = camera(projection);
    OvSetCameraPosition(c, 0, 0, 7);
    OvUpdateCameraViewMatrix(c);
    OvClump* clump = clumpWith({{0, 0, 0}});
    OvMatrix m;
    OvMatrixIdentity(&m);
    OvMatrixRotate(&m, 1, 2, 3, 40, OvReplace);
    OvMatrixScale(&m, 2, 2, 2, OvPostconcat);
    OvMatrixTranslate(&m, 0.25, -0.5, 0, OvPostconcat);
    OvTransformClump(clump, &m, OvReplace);
    OvVector right, up;
    ASSERT_EQ(OvGetCameraPixelVectors(c, clump, &right, &up), c);

    OvMatrix toScreen;
    OvMatrixMultiply(&clump->ltm, &c->viewMatrix, &toScreen);
    OvVertex v[3] = {vertexAt(0, 0, 0), vertexAt(right.x, right.y, right.z), vertexAt(up.x, up.y, up.z)};
    OvProjectVertices(v, 3, &toScreen, 100 << 16, 50 << 16, projection == 1 ? 0 : 2);
    if (projection == 1) {
      EXPECT_NEAR(v[1].screenX - v[0].screenX, 65536, 8);
      EXPECT_NEAR(v[1].screenY - v[0].screenY, 0, 8);
      EXPECT_NEAR(v[2].screenY - v[0].screenY, -65536, 8);  // up the screen
      EXPECT_NEAR(v[2].screenX - v[0].screenX, 0, 8);
    } else {  // whole pixels in parallel projection
      OvProjectVertices(v, 3, &toScreen, 0, 0, OvProjectCameraSpace);
      EXPECT_NEAR(std::bit_cast<float>(v[1].screenX) - std::bit_cast<float>(v[0].screenX), 1.0, 1e-4);
      EXPECT_NEAR(std::bit_cast<float>(v[2].screenY) - std::bit_cast<float>(v[0].screenY), -1.0, 1e-4);
    }
    OvDestroyClump(clump);
  }
}

// The modelling both alignment tests start from: scaled 2, 3, 4 along its axes, turned 30 degrees about y,
// moved to (1, 2, 3).
void turnScaleAndMove(OvClump* clump) {
  OvMatrix m;
  OvMatrixIdentity(&m);
  OvMatrixRotate(&m, 0, 1, 0, 30, OvReplace);
  OvMatrixScale(&m, 2, 3, 4, OvPreconcat);
  OvMatrixTranslate(&m, 1, 2, 3, OvPostconcat);
  OvTransformClump(clump, &m, OvReplace);
}

TEST_F(Projection, Alignment_TurnsTheClumpTowardTheViewerKeepingItsScale) {
  OvCamera* c = camera();
  OvClump* clump = clumpWith({{0, 0, 0}});
  EXPECT_EQ(OvSetClumpAxisAlignment(clump, 5), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadAxisAlignment);
  EXPECT_EQ(OvGetClumpAxisAlignment(clump), 1);
  EXPECT_EQ(clump->modelling.changed, 1);

  turnScaleAndMove(clump);
  OvUpdateClumpLTM(clump);
  OvSetClumpAxisAlignment(clump, 4);
  OvUpdateClumpLTM(clump);
  OvSaveClumpLTM(clump);
  ASSERT_EQ(OvAlignClump(clump, c), clump);
  const auto& l = clump->ltm.m;
  EXPECT_NEAR(l[0][0], 2.0, 1e-5);  // screen right, length kept
  EXPECT_NEAR(l[1][1], 3.0, 1e-5);  // screen up
  EXPECT_NEAR(l[2][2], 1.0, 1e-6);  // toward the viewer, unit length
  EXPECT_EQ(l[3][0], 1.0f);         // the translation stays
  OvRestoreClumpLTM(clump);
  EXPECT_NEAR(clump->ltm.m[0][0], 2 * std::cos(30 * 3.14159265358979 / 180), 1e-5);

  // zorientx with its x axis pointing at the viewer takes the camera's up direction as y.
  OvMatrix toward;
  OvMatrixIdentity(&toward);
  toward.m[0][0] = 0, toward.m[0][2] = 2;
  toward.m[2][0] = -1, toward.m[2][2] = 0;
  toward.identity = 0;
  OvTransformClump(clump, &toward, OvReplace);
  OvSetClumpAxisAlignment(clump, 2);
  OvUpdateClumpLTM(clump);
  OvAlignClump(clump, c);
  EXPECT_NEAR(clump->ltm.m[1][1], 1.0, 1e-6);
  EXPECT_NEAR(clump->ltm.m[0][0], 2.0, 1e-6);
  EXPECT_NEAR(clump->ltm.m[2][2], 1.0, 1e-6);
  OvDestroyClump(clump);
}

// A double vector for checking frames.
struct V3 {
  double x, y, z;
  V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 operator*(double k) const { return {x * k, y * k, z * k}; }
  double dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
  V3 cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  double length() const { return std::sqrt(dot(*this)); }
};

// Under an oblique view (looking down and to the side) a z-aligned clump keeps its axis lengths, turns its
// z axis back toward the viewer and stays a right-handed frame: zorienty keeps its y axis up, tilted only
// toward the viewer; zorientx does the same with its x axis, and its y axis comes out up.
TEST_F(Projection, ZAlignment_UnderAnObliqueView_GivesAnUprightOrthogonalFrame) {
  OvCamera* c = camera();
  OvSetCameraLookAt(c, 1, -1, -2);
  OvSetCameraLookUp(c, 0, 1, 0);
  OvUpdateCameraViewMatrix(c);
  const double l = std::sqrt(6.0);
  const V3 d{-1 / l, 1 / l, 2 / l};  // back toward the viewer
  const double a = 30 * 3.14159265358979 / 180;
  const V3 clumpX{std::cos(a), 0, -std::sin(a)}, clumpY{0, 1, 0};
  for (const int32_t alignment : {OvAlignZOrientX, OvAlignZOrientY}) {
    SCOPED_TRACE(alignment == OvAlignZOrientX ? "zorientx" : "zorienty");
    OvClump* clump = clumpWith({{0, 0, 0}});
    turnScaleAndMove(clump);
    OvSetClumpAxisAlignment(clump, alignment);
    OvUpdateClumpLTM(clump);
    ASSERT_EQ(OvAlignClump(clump, c), clump);
    const auto& r = clump->ltm.m;
    const V3 x{r[0][0], r[0][1], r[0][2]}, y{r[1][0], r[1][1], r[1][2]}, z{r[2][0], r[2][1], r[2][2]};
    EXPECT_NEAR(x.length(), 2.0, 1e-5);
    EXPECT_NEAR(y.length(), 3.0, 1e-5);
    EXPECT_NEAR((z - d).length(), 0.0, 1e-5);
    EXPECT_NEAR(x.dot(y), 0.0, 1e-5);
    EXPECT_NEAR(x.dot(z), 0.0, 1e-5);
    EXPECT_NEAR(y.dot(z), 0.0, 1e-5);
    EXPECT_NEAR((x.cross(y) * (1.0 / 6) - z).length(), 0.0, 1e-5) << "right-handed, not mirrored";
    EXPECT_GT(y.y, 0.0) << "upright";
    // The kept axis only leans toward the viewer: it lies in the plane of its old direction and d.
    const V3 kept = alignment == OvAlignZOrientX ? x : y, old = alignment == OvAlignZOrientX ? clumpX : clumpY;
    EXPECT_NEAR(kept.dot(old.cross(d)), 0.0, 1e-5);
    EXPECT_GT(kept.dot(old), 0.0);
    EXPECT_EQ(r[3][0], 1.0f);
    EXPECT_EQ(r[3][1], 2.0f);
    EXPECT_EQ(r[3][2], 3.0f);
    OvDestroyClump(clump);
  }
}

}  // namespace projection_test
