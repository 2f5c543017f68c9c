// The whole render path through the MetaDevice, checked against references of the test's own: every
// emitted triangle against a double-precision projection and clip of its polygon made from the
// camera's definition, and random scenes against a z-buffer of ray hits at pixel centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "orvane/scene_test_support.h"

namespace render_harness_test {

struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A point of the screen in pixels of the viewport, with its depth-buffer value.
struct ScreenPoint {
  double x, y, depth;
  // How far the drawn depth may lie from the mapping: a projected corner's depth is the mapping
  // truncated (1); a corner a viewport edge cuts is mixed from its ends with a truncated 16.16
  // parameter and product, which adds one unit and the ends' difference / 65536 at every cut.
  double depthSlack = 1.0;
};

// Twice the signed area.
template <class P>
double twiceArea(const std::vector<P>& p) {
  double a = 0;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += p[j].x * p[i].y - p[i].x * p[j].y;
  return a;
}

// One edge stage of a polygon clip: keeps the side where inside() holds, cutting edges at cut().
template <class P, class Inside, class Cut>
std::vector<P> clipStage(const std::vector<P>& in, Inside inside, Cut cut) {
  std::vector<P> out;
  for (size_t i = 0, prev = in.size() - 1; i < in.size(); prev = i++) {
    const bool pIn = inside(in[prev]), cIn = inside(in[i]);
    if (pIn && cIn) {
      out.push_back(in[i]);
    } else if (pIn) {
      out.push_back(cut(in[prev], in[i]));
    } else if (cIn) {
      out.push_back(cut(in[i], in[prev]));
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- The camera as its settings define it ---------------------------------------------------------------

struct CameraModel {
  Vec position, at, up, right;
  double offsetX, offsetY;  // view offset
  double vx, vy;            // reciprocals of the view window
  double width, height;     // viewport
  double nearDistance;
  bool parallel;

  // Camera space: x and y after the window and the viewport scale, z the distance along the view.
  Vec toCamera(Vec world) const {
    const Vec d = world - position;
    const double x = dot(d, right), y = dot(d, up), z = dot(d, at);
    return {width / 2 * vx * (x + offsetX * (z - 1)), -(height / 2) * vy * (y + offsetY * (z - 1)), z};
  }
};

// The depth mapping of a clump whose camera depths run from n to f: 64 at f up to 32703 at n in
// perspective, 0 at f up to 32639 at n in parallel projection.
struct DepthRange {
  double n, f;
  bool parallel;
  double at(double z) const {
    return parallel ? (f - z) * 32639.0 / (f - n) : 64.0 + 32639.0 * (1 / z - 1 / f) / (1 / n - 1 / f);
  }
};

// What the MetaDevice emitted for one polygon, as the draw slot received it.
struct Emitted {
  uint32_t id;  // the polygon's device colour, which the test made unique per drawable polygon
  OvClump* clump;
  bool depthBuffered;
  std::vector<OvMetaTriangle> triangles;
  std::vector<OvVertex> outline;
};

struct Event {
  bool clear;  // a depth clear of `rect`, else the polygon `emitted`
  OvScreenRect rect;
  size_t emitted;
};

struct Harness : orvane::testing::LibraryTest {
  static Harness* self;
  OvMetaCallbacks block{};
  std::vector<Emitted> emitted;
  std::vector<Event> events;
  OvClump* drawing = nullptr;  // the clump the library is drawing, from the clump hook

  template <OvDrawFn Emit, bool Depth>
  static void capture(OvPolygon* p) {
    Emitted e{p->material.color, self->drawing, Depth, {}, {}};
    for (int32_t i = 0; i < p->vertexCount; ++i) e.outline.push_back(*p->vertices()[i]);
    self->emitted.push_back(e);
    self->events.push_back({false, {}, self->emitted.size() - 1});
    Emit(p);
  }

  void SetUp() override {
    LibraryTest::SetUp();
    self = this;
    block.shadeLevels = 32;
    block.createImage = [](int32_t, int32_t) -> void* { return &self->block; };
    block.describeImage = [](void*, OvRaster* image) {
      image->width = 640;
      image->height = 480;
      image->depth = 16;
    };
    block.packColor = [](const uint16_t* rgb) {
      return uint32_t(rgb[0] >> 8) << 16 | uint32_t(rgb[1] >> 8) << 8 | uint32_t(rgb[2] >> 8);
    };
    block.unpackColor = [](uint32_t c, uint16_t* rgb) {
      rgb[0] = uint16_t(((c >> 16) & 0xFF) << 8);
      rgb[1] = uint16_t(((c >> 8) & 0xFF) << 8);
      rgb[2] = uint16_t((c & 0xFF) << 8);
    };
    block.shadeColor = [](uint32_t c, int32_t) { return c; };
    block.triangle = [](const OvMetaTriangle* t) {
      self->emitted.back().triangles.push_back(*t);
      return 1;
    };
    ASSERT_EQ(OvOpen("MetaDevice", &block, 0, nullptr), 1);
    // Every solid routine, list order and depth-buffered, is the MetaDevice's own emitter behind a
    // recorder; the device leaves its depth-buffered slots to the library, the test fills them.
    OvDevice& d = *OvGetDevice();
    d.drawPair(OvPairSolidFacet) = {capture<OvMetaDrawSolidFacet, false>, capture<OvMetaDrawSolidFacet, true>};
    d.drawPair(OvPairSolidVertex) = {capture<OvMetaDrawSolidVertex, false>, capture<OvMetaDrawSolidVertex, true>};
    d.clumpHook = [](OvClump* c) { self->drawing = c; };
    d.clearDepthRect = [](const OvScreenRect* r) { self->events.push_back({true, *r, 0}); };
    OvResetMaterial(OvGetCurrentMaterial());
  }
  void TearDown() override {
    EXPECT_EQ(OvGetError(), 0) << "error left pending";
    LibraryTest::TearDown();
    self = nullptr;
  }

  static CameraModel modelOf(const OvCamera* c, double windowW, double windowH, double offsetX, double offsetY) {
    CameraModel m{};
    m.position = {c->position.x, c->position.y, c->position.z};
    m.at = {c->lookAt.x, c->lookAt.y, c->lookAt.z};
    m.up = {c->lookUp.x, c->lookUp.y, c->lookUp.z};
    m.right = cross(m.at, m.up);
    m.offsetX = offsetX;
    m.offsetY = offsetY;
    m.vx = 1 / windowW;
    m.vy = 1 / windowH;
    m.width = c->viewport.w;
    m.height = c->viewport.h;
    m.nearDistance = OvGetCameraNearClipping(const_cast<OvCamera*>(c));
    m.parallel = c->projection == OvParallel;
    return m;
  }
};
Harness* Harness::self = nullptr;

// ---- Generated models -----------------------------------------------------------------------------------

// Adds a quad mesh of a parametric surface to the clump, each face wound to show its outward side:
// point(u, v) and outward(u, v) over nu by nv cells, closed around u when `wrapU`, around v when `wrapV`.
void addSurface(OvClump* c, int nu, int nv, bool wrapU, bool wrapV, const std::function<Vec(double, double)>& point,
                const std::function<Vec(double, double)>& outward, double u0 = 0, double u1 = 1) {
  const int first = OvGetClumpNumVertices(c) + 1;
  const int cu = wrapU ? nu : nu + 1, cv = wrapV ? nv : nv + 1;
  for (int i = 0; i < cu; ++i)
    for (int j = 0; j < cv; ++j) {
      const Vec p = point(u0 + (u1 - u0) * i / nu, double(j) / nv);
      OvAddClumpVertex(c, p.x, p.y, p.z);
    }
  auto index = [&](int i, int j) { return first + (i % cu) * cv + (j % cv); };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      int32_t q[4] = {index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)};
      const double uc = u0 + (u1 - u0) * (i + 0.5) / nu, vc = (j + 0.5) / nv;
      const Vec a = point(u0 + (u1 - u0) * i / nu, double(j) / nv), b = point(u0 + (u1 - u0) * (i + 1) / nu, double(j) / nv),
                d = point(u0 + (u1 - u0) * i / nu, double(j + 1) / nv);
      if (dot(cross(b - a, d - a), outward(uc, vc)) < 0) std::swap(q[1], q[3]);
      OvAddPolygonToClump(c, 4, q);
    }
}

OvClump* torus(double big, double small) {
  OvClump* c = OvCreateClump(0, 0);
  constexpr double kTau = 6.283185307179586;
  addSurface(
      c, 12, 8, true, true,
      [=](double u, double v) {
        const double a = kTau * u, b = kTau * v;
        return Vec{(big + small * std::cos(b)) * std::cos(a), small * std::sin(b), (big + small * std::cos(b)) * std::sin(a)};
      },
      [=](double u, double v) {
        const double a = kTau * u, b = kTau * v;
        return Vec{std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
      });
  return c;
}

// A sphere without its polar caps' points: a band of quads closed by two flat caps.
OvClump* sphere(double r) {
  OvClump* c = OvCreateClump(0, 0);
  constexpr double kPi = 3.141592653589793;
  auto point = [=](double u, double v) {
    const double t = kPi * u, p = 2 * kPi * v;
    return Vec{r * std::sin(t) * std::cos(p), r * std::cos(t), r * std::sin(t) * std::sin(p)};
  };
  addSurface(c, 6, 12, false, true, point, [=](double u, double v) { return point(u, v); }, 0.12, 0.88);
  // The two rings' caps: the first ring is vertices 1..12, the last 73..84.
  int32_t top[12], bottom[12];
  for (int j = 0; j < 12; ++j) {
    top[j] = 12 - j;  // seen from above
    bottom[j] = 73 + j;
  }
  const Vec t0 = point(0.12, 0), t1 = point(0.12, 1.0 / 12), t2 = point(0.12, 2.0 / 12);
  if (dot(cross(t1 - t0, t2 - t0), Vec{0, 1, 0}) > 0) {
    std::reverse(top, top + 12);
    std::reverse(bottom, bottom + 12);
  }
  OvAddPolygonToClump(c, 12, top);
  OvAddPolygonToClump(c, 12, bottom);
  return c;
}

OvClump* box(double sx, double sy, double sz) {
  return orvane::testing::boxClump({float(-sx / 2), float(-sy / 2), float(-sz / 2)},
                                   {float(sx / 2), float(sy / 2), float(sz / 2)});
}

// ---- The reference of one drawable polygon ---------------------------------------------------------------

struct Reference {
  bool facing = false;
  double projectedArea = 0;  // twice the signed area before the screen-edge clip
  std::vector<ScreenPoint> outline;
};

// The clump's depth range and whether it crosses the near plane, from its box corners.
struct ClumpView {
  DepthRange range;
  bool crossesNear;
};

Vec worldOf(const OvClump* c, const OvVertex& v) {
  const auto& m = c->ltm.m;
  const double x = v.x, y = v.y, z = v.z;
  return {x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0], x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1],
          x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]};
}

ClumpView viewOf(const OvClump* c, const CameraModel& cam) {
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  const OvVertexArray* a = c->vertices;
  for (int32_t s = OvCornerSlots; s < a->length; ++s) {
    const OvVertex& v = a->slots()[s];
    const double p[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  double zmin = 1e30, zmax = -1e30;
  for (int k = 0; k < 8; ++k) {
    OvVertex corner{};
    corner.x = float((k & 1) ? hi[0] : lo[0]);
    corner.y = float((k & 2) ? hi[1] : lo[1]);
    corner.z = float((k & 4) ? hi[2] : lo[2]);
    const double z = cam.toCamera(worldOf(c, corner)).z;
    zmin = std::min(zmin, z);
    zmax = std::max(zmax, z);
  }
  const bool crosses = zmin < cam.nearDistance;
  return {{crosses ? cam.nearDistance : zmin, zmax, cam.parallel}, crosses};
}

Reference referenceOf(const OvPolygon* p, const CameraModel& cam, const ClumpView& view, bool& tie) {
  Reference r;
  struct CameraPoint {
    Vec c;
    bool onNear;
  };
  std::vector<CameraPoint> poly;
  for (int32_t i = 0; i < p->vertexCount; ++i) poly.push_back({cam.toCamera(worldOf(p->owner, *p->vertices()[i])), false});
  if (view.crossesNear) {
    poly = clipStage(
        poly, [&](const CameraPoint& q) { return q.c.z >= cam.nearDistance; },
        [&](const CameraPoint& front, const CameraPoint& back) {
          const double t = (front.c.z - cam.nearDistance) / (front.c.z - back.c.z);
          return CameraPoint{{front.c.x + t * (back.c.x - front.c.x), front.c.y + t * (back.c.y - front.c.y), cam.nearDistance},
                             true};
        });
    if (poly.size() < 3) return r;
  }
  std::vector<ScreenPoint> screen;
  for (const CameraPoint& q : poly) {
    double px, py;
    if (view.crossesNear) {
      // The near-plane stage projects without rounding and holds far points at 14000 pixels.
      px = cam.parallel ? q.c.x : q.c.x / q.c.z;
      py = cam.parallel ? q.c.y : q.c.y / q.c.z;
      const double larger = std::max(std::fabs(px), std::fabs(py));
      if (larger > 14000) {
        px *= 14000 / larger;
        py *= 14000 / larger;
      }
    } else if (cam.parallel) {
      // Parallel projection keeps whole pixels.
      for (double v : {q.c.x, q.c.y})
        if (std::fabs(v - std::round(v)) < 1e-4) tie = true;
      px = std::trunc(q.c.x);
      py = std::trunc(q.c.y);
    } else {
      px = q.c.x / q.c.z;
      py = q.c.y / q.c.z;
    }
    screen.push_back({cam.width / 2 + px, cam.height / 2 + py, q.onNear ? 32703.0 : view.range.at(q.c.z), 1.0});
  }
  // Facing as the screen shows it, after rounding to whole pixels or holding far points in: turning
  // clockwise with y downwards.
  r.projectedArea = twiceArea(screen);
  r.facing = r.projectedArea < 0;
  // The screen-edge clip: left, right, top, bottom; depth follows the screen parameter.
  auto mix = [](const ScreenPoint& in, const ScreenPoint& out, double t) {
    return ScreenPoint{in.x + t * (out.x - in.x), in.y + t * (out.y - in.y), in.depth + t * (out.depth - in.depth),
                       std::max(in.depthSlack, out.depthSlack) + 1 + std::fabs(out.depth - in.depth) / 65536};
  };
  auto stage = [&](auto coordinate, double edge, bool below) {
    screen = clipStage(
        screen, [&](const ScreenPoint& q) { return below ? coordinate(q) >= edge : coordinate(q) <= edge; },
        [&](const ScreenPoint& in, const ScreenPoint& out) {
          return mix(in, out, (edge - coordinate(in)) / (coordinate(out) - coordinate(in)));
        });
  };
  auto xOf = [](const ScreenPoint& q) { return q.x; };
  auto yOf = [](const ScreenPoint& q) { return q.y; };
  stage(xOf, 0, true);
  if (!screen.empty()) stage(xOf, cam.width, false);
  if (!screen.empty()) stage(yOf, 0, true);
  if (!screen.empty()) stage(yOf, cam.height, false);
  r.outline = screen;
  return r;
}

// ---- The card-free harness --------------------------------------------------------------------------------

struct Layout {
  OvVector at;
  int shape;  // 0 box, 1 torus, 2 sphere
  double size;
};

TEST_F(Harness, EmittedTriangles_MatchAnIndependentProjectionAndCoverEachClippedPolygon) {
  std::mt19937 rng(23);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  OvLight* light = OvCreateLight(OvLightDirectional, -0.3, -0.5, -1, 1.0);
  OvSwitchLight(light, OvLightOn);
  OvAddLightToScene(OvGetGlobalScene(), light);

  struct Setup {
    const char* what;
    bool parallel;
    double windowW, windowH, offsetX, offsetY;
    // Places at distance z straddling the left, right, top and bottom edges and the corner.
    double edgeX, edgeY;  // the edges at distance 1 (perspective) or anywhere (parallel)
  };
  const Setup setups[] = {{"perspective", false, 1.0, 0.8, 0.06, -0.04, 1.0, 0.8},
                          {"parallel", true, 4.0, 3.0, 0.0, 0.0, 4.0, 3.0}};
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    emitted.clear();
    events.clear();
    OvCamera* camera = OvCreateCamera(640, 480, nullptr);
    OvSetCameraViewport(camera, 37, 23, 400, 300);
    OvSetCameraProjection(camera, s.parallel ? OvParallel : OvPerspective);
    OvSetCameraViewwindow(camera, s.windowW, s.windowH);
    OvSetCameraViewOffset(camera, s.offsetX, s.offsetY);
    OvSetCameraNearClipping(camera, 1.0);
    OvSetCameraPosition(camera, 0.5, -0.25, 2);
    OvPointCamera(camera, 0.3, -0.2, -6);

    // Clumps inside, across every edge and corner, and across the near plane. The eye is at
    // (0.5, -0.25, 2) looking about down -z; an edge at distance d lies d times the window away
    // (perspective) or the window away (parallel).
    const OvVector eye{0.5f, -0.25f, 2};
    auto edge = [&](double ex, double ey) {
      const double zw = -5 + uniform(-1, 1), d = s.parallel ? 1 : eye.z - zw;
      return OvVector{float(eye.x + ex * s.edgeX * d + uniform(-0.3, 0.3)),
                      float(eye.y + ey * s.edgeY * d + uniform(-0.3, 0.3)), float(zw)};
    };
    // In front of the eye at about the near distance.
    auto close = [&](double x, double y, double d) { return OvVector{float(eye.x + x), float(eye.y + y), float(eye.z - d)}; };
    std::vector<Layout> layout = {
        {{0, 0, -6}, 2, 1.2},     {edge(-1, 0.1), 1, 1.0}, {edge(1, -0.2), 0, 1.8},        {edge(0.2, 1), 2, 1.0},
        {edge(-0.1, -1), 1, 0.9}, {edge(1, 1), 1, 0.8},    {edge(-1, -1), 0, 1.4},         {close(0.3, 0.05, 0.9), 0, 0.7},
        {close(-0.1, -0.1, 1.1), 2, 0.35}};
    std::vector<OvClump*> clumps;
    for (size_t k = 0; k < layout.size(); ++k) {
      const Layout& l = layout[k];
      OvClump* c = l.shape == 0 ? box(l.size, l.size * 0.8, l.size * 1.1)
                   : l.shape == 1 ? torus(l.size, l.size * 0.35)
                                  : sphere(l.size);
      OvMatrix m;
      OvMatrixRotate(OvMatrixIdentity(&m), uniform(-1, 1), uniform(-1, 1), uniform(0.2, 1), uniform(0, 360), OvReplace);
      const OvVector at = l.at;
      OvMatrixTranslate(&m, at.x, at.y, at.z, OvPostconcat);
      OvTransformClump(c, &m, OvReplace);
      if (k % 2) OvSetClumpLightSampling(c, OvVertexLit);
      clumps.push_back(c);
    }
    // Each drawable polygon gets its own colour word, by which its emitted triangles are known.
    std::map<uint32_t, OvPolygon*> byId;
    for (OvClump* c : clumps)
      for (int32_t i = 0; i < c->drawable->count; ++i) {
        auto* p = static_cast<OvPolygon*>(c->drawable->items()[i]);
        p->material.color = uint32_t(byId.size() + 1) << 8;
        byId[p->material.color] = p;
      }
    ASSERT_GT(byId.size(), 500u);

    OvBeginCameraUpdate(camera);
    for (OvClump* c : clumps) OvRenderClump(c);
    OvEndCameraUpdate(camera);

    const CameraModel cam = modelOf(camera, s.windowW, s.windowH, s.offsetX, s.offsetY);
    std::map<OvClump*, ClumpView> views;
    int crossing[5] = {};  // left, right, top, bottom, near
    for (OvClump* c : clumps) {
      views[c] = viewOf(c, cam);
      const int32_t f = c->screenFlags;
      ASSERT_EQ(f != OvScreenInvisible && (f & OvScreenCrossesNear) != 0, views[c].crossesNear);
      crossing[4] += views[c].crossesNear;
    }
    std::map<uint32_t, int> seen;
    bool tie = false;
    for (const Emitted& e : emitted) {
      ASSERT_TRUE(byId.count(e.id)) << "a polygon of the scene";
      ASSERT_EQ(++seen[e.id], 1) << "drawn once";
      OvPolygon* p = byId[e.id];
      ASSERT_EQ(e.clump, p->owner);
      const Reference r = referenceOf(p, cam, views[p->owner], tie);
      ASSERT_FALSE(tie) << "a parallel coordinate on a whole pixel: pick another seed";
      // A polygon seen edge-on may go either way; every other one the device received faces the eye.
      if (std::fabs(r.projectedArea) > 0.5) {
        EXPECT_TRUE(r.facing) << e.id;
      }
      ASSERT_EQ(e.triangles.size(), e.outline.size() >= 3 ? e.outline.size() - 2 : 0);

      // Each corner of each triangle lies within 1/64 pixel of a corner of the reference outline,
      // with its depth within 1 of the mapping; each reference corner is met.
      std::vector<bool> met(r.outline.size(), false);
      double triangleArea = 0;
      for (const OvMetaTriangle& t : e.triangles) {
        std::vector<ScreenPoint> corners;
        for (const OvMetaVertex& v : t.vertex) {
          const ScreenPoint q{v.x / 65536.0, v.y / 65536.0, double(v.depth)};
          corners.push_back(q);
          double best = 1e30;
          size_t at = 0;
          for (size_t k = 0; k < r.outline.size(); ++k) {
            const double d = std::hypot(q.x - r.outline[k].x, q.y - r.outline[k].y);
            if (d < best) best = d, at = k;
          }
          ASSERT_LE(best, 1.0 / 64) << "polygon " << e.id << " corner (" << q.x << ", " << q.y << ")";
          met[at] = true;
          EXPECT_NEAR(q.depth, r.outline[at].depth, r.outline[at].depthSlack) << "polygon " << e.id;
          EXPECT_GE(q.x, 0.0);
          EXPECT_LE(q.x, cam.width);
          EXPECT_GE(q.y, 0.0);
          EXPECT_LE(q.y, cam.height);
        }
        triangleArea += twiceArea(corners) / 2;
      }
      for (size_t k = 0; k < met.size(); ++k) {
        // A reference corner may be missed only where the clip left it within 1/64 of another.
        if (met[k]) continue;
        bool near = false;
        for (size_t j = 0; j < met.size(); ++j)
          near |= j != k && std::hypot(r.outline[k].x - r.outline[j].x, r.outline[k].y - r.outline[j].y) <= 1.0 / 64;
        EXPECT_TRUE(near) << "polygon " << e.id << " reference corner " << k << " not drawn";
      }
      // The fan (0, k+1, k) covers the clipped outline the device received: every triangle wound
      // against the outline, their areas adding up to the outline's.
      std::vector<ScreenPoint> outline;
      for (const OvVertex& v : e.outline) outline.push_back({v.screenX / 65536.0, v.screenY / 65536.0, 0});
      if (outline.size() >= 3) {
        EXPECT_NEAR(triangleArea, -twiceArea(outline) / 2, 1e-3) << e.id;
      }
      for (const OvMetaTriangle& t : e.triangles) {
        std::vector<ScreenPoint> c;
        for (const OvMetaVertex& v : t.vertex) c.push_back({v.x / 65536.0, v.y / 65536.0, 0});
        EXPECT_LE(twiceArea(c) * twiceArea(outline), 0.0) << "a fan triangle turned over in polygon " << e.id;
      }
      for (const OvVertex& v : e.outline) {
        crossing[0] += v.flags == 0x40 && v.screenX == 0;
        crossing[1] += v.flags == 0x40 && v.screenX == 400 << 16;
        crossing[2] += v.flags == 0x40 && v.screenY == 0;
        crossing[3] += v.flags == 0x40 && v.screenY == 300 << 16;
      }
    }
    // Nothing that shows was left out.
    for (const auto& [id, p] : byId) {
      if (seen.count(id)) continue;
      const Reference r = referenceOf(p, cam, views[p->owner], tie);
      if (!r.facing || std::fabs(r.projectedArea) < 2 || r.outline.size() < 3) continue;
      EXPECT_LT(std::fabs(twiceArea(r.outline)), 2.0) << "polygon " << id << " shows but was not drawn";
    }
    for (int k = 0; k < 5; ++k) EXPECT_GT(crossing[k], 0) << "nothing crossed side " << k;
    for (OvClump* c : clumps) OvDestroyClump(c);
    OvDestroyCamera(camera);
  }
}

// ---- Random scenes against a z-buffer of ray hits ----------------------------------------------------------

// The frame the emitted triangles make at the pixel centres of a w by h viewport: triangles outside
// groups painted in order, group members through a depth buffer cleared inside the group's rectangles
// (larger is nearer). `nearEdge` marks centres within 1/64 pixel of a triangle's edge.
struct Frame {
  int w, h;
  std::vector<OvClump*> owner;
  std::vector<double> depth;
  std::vector<bool> nearEdge;

  Frame(int width, int height)
      : w(width), h(height), owner(size_t(w * h), nullptr), depth(size_t(w * h), 0), nearEdge(size_t(w * h), false) {}

  void clearDepth(const OvScreenRect& r) {
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, h); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, w); ++x) depth[size_t(y * w + x)] = 0;
  }

  void markEdge(const ScreenPoint& a, const ScreenPoint& b) {
    const int x0 = int(std::floor(std::min(a.x, b.x))) - 1, x1 = int(std::ceil(std::max(a.x, b.x))) + 1;
    const int y0 = int(std::floor(std::min(a.y, b.y))) - 1, y1 = int(std::ceil(std::max(a.y, b.y))) + 1;
    const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y)
      for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double t = length2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
        if (std::hypot(px - (a.x + t * dx), py - (a.y + t * dy)) <= 1.0 / 64) nearEdge[size_t(y * w + x)] = true;
      }
  }

  void draw(const OvMetaTriangle& t, OvClump* clump, bool depthBuffered) {
    ScreenPoint v[3];
    for (int k = 0; k < 3; ++k) v[k] = {t.vertex[k].x / 65536.0, t.vertex[k].y / 65536.0, double(t.vertex[k].depth)};
    for (int k = 0; k < 3; ++k) markEdge(v[k], v[(k + 1) % 3]);
    const double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    if (area == 0) return;
    const int x0 = std::max(0, int(std::floor(std::min({v[0].x, v[1].x, v[2].x})))),
              x1 = std::min(w - 1, int(std::ceil(std::max({v[0].x, v[1].x, v[2].x}))));
    const int y0 = std::max(0, int(std::floor(std::min({v[0].y, v[1].y, v[2].y})))),
              y1 = std::min(h - 1, int(std::ceil(std::max({v[0].y, v[1].y, v[2].y}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        double b[3];
        for (int k = 0; k < 3; ++k) {
          const ScreenPoint& p = v[(k + 1) % 3];
          const ScreenPoint& q = v[(k + 2) % 3];
          b[k] = ((q.x - p.x) * (py - p.y) - (px - p.x) * (q.y - p.y)) / area;
        }
        if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
        const size_t at = size_t(y * w + x);
        const double z = b[0] * v[0].depth + b[1] * v[1].depth + b[2] * v[2].depth;
        if (depthBuffered) {
          if (z < depth[at]) continue;
          depth[at] = z;
        }
        owner[at] = clump;
      }
  }
};

TEST_F(Harness, RandomScenes_MatchAZBufferOfRayHitsAtPixelCentres) {
  orvane::testing::RandomScene gen;
  constexpr int kWidth = 96, kHeight = 72;
  int compared = 0, grouped = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    gen.rng.seed(seed);
    gen.shapes.clear();
    OvScene* scene = OvCreateScene();
    OvCamera* camera = OvCreateCamera(640, 480, nullptr);
    OvSetCameraViewport(camera, 11, 7, kWidth, kHeight);
    if (seed % 2) {
      // A room whose walls show their inside, with things in it.
      OvClump* room = gen.make({-3, -3, -15}, {3, 3, -9}, true);
      OvForAllPolygonsInClump(room, OvFlipPolygon);
      OvAddClumpToScene(scene, room);
      for (int k = 0; k < 2; ++k) {
        const OvVector at{gen.uniform(-2, 1), gen.uniform(-2, 1), gen.uniform(-14, -11)};
        OvAddClumpToScene(scene, gen.make(at, {at.x + 0.8f, at.y + 0.8f, at.z + 0.8f}, false, true));
      }
    }
    for (int k = 0; k < 6; ++k) OvAddClumpToScene(scene, gen.randomClump());
    OvClump* parent = gen.randomClump();
    OvClump* child = gen.make({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f}, false);
    OvMatrix m;
    OvMatrixTranslate(OvMatrixIdentity(&m), 1.2, 0, 0, OvReplace);
    OvTransformClump(child, &m, OvReplace);
    OvAddChildToClump(parent, child);
    OvAddClumpToScene(scene, parent);

    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(step);
      OvVector eye;
      if (step == 0) {
        const float a = gen.uniform(0, 6.2831f), b = gen.uniform(-1.2f, 1.2f);
        eye = {14 * std::cos(a) * std::cos(b), 14 * std::sin(b), 14 * std::sin(a) * std::cos(b) - 3};
      } else if (step == 1 || !(seed % 2)) {
        eye = {gen.uniform(-6, 6), gen.uniform(-3, 3), gen.uniform(-3, 3)};
      } else {
        eye = {gen.uniform(-2, 2), gen.uniform(-2, 2), gen.uniform(-14, -10)};
      }
      OvSetCameraPosition(camera, eye.x, eye.y, eye.z);
      OvPointCamera(camera, gen.uniform(-3, 3), gen.uniform(-2, 2), gen.uniform(-10, 2));

      emitted.clear();
      events.clear();
      OvBeginCameraUpdate(camera);
      ASSERT_EQ(OvRenderScene(scene), scene);
      OvEndCameraUpdate(camera);
      ASSERT_EQ(scene->pendingCount, 0);
      ASSERT_EQ(OvInDepthGroup(), 0);

      Frame frame(kWidth, kHeight);
      for (const Event& ev : events) {
        if (ev.clear) {
          frame.clearDepth(ev.rect);
          continue;
        }
        const Emitted& e = emitted[ev.emitted];
        grouped += e.depthBuffered;
        for (const OvMetaTriangle& t : e.triangles) frame.draw(t, e.clump, e.depthBuffered);
      }

      const double nearDistance = OvGetCameraNearClipping(camera);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          if (frame.nearEdge[size_t(y * kWidth + x)]) continue;
          OvVector origin, dir;
          OvGetCameraPixelRay(camera, x, y, &origin, &dir);  // through the pixel's centre, at depth t
          OvClump* nearest = nullptr;
          double best = 1e30, second = 1e30;
          for (const auto& [c, shape] : gen.shapes) {
            const double t = orvane::testing::RandomScene::hit(c, shape, origin, dir);
            if (t < nearDistance) continue;  // cut away by the near plane
            if (t < best) {
              second = best;
              best = t;
              nearest = c;
            } else if (t < second) {
              second = t;
            }
          }
          // Where two surfaces meet, the depth buffer's resolution decides; leave those out.
          if (nearest && second - best < 2e-3 * best) continue;
          ++compared;
          ASSERT_EQ(frame.owner[size_t(y * kWidth + x)], nearest) << "pixel " << x << "," << y;
        }
      }
    }
    OvDestroyScene(scene);
    OvDestroyCamera(camera);
  }
  EXPECT_GT(compared, 12 * 3 * kWidth * kHeight / 2);
  EXPECT_GT(grouped, 0) << "some clumps were drawn in depth-buffered groups";
}

}  // namespace render_harness_test
