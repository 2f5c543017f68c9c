// zephrin-view on the flight game's data, stepped headless on an input script: each named capture equals
// a picture the test draws itself from the state the probe prints (its own double-precision transform,
// lighting, fog on clip depth, clipping and projection, pixels by the card's coverage rule with a
// less-or-equal depth test over a cleared 65535), with the text, boxes and cursor over it. Also the
// probe's stops without a mouse and without a card.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/card_device.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "platform/kvx/testing/reference_raster.h"
#include "tools/zephrin_view/zeph_machine.h"
#include "tools/zephrin_view/zephrin_view.h"
#include "zephrin/display.h"
#include "zephrin/r3obj.h"

namespace zephrin_view {
namespace zephrin_view_test {

using testing::ZephMachine;
using V3 = std::array<double, 3>;

// ---- The data, as the game's readers give it ------------------------------------------------------------

struct HostModel {
  std::vector<V3> vertices, normals;
  std::vector<zephrin::R3Polygon> polygons;
  std::vector<V3> materials;
  V3 lo{}, hi{};
};
struct Data {
  std::array<std::array<HostModel, 32>, 4> sets;
  std::array<std::array<zephrin::TerrainCell, 32>, 32> cells;
};
Data* g_data = nullptr;

V3 v3(const common::Vec4& v) { return {v.e[0], v.e[1], v.e[2]}; }

int read_data(int, char**) {
  const char* names[] = {"ying", "yang", "yung", "shot"};
  for (size_t s = 0; s < 4; ++s)
    for (size_t f = 0; f < 32; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "exps/%s%02zu.exp", names[s], f);
      zephrin::R3Model m;
      zephrin::load_model(m, name);
      HostModel& h = g_data->sets[s][f];
      for (const auto& v : m.vertices) h.vertices.push_back(v3(v));
      for (const auto& n : m.normals) h.normals.push_back(v3(n));
      h.polygons.assign(m.polygons.begin(), m.polygons.end());
      for (const auto& c : m.materials) h.materials.push_back({double(c.red), double(c.green), double(c.blue)});
      h.lo = v3(m.corners[0]), h.hi = v3(m.corners[4]);
    }
  zephrin::Terrain t;
  zephrin::load_terrain(t, "exps/surf.srf");
  g_data->cells = t.cells;
  return 0;
}

// ---- The state the probe printed -------------------------------------------------------------------------

struct M34 {
  std::array<std::array<double, 4>, 3> m{};
  V3 point(const V3& p) const {
    V3 o;
    for (size_t r = 0; r < 3; ++r) o[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
    return o;
  }
  V3 column(size_t c) const { return {m[0][c], m[1][c], m[2][c]}; }
};
struct State {
  M34 camera, terrain;
  std::vector<M34> objects;
};

std::vector<State> parse_states(const std::string& console) {
  std::vector<State> out;
  std::istringstream in(console);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    if (label != "camera" && label != "terrain" && label != "object") continue;
    M34 m;
    for (auto& row : m.m)
      for (double& v : row) {
        std::string w;
        words >> w;
        v = std::strtod(w.c_str(), nullptr);
      }
    if (label == "camera") out.emplace_back().camera = m;
    else if (label == "terrain" && !out.empty()) out.back().terrain = m;
    else if (!out.empty()) out.back().objects.push_back(m);
  }
  return out;
}

// ---- The reference picture ---------------------------------------------------------------------------------

constexpr double kNear = 0.0001525902189669642;
constexpr int kW = 640, kH = 400;

struct CV {
  V3 p, c;
  int oc = 0;
};
int outcode(const V3& p) {
  const double x = p[0], y = p[1], z = p[2];
  return (z < kNear ? 0x10 : 0) | (z > 1 ? 0x20 : 0) | (x > z ? 4 : 0) | (x < -z ? 1 : 0) | (y > z ? 2 : 0) |
         (y < -z ? 8 : 0);
}

struct Reference {
  struct Pixel {
    V3 c{};
    double z = 65535;
    bool loose = false;  // two surfaces too close to tell, or a vertex on the edge of a pixel
  };
  std::vector<Pixel> px = std::vector<Pixel>(size_t(kW) * kH);
  // The view: clip space from world (double), its inverse parts.
  M34 view;  // projection * inverse camera
  V3 eye;
  // What the view crossed: each object's corner outcodes (any, all), and whether the grid spans the seam
  // where cell 31 meets cell 0.
  std::vector<std::pair<int, int>> boxes;
  bool seam = false;

  Pixel& at(int x, int y) { return px[size_t(y) * kW + size_t(x)]; }

  void triangle(const std::array<CV, 3>& v) {
    std::array<pc::kvx::testing::RefPoint, 3> s;
    std::array<double, 3> depth;
    std::array<bool, 3> loose{};
    for (size_t i = 0; i < 3; ++i) {
      const double sx = kCentreX + kHalfWidth * v[i].p[0] / v[i].p[2], sy = kCentreY - kHalfHeight * v[i].p[1] / v[i].p[2];
      // The game truncates toward zero in floats: a coordinate this close to a whole pixel may go either way.
      for (double c : {sx, sy})
        if (std::abs(c - std::round(c)) < 1.0 / 1024) loose[i] = true;
      s[i] = {int64_t(std::trunc(sx)), int64_t(std::trunc(sy))};
      depth[i] = v[i].p[2] * 65535;
    }
    const double dx1 = double(s[1].x - s[0].x), dy1 = double(s[1].y - s[0].y), dx2 = double(s[2].x - s[0].x),
                 dy2 = double(s[2].y - s[0].y);
    const double area = dx1 * dy2 - dx2 * dy1;
    if (area == 0) return;
    auto plane = [&](double a0, double a1, double a2, double x, double y) {
      const double u = ((x - double(s[0].x)) * dy2 - (y - double(s[0].y)) * dx2) / area;
      const double w = ((y - double(s[0].y)) * dx1 - (x - double(s[0].x)) * dy1) / area;
      return a0 + (a1 - a0) * u + (a2 - a0) * w;
    };
    pc::kvx::testing::ref_triangle_cover(s[0], s[1], s[2], [&](int64_t x, int64_t y) {
      if (x < kViewX0 || x > kViewX1 || y < kViewY0 || y > kViewY1) return;
      Pixel& p = at(int(x), int(y));
      const double z = plane(depth[0], depth[1], depth[2], double(x), double(y));
      if (std::abs(z - p.z) <= 3 && p.z < 65535) p.loose = true;
      if (z > p.z) return;
      p.z = z;
      for (size_t c = 0; c < 3; ++c) p.c[c] = plane(v[0].c[c], v[1].c[c], v[2].c[c], double(x), double(y));
    });
    // A vertex that may snap to the next pixel moves its two edges by up to a pixel.
    if (loose[0] || loose[1] || loose[2]) {
      const int64_t bx0 = std::max<int64_t>(kViewX0, std::min({s[0].x, s[1].x, s[2].x}) - 2);
      const int64_t bx1 = std::min<int64_t>(kViewX1, std::max({s[0].x, s[1].x, s[2].x}) + 2);
      const int64_t by0 = std::max<int64_t>(kViewY0, std::min({s[0].y, s[1].y, s[2].y}) - 2);
      const int64_t by1 = std::min<int64_t>(kViewY1, std::max({s[0].y, s[1].y, s[2].y}) + 2);
      for (int64_t y = by0; y <= by1; ++y)
        for (int64_t x = bx0; x <= bx1; ++x)
          for (size_t i = 0; i < 3; ++i)
            if (near_moved_edge(s[i], s[(i + 1) % 3], loose[i], loose[(i + 1) % 3], double(x) + 0.5, double(y) + 0.5))
              at(int(x), int(y)).loose = true;
    }
  }

  // Whether (x, y) lies within 1.5 pixels of an edge with an end that may move by a pixel.
  static bool near_moved_edge(pc::kvx::testing::RefPoint a, pc::kvx::testing::RefPoint b, bool a_moves, bool b_moves,
                              double x, double y) {
    if (!a_moves && !b_moves) return false;
    const double dx = double(b.x - a.x), dy = double(b.y - a.y), len = dx * dx + dy * dy;
    const double t = len == 0 ? 0 : std::clamp(((x - double(a.x)) * dx + (y - double(a.y)) * dy) / len, 0.0, 1.0);
    return std::hypot(x - double(a.x) - t * dx, y - double(a.y) - t * dy) < 1.5;
  }

  CV lerp(const CV& p, const CV& q, double t) {
    CV o;
    for (size_t i = 0; i < 3; ++i) o.p[i] = p.p[i] + (q.p[i] - p.p[i]) * t, o.c[i] = p.c[i] + (q.c[i] - p.c[i]) * t;
    o.oc = outcode(o.p);
    return o;
  }

  void clip(const CV& a, const CV& b, const CV& c) {
    if (a.oc & b.oc & c.oc) return;
    std::vector<CV> poly = {a, b, c};
    const std::pair<int, double (*)(const V3&, const V3&)> planes[] = {
        {0x10, [](const V3& p, const V3& q) { return (kNear - p[2]) / (q[2] - p[2]); }},
        {0x20, [](const V3& p, const V3& q) { return (1 - p[2]) / (q[2] - p[2]); }},
        {0x04, [](const V3& p, const V3& q) { return (p[2] - p[0]) / ((q[0] - p[0]) - (q[2] - p[2])); }},
        {0x01, [](const V3& p, const V3& q) { return (p[2] + p[0]) / ((p[0] - q[0]) - (q[2] - p[2])); }},
        {0x02, [](const V3& p, const V3& q) { return (p[2] - p[1]) / ((q[1] - p[1]) - (q[2] - p[2])); }},
        {0x08, [](const V3& p, const V3& q) { return (p[2] + p[1]) / ((p[1] - q[1]) - (q[2] - p[2])); }},
    };
    if (a.oc | b.oc | c.oc)
      for (const auto& [bit, t_of] : planes) {
        std::vector<CV> out;
        for (size_t i = 0; i < poly.size(); ++i) {
          const CV &p = poly[i], &q = poly[(i + 1) % poly.size()];
          const bool pin = !(p.oc & bit), qin = !(q.oc & bit);
          if (pin) out.push_back(p);
          if (pin != qin) out.push_back(lerp(p, q, t_of(p.p, q.p)));
        }
        poly = out;
      }
    for (size_t i = 1; i + 1 < poly.size(); ++i) triangle({poly[0], poly[i], poly[i + 1]});
  }

  void object(const HostModel& model, const M34& placed, const V3* recolour, bool two_sided) {
    M34 m;  // view * placed
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < 4; ++c) {
        double v = c == 3 ? view.m[r][3] : 0;
        for (size_t k = 0; k < 3; ++k) v += view.m[r][k] * placed.m[k][c];
        m.m[r][c] = v;
      }
    int all = ~0, any = 0;
    for (int corner = 0; corner < 8; ++corner) {
      const V3 p = {corner & 1 ? model.hi[0] : model.lo[0], corner & 2 ? model.hi[1] : model.lo[1],
                    corner & 4 ? model.hi[2] : model.lo[2]};
      const int o = outcode(m.point(p));
      all &= o, any |= o;
    }
    boxes.emplace_back(any, all);
    if (all) return;
    // The eye in the model's frame: the transposed rotation of the placement.
    V3 d, e{};
    for (size_t i = 0; i < 3; ++i) d[i] = eye[i] - placed.m[i][3];
    for (size_t i = 0; i < 3; ++i) e[i] = placed.m[0][i] * d[0] + placed.m[1][i] * d[1] + placed.m[2][i] * d[2];
    std::vector<CV> verts;
    for (const V3& v : model.vertices) {
      CV c;
      c.p = m.point(v);
      c.oc = any ? outcode(c.p) : 0;
      verts.push_back(c);
    }
    const double l = 0.57735;
    for (const auto& poly : model.polygons) {
      CV a = verts[size_t(poly.vertex[0])], b = verts[size_t(poly.vertex[1])], c = verts[size_t(poly.vertex[2])];
      if (a.oc & b.oc & c.oc) continue;
      const V3& n = model.normals[size_t(poly.face_normal)];
      if (e[0] * n[0] + e[1] * n[1] + e[2] * n[2] + poly.d < 0 && !two_sided) continue;
      const V3 material = recolour && poly.material == 0 ? *recolour : model.materials[size_t(poly.material)];
      std::array<CV*, 3> corners = {&a, &b, &c};
      for (size_t j = 0; j < 3; ++j) {
        const V3& cn = model.normals[size_t(poly.corner_normal[j])];
        const double light = 0.7 * std::clamp(l * (cn[0] + cn[1] + cn[2]), 0.0, 1.0) + 0.3;
        for (size_t k = 0; k < 3; ++k) corners[j]->c[k] = material[k] * light;
      }
      clip(a, b, c);
    }
  }

  void terrain(const Data& data, const M34& translation, const M34& camera) {
    // The grid round the eye in the terrain's frame: the view's far corners and the eye, two cells more.
    const double tx = translation.m[0][3], tz = translation.m[2][3];
    const double sx = 625.0 * 10000.0 / 274.0;
    double x0 = eye[0] - tx, x1 = x0, z0 = eye[2] - tz, z1 = z0;
    for (double a : {-1.0, 1.0})
      for (double b : {-1.0, 1.0}) {
        const V3 p = camera.point({a * sx, b * 10000.0, 20000.0});
        x0 = std::min(x0, p[0] - tx), x1 = std::max(x1, p[0] - tx), z0 = std::min(z0, p[2] - tz), z1 = std::max(z1, p[2] - tz);
      }
    auto cell = [](double v) { return int(std::floor(std::trunc(v) / 1000)); };
    const int gx0 = cell(x0) - 2, gx1 = cell(x1) + 3, gz0 = cell(z0) - 2, gz1 = cell(z1) + 3;
    auto block = [](int g) { return g >= 0 ? g / 32 : (g - 31) / 32; };
    seam = block(gx0) != block(gx1) || block(gz0) != block(gz1);
    auto at = [&](int z, int x) -> const zephrin::TerrainCell& { return data.cells[size_t(z & 31)][size_t(x & 31)]; };
    auto vertex = [&](int z, int x) {
      CV v;
      const zephrin::TerrainCell& c = at(z, x);
      v.p = view.point({x * 1000.0 + tx, double(c.height), z * 1000.0 + tz});
      const double index = std::clamp(std::floor(255 * v.p[2] + 128), 0.0, 511.0);
      const double k = std::clamp(index - 128, 0.0, 256.0);
      const double f = index >= 384 ? 1.0 : (k / 255) * (k / 255);
      const V3 own = {double(c.red), double(c.green), double(c.blue)}, fog = {15.3, 0, 40.8};
      for (size_t i = 0; i < 3; ++i) v.c[i] = own[i] + (fog[i] - own[i]) * f;
      v.oc = outcode(v.p);
      return v;
    };
    auto faces = [&](const common::Vec4& n, int z, int x) {
      const V3 corner = {x * 1000.0 + tx - eye[0], double(at(z, x).height) - eye[1], z * 1000.0 + tz - eye[2]};
      return n.e[0] * corner[0] + n.e[1] * corner[1] + n.e[2] * corner[2] <= 0;
    };
    for (int z = gz0; z < gz1; ++z)
      for (int x = gx0; x < gx1; ++x) {
        if (faces(at(z, x).n1, z, x)) clip(vertex(z, x), vertex(z + 1, x), vertex(z, x + 1));
        if (faces(at(z + 1, x + 1).n2, z + 1, x + 1)) clip(vertex(z, x + 1), vertex(z + 1, x), vertex(z + 1, x + 1));
      }
  }
};

// What the screen must show: colour per pixel (or free), as 8-bit channels.
struct Expected {
  std::vector<std::array<double, 3>> c = std::vector<std::array<double, 3>>(size_t(kW) * kH);
  std::vector<uint8_t> free = std::vector<uint8_t>(size_t(kW) * kH);
  void set(int x, int y, V3 v) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    c[size_t(y) * kW + size_t(x)] = v;
    free[size_t(y) * kW + size_t(x)] = 0;
  }
};

void hline(Expected& e, int x0, int x1, int y, V3 c) {
  for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) e.set(x, y, c);
}
void vline(Expected& e, int x, int y0, int y1, V3 c) {
  for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) e.set(x, y, c);
}
void box(Expected& e, int x0, int y0, int x1, int y1, V3 c) {
  hline(e, x0, x1, y0, c), hline(e, x0, x1, y1, c), vline(e, x0, y0, y1, c), vline(e, x1, y0, y1, c);
}
void text(Expected& e, int x, int y, const std::string& s) {
  const auto& font = zephrin::font12x24();
  for (unsigned char ch : s) {
    for (int k = 0; k < 12 * 24; ++k) {
      const size_t byte = size_t(ch) * 36 + size_t(4 * (k / 32) + (31 - k % 32) / 8);
      if (font[byte] >> ((31 - k % 32) % 8) & 1) e.set(x + k % 12, y + k / 12, {255, 255, 255});
    }
    x += 12;
  }
}

Expected expected_picture(const Data& data, const State& s, const std::string& hud, Reference& ref) {
  // view = P * inverse(camera), camera rigid.
  const double p[3] = {1.0 / (625.0 * 10000.0 / 274.0), 0.0001, 0.00005};
  const M34& cam = s.camera;
  for (size_t r = 0; r < 3; ++r) {
    double t = 0;
    for (size_t c = 0; c < 3; ++c) {
      ref.view.m[r][c] = p[r] * cam.m[c][r];
      t -= cam.m[c][r] * cam.m[c][3];
    }
    ref.view.m[r][3] = p[r] * t;
  }
  ref.eye = cam.column(3);
  for (auto& px : ref.px) px.c = {15.3, 0, 40.8};
  const std::vector<Placement> placed = placements();
  const V3 yellow = {255, 255, 0};
  for (size_t i = 0; i < placed.size(); ++i)
    ref.object(data.sets[size_t(placed[i].set)][size_t(placed[i].frame)], s.objects.at(i),
               placed[i].set == 3 ? &yellow : nullptr, placed[i].frame > 0);
  // The camera's axes scale the clip-space corners back to the world (player matrix times the inverse
  // projection).
  ref.terrain(data, s.terrain, cam);

  Expected e;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool view = x >= kViewX0 && x <= kViewX1 && y >= kViewY0 && y <= kViewY1;
      const Reference::Pixel& rp = ref.px[size_t(y) * kW + size_t(x)];
      e.set(x, y, view ? rp.c : V3{0, 0, 0});
      if (view && rp.loose) e.free[size_t(y) * kW + size_t(x)] = 1;
    }
  box(e, 316, 149, 324, 157, {0x33, 0x33, 0x33});
  for (int y = 300; y < kH; ++y) hline(e, 0, kW - 1, y, {0, 0, 0});
  box(e, 4, 304, 635, 395, {0, 255, 0});
  text(e, 16, 316, hud);
  text(e, 16, 352, "zephrin-view \x80\xC1");
  // The cursor's crosshair, hot spot (15, 15) on the pointer; the inverted hot spot itself is left free.
  const CursorShape& cur = zephrin::cursor_shape();
  for (int cy = 0; cy < 32; ++cy)
    for (int cx = 0; cx < 32; ++cx) {
      const int v = cur.pixels[cy * 8 + cx / 4] >> (2 * (cx % 4)) & 3;
      const int x = 320 - 15 + cx, y = 153 - 15 + cy;
      if (v == 2) e.set(x, y, {0, 0, 255});
      if (v == 3) e.set(x, y, {255, 0, 0});
      if (v == 1) e.free[size_t(y) * kW + size_t(x)] = 1;
    }
  return e;
}

// Pixels whose 5-bit channels differ from the expected by more than one.
int wrong_pixels(const pc::Frame& f, const Expected& e, std::vector<std::string>& first) {
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (e.free[size_t(y) * kW + size_t(x)]) continue;
      const uint32_t px = f.pixel(x, y);
      const auto& want = e.c[size_t(y) * kW + size_t(x)];
      bool ok = true;
      for (int c = 0; c < 3; ++c) {
        const int got = int(px >> (16 - 8 * c) & 0xFF) >> 3;
        const int exp = int(std::clamp(want[size_t(c)], 0.0, 255.0)) >> 3;
        if (std::abs(got - exp) > 1) ok = false;
      }
      if (!ok && ++wrong <= 8) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "(%d,%d) shows %06X, expected %.1f %.1f %.1f", x, y, px, want[0], want[1], want[2]);
        first.push_back(buf);
      }
    }
  return wrong;
}

const std::string kScript =
    // The pointer to the viewport's centre: the camera holds still.
    "@3s mouse to 320 153\n"
    "@4s key v\n+500ms capture level\n"
    // A roll to the right while climbing, at speed 40, then level again with the speed back to 0.
    "+100ms key f4\n+100ms mouse to 420 100\n+1500ms mouse to 320 153\n+100ms key f1\n"
    "+1s key v\n+500ms capture turned\n"
    // Nose down towards the ground and the fog beyond it.
    "+100ms mouse to 300 240\n+1200ms mouse to 320 153\n+1s key v\n+500ms capture down\n"
    "+100ms key esc\nlimit 60s\n";

TEST(ZephrinView, CapturesEqualTheTestsOwnDrawingOfTheStateTheProbePrints) {
  Data data;
  g_data = &data;
  ZephMachine m;
  ASSERT_EQ(m.run(read_data, "").exit_code, 0);
  std::map<std::string, pc::Frame> captures;
  const pc::RunResult r = m.run(zephrin_view_main, kScript, [&](pc::Machine& mm) { captures = mm.capture().named(); });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.leaks.none());
  const std::vector<State> states = parse_states(r.console);
  const char* names[] = {"level", "turned", "down"};
  ASSERT_EQ(states.size(), 3u) << r.console;
  std::filesystem::create_directories("zephrin_view_output");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(captures.count(names[i]));
    const pc::Frame& f = captures.at(names[i]);
    ASSERT_EQ(f.width, kW);
    ASSERT_EQ(f.height, kH);
    pc::write_png(std::string("zephrin_view_output/") + names[i] + ".png", f);
    const int speed = 0;
    char hud[64];
    std::snprintf(hud, sizeof hud, "SPEED %3d  POINTER %3d %3d", speed, 320, 153);
    Reference ref;
    const Expected e = expected_picture(data, states[i], hud, ref);
    EXPECT_TRUE(ref.seam) << "the terrain drawn crosses where its grid repeats";
    if (i == 0) {
      // The nearest ship: its box crosses the near plane and the right one, and is still drawn.
      const auto [any, all] = ref.boxes.at(placements().size() - 2);
      EXPECT_EQ(any & 0x14, 0x14);
      EXPECT_EQ(all, 0);
    }
    std::vector<std::string> first;
    const int wrong = wrong_pixels(f, e, first);
    for (const std::string& w : first) ADD_FAILURE() << w;
    EXPECT_EQ(wrong, 0);
    int loose = 0;
    for (uint8_t v : e.free) loose += v;
    EXPECT_LT(loose, kW * kH / 20) << "too much of the picture left free";
  }
}

TEST(ZephrinView, WithoutAMouseOrACardItStopsInTextModeWithTheGamesMessage) {
  struct Case {
    const char* option;
    const char* value;
    const char* message;
  };
  for (const Case& k : {Case{"mouse", "off", "\n\nNo mouse found.\n"}, Case{"card", "none", "\n\nNo KVX device found 1\n"}}) {
    SCOPED_TRACE(k.option);
    ZephMachine m;
    m.config.set(k.option, k.value);
    bool native = true;
    const pc::RunResult r = m.run(zephrin_view_main, "wait key space\nlimit 60s\n", [&](pc::Machine& mm) {
      native = !mm.cards().empty() && mm.cards().front()->active();
    });
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.console, k.message);
    EXPECT_FALSE(native) << "left in the card's own mode";
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  }
}

}  // namespace zephrin_view_test
}  // namespace zephrin_view
