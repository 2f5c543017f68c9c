// The reference rendering's work: projection, lighting, coverage and depth, compiled with the build's
// optimisation so the tests that draw many references stay quick.
#include "testing/scene_reference.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ov_scene::testing {

SceneReference::SceneReference(const SceneDescription& d) : d_(d), w_(d.width), h_(d.height), shapes_(d.shapes) {
  vp_ = d.viewport;
  if (vp_[2] <= 0) vp_ = {0, 0, w_, h_};
  buildShadeTable();
  pixels_.resize(size_t(w_) * size_t(h_));
  for (size_t k = 0; k < 3; ++k) {
    const auto& c = d.camera;
    pos_[k] = c.position[k], right_[k] = c.right[k], up_[k] = c.up[k], at_[k] = c.at[k];
  }
  // Behind the objects: the backdrop tiled from its offset, its colours made 5:5:5 by the card
  // (black to 1 first, which stays black), or the background colour.
  Finish back;
  back.colour = d.backColour;
  const std::array<int, 3> bc = colourIndex(back);
  const Expect backColour = Expect::exactly({uint8_t(bc[0]), uint8_t(bc[1]), uint8_t(bc[2])});
  const int32_t bw = d.backdrop.width, bh = d.backdrop.height;
  auto wrap = [](int64_t v, int64_t n) { return int32_t(((v % n) + n) % n); };
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      Expect& e = pixels_[index(x, y)];
      if (!inViewport(x, y)) {
        e.free = true;
      } else if (bw > 0 && bh > 0) {
        const image_writer::Rgb c = d.backdrop.at(wrap(int64_t(x) - vp_[0] + d.backdropOffset[0], bw),
                                                  wrap(int64_t(y) - vp_[1] + d.backdropOffset[1], bh));
        e = Expect::exactly({uint8_t(c.r >> 3), uint8_t(c.g >> 3), uint8_t(c.b >> 3)});
      } else {
        e = backColour;
      }
    }
  const double len =
      std::sqrt(d.lightDirection[0] * d.lightDirection[0] + d.lightDirection[1] * d.lightDirection[1] +
                d.lightDirection[2] * d.lightDirection[2]);
  for (size_t i = 0; i < 3; ++i) toward_[i] = -d.lightDirection[i] / len;
  // A sprite is a square in the plane of the camera's right and up axes, wound to face it.
  for (const Sprite& sp : d.sprites) {
    Shape s;
    const double h = sp.side / 2;
    for (const auto& [a, b] : {std::pair{h, h}, std::pair{-h, h}, std::pair{-h, -h}, std::pair{h, -h}})
      s.vertices.push_back({float(sp.centre.x + a * right_[0] + b * up_[0]),
                            float(sp.centre.y + a * right_[1] + b * up_[1]),
                            float(sp.centre.z + a * right_[2] + b * up_[2])});
    s.polygons = {{1, 2, 3, 4}};
    s.finish = sp.finish;
    s.finish.vertexLit = false;
    shapes_.push_back(s);
  }
  // Shapes drawn with the depth buffer: those whose boxes overlap another's.
  std::vector<bool> grouped(shapes_.size(), false);
  for (size_t a = 0; a < shapes_.size(); ++a)
    for (size_t b = a + 1; b < shapes_.size(); ++b)
      if (boxesOverlap(shapes_[a], shapes_[b])) grouped[a] = grouped[b] = true;
  std::vector<Fragment> fragments;
  for (size_t i = 0; i < shapes_.size(); ++i) drawShape(shapes_[i], i, fragments);
  resolve(fragments, grouped);
}

void SceneReference::buildShadeTable() {
  for (int i = 0; i < kLevels; ++i)
    for (int j = 0; j < 32; ++j) {
      float v;
      if (i <= 23) {
        const float s = float(i) / 23.0f;
        v = 8.0f * (0.5f + float(j) * s);
      } else {
        v = float(8.0 * (j + (31.0 * i - 744.0 + j * (24.0 - i)) / 7.0));
      }
      shade_[size_t(i)][size_t(j)] = v;
    }
}

bool SceneReference::boxesOverlap(const Shape& a, const Shape& b) {
  auto bounds = [](const Shape& s) {
    std::array<double, 6> r{1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    for (const OvVector& v : s.vertices) {
      const double p[3] = {v.x, v.y, v.z};
      for (size_t k = 0; k < 3; ++k) r[k] = std::min(r[k], p[k]), r[k + 3] = std::max(r[k + 3], p[k]);
    }
    return r;
  };
  const auto p = bounds(a), q = bounds(b);
  for (size_t k = 0; k < 3; ++k)
    if (p[k + 3] < q[k] || q[k + 3] < p[k]) return false;
  return true;
}

bool SceneReference::nearBorder(int64_t x, int64_t y) const {
  return x < vp_[0] + kBorder || y < vp_[1] + kBorder || x >= int64_t(vp_[0]) + vp_[2] - kBorder ||
         y >= int64_t(vp_[1]) + vp_[3] - kBorder;
}

// Within a pixel and a half of an edge of the triangle.
bool SceneReference::nearEdge(const std::array<pc::kvx::testing::RefPoint, 3>& t, int64_t x, int64_t y) {
  for (size_t k = 0; k < 3; ++k) {
    const double ax = double(t[k].x), ay = double(t[k].y);
    const double dx = double(t[(k + 1) % 3].x) - ax, dy = double(t[(k + 1) % 3].y) - ay;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0 && std::abs(dx * (double(y) - ay) - dy * (double(x) - ax)) / len < 1.5) return true;
  }
  return false;
}

// The camera's right, up and look-at axes give x, y and depth; the viewport's centre is the screen
// point of the axis; x' = x / depth / (view window width) x w / 2, y' = -y / depth / (view window
// height) x h / 2, the window's inverses kept as floats as the camera keeps them.
SceneReference::Projected SceneReference::project(const OvVector& p) const {
  const double dx = p.x - pos_[0], dy = p.y - pos_[1], dz = p.z - pos_[2];
  const double cx = dx * right_[0] + dy * right_[1] + dz * right_[2];
  const double cy = dx * up_[0] + dy * up_[1] + dz * up_[2];
  const double depth = dx * at_[0] + dy * at_[1] + dz * at_[2];
  const double vx = double(float(1.0 / d_.viewWindowWidth)), vy = double(float(1.0 / d_.viewWindowHeight));
  const double w = vp_[2], h = vp_[3];
  Projected r;
  r.sx = vp_[0] + w / 2.0 + cx * vx / depth * (w / 2.0);
  r.sy = vp_[1] + h / 2.0 - cy * vy / depth * (h / 2.0);
  r.invZ = 1.0 / depth;
  r.x = int64_t(std::floor(r.sx));
  r.y = int64_t(std::floor(r.sy));
  auto near = [](double v) { return std::abs(v - std::round(v)) < kSnapMargin; };
  r.ambiguousX = near(r.sx);
  r.ambiguousY = near(r.sy);
  return r;
}

namespace {
// The highlight's strength at a cosine: none up to 0xB333 (0.7) in 16.16, then (i / 256)^16 for
// i = the cosine's top byte, formed from i x 256 by four 16.16 squarings that each drop the low bits,
// and 0xFF00 from 0xFF00 up.
double highlight(double cosine) {
  const double g = cosine * 65536.0;
  if (g <= double(0xB333)) return 0.0;
  if (g >= double(0xFF00)) return 0xFF00 / 65536.0;
  int64_t x = int64_t(g) >> 8 << 8;
  for (int k = 0; k < 4; ++k) x = (x * x) >> 16;
  return double(x) / 65536.0;
}
}  // namespace

// Light as a fraction of full: ambient plus the directional light's diffuse and specular terms.
double SceneReference::light(const Finish& f, double cosine) const {
  return f.ambient / 256.0 +
         d_.lightBrightness * ((f.diffuse / 256.0) * std::max(0.0, cosine) + (f.specular / 256.0) * highlight(cosine));
}

std::array<int, 2> SceneReference::levelsAt(const Finish& f, double cosine) const {
  if (f.specular == 0) return levels(light(f, cosine));
  const double a = light(f, cosine - kCosineMargin), b = light(f, cosine + kCosineMargin);
  return {levels(std::min(a, b))[0], levels(std::max(a, b))[1]};
}
// The shade levels the light can give: floor(31 x light), limited to 0..31 and 31 from 0xFF00 up, one

// either side when the light lies within the margin of a step.
std::array<int, 2> SceneReference::levels(double l) {
  auto level = [](double v) {
    return v >= 0xFF00 / 65536.0 ? 31 : std::clamp(int(std::floor(31.0 * v)), 0, 31);
  };
  return {level(l - kLightMargin), level(l + kLightMargin)};
}

// The five bits of each colour byte of a material colour as the device colour keeps it.
std::array<int, 3> SceneReference::colourIndex(const Finish& f) {
  std::array<int, 3> c{};
  for (size_t k = 0; k < 3; ++k) {
    const double v = f.colour[k];
    const int component = v >= 1.0 ? 0xFFFF : v > 0.0 ? int(v * 65536.0) : 0;
    c[k] = (component >> 8) >> 3;
  }
  return c;
}

void SceneReference::drawShape(const Shape& s, size_t shapeIndex, std::vector<Fragment>& fragments) {
  const std::array<int, 3> ci = colourIndex(s.finish);
  for (const auto& poly : s.polygons) {
    std::vector<Projected> v;
    for (int32_t i : poly) v.push_back(project(s.vertices[size_t(i - 1)]));
    // The device's facing test on the first three vertices; an edge-on polygon may go either way.
    const double cross =
        (v[1].sx - v[0].sx) * (v[1].sy - v[2].sy) - (v[1].sx - v[2].sx) * (v[1].sy - v[0].sy);
    const bool unsure = std::abs(cross) < 1e-3;
    if (cross <= 0 && !unsure) continue;
    const uint8_t opacity =
        uint8_t(s.finish.opacity >= 1.0 ? 255 : (int(s.finish.opacity * 65536.0) >> 8) & ~3);
    const unsigned stipple = opacity >= 192  ? 0
                             : opacity >= 96 ? 1
                             : opacity >= 48 ? 6
                             : opacity >= 16 ? 7
                                             : 15;
    if (stipple == 15) continue;
    // Vertex shades: the per-vertex normals, or the polygon's own normal for every vertex.
    std::vector<std::array<int, 2>> vertexLevels;
    const OvVector a = s.vertices[size_t(poly[0] - 1)], b = s.vertices[size_t(poly[1] - 1)],
                   c = s.vertices[size_t(poly[2] - 1)];
    const std::array<double, 3> e1{double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z},
        e2{double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double facetCos = (n[0] * toward_[0] + n[1] * toward_[1] + n[2] * toward_[2]) / nl;
    for (int32_t i : poly) {
      double cosine = facetCos;
      if (s.finish.vertexLit) {
        const OvVector& m = s.normals[size_t(i - 1)];
        cosine = m.x * toward_[0] + m.y * toward_[1] + m.z * toward_[2];
      }
      vertexLevels.push_back(levelsAt(s.finish, cosine));
    }
    // A fan from the first vertex, as the device sends it.
    for (size_t k = poly.size() - 2; k >= 1; --k) {
      const size_t t[3] = {0, k + 1, k};
      drawTriangle(v, vertexLevels, t, ci, s.finish.vertexLit, stipple, unsure, fragments, shapeIndex);
    }
  }
}

namespace {
template <class F>
void cover(const std::array<pc::kvx::testing::RefPoint, 3>& p, F&& f) {
  pc::kvx::testing::ref_triangle_cover(p[0], p[1], p[2], f);
}
}  // namespace

void SceneReference::drawTriangle(const std::vector<Projected>& v, const std::vector<std::array<int, 2>>& lv,
                  const size_t t[3], const std::array<int, 3>& ci, bool gouraud, unsigned stipple,
                  bool unsure, std::vector<Fragment>& fragments, size_t shape) {
  using pc::kvx::testing::RefPoint;
  const std::array<RefPoint, 3> snapped{RefPoint{v[t[0]].x, v[t[0]].y}, RefPoint{v[t[1]].x, v[t[1]].y},
                                        RefPoint{v[t[2]].x, v[t[2]].y}};
  // Pixels the triangle covers however its ambiguous vertices snap, and those only some snaps cover.
  std::vector<std::array<RefPoint, 3>> variants{snapped};
  for (size_t k = 0; k < 3; ++k) {
    const Projected& q = v[t[k]];
    for (int axis = 0; axis < 2; ++axis) {
      const bool ambiguous = axis == 0 ? q.ambiguousX : q.ambiguousY;
      if (!ambiguous) continue;
      const double exact = axis == 0 ? q.sx : q.sy;
      const int64_t other = std::llround(exact) == (axis == 0 ? q.x : q.y) ? (axis == 0 ? q.x : q.y) - 1
                                                                           : std::llround(exact);
      const size_t n = variants.size();
      for (size_t i = 0; i < n; ++i) {
        auto alt = variants[i];
        (axis == 0 ? alt[k].x : alt[k].y) = other;
        variants.push_back(alt);
      }
    }
  }
  std::vector<uint8_t> hits;
  int64_t x0 = w_, y0 = h_, x1 = -1, y1 = -1;
  for (const auto& p : variants)
    for (const auto& q : p)
      x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  // A triangle that leaves the viewport is clipped to it first: the new corners on the border snap on
  // their own, which turns the edges from them by a pixel either way.
  const bool clipped = x0 < vp_[0] || y0 < vp_[1] || x1 >= int64_t(vp_[0]) + vp_[2] || y1 >= int64_t(vp_[1]) + vp_[3];
  x0 = std::max<int64_t>(x0, vp_[0]), y0 = std::max<int64_t>(y0, vp_[1]);
  x1 = std::min<int64_t>(x1, int64_t(vp_[0]) + vp_[2] - 1), y1 = std::min<int64_t>(y1, int64_t(vp_[1]) + vp_[3] - 1);
  if (x1 < x0 || y1 < y0) return;
  const int64_t bw = x1 - x0 + 1;
  hits.assign(size_t(bw * (y1 - y0 + 1)), 0);
  for (const auto& p : variants)
    cover(p, [&](int64_t x, int64_t y) {
      if (x >= x0 && x <= x1 && y >= y0 && y <= y1) ++hits[size_t((y - y0) * bw + (x - x0))];
    });

  // Barycentric weights over the snapped triangle, as the card's steps interpolate.
  const double ax = double(snapped[0].x), ay = double(snapped[0].y);
  const double ux = double(snapped[1].x) - ax, uy = double(snapped[1].y) - ay;
  const double wx = double(snapped[2].x) - ax, wy = double(snapped[2].y) - ay;
  const double area = ux * wy - wx * uy;
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) {
      const uint8_t n = hits[size_t((y - y0) * bw + (x - x0))];
      if (n == 0) continue;
      const bool edge = n != variants.size() || unsure || (clipped && (nearBorder(x, y) || nearEdge(snapped, x, y)));
      if (stipple && pc::kvx::testing::ref_dither(unsigned(x & 7), unsigned(y & 7)) >=
                         pc::kvx::testing::ref_stipple_keep(stipple))
        continue;
      double b1 = 0, b2 = 0;
      if (area != 0) {
        const double px = double(x) - ax, py = double(y) - ay;
        b1 = (px * wy - wx * py) / area;
        b2 = (ux * py - px * uy) / area;
      }
      const double b0 = 1 - b1 - b2;
      const double w3[3] = {b0, b1, b2};
      Expect e;
      e.free = edge;
      for (size_t c = 0; c < 3; ++c) {
        double lo = 1e9, hi = -1e9;
        if (!gouraud) {
          for (int l : lv[t[0]]) lo = std::min(lo, value(l, ci[c])), hi = std::max(hi, value(l, ci[c]));
          e.lo[c] = uint8_t(int(std::floor(lo)) >> 3);
          e.hi[c] = uint8_t(int(std::floor(hi)) >> 3);
        } else {
          double vlo = 0, vhi = 0;
          for (size_t k = 0; k < 3; ++k) {
            const double wk = std::clamp(w3[k], 0.0, 1.0);
            vlo += wk * value(lv[t[k]][0], ci[c]);
            vhi += wk * value(lv[t[k]][1], ci[c]);
          }
          e.lo[c] = uint8_t(std::max(0, (int(std::floor(std::clamp(vlo, 0.0, 255.0))) >> 3) - 1));
          e.hi[c] = uint8_t(std::min(31, (int(std::floor(std::clamp(vhi, 0.0, 255.0))) >> 3) + 1));
        }
      }
      const double invZ = b0 * v[t[0]].invZ + b1 * v[t[1]].invZ + b2 * v[t[2]].invZ;
      fragments.push_back({int(x), int(y), invZ, e, shape});
    }
}

// Every pixel shows the nearest shape that covers it: the scene's tree draws separated shapes far
// ones first, and the shapes it cannot separate with the depth buffer. Those share one depth range,
// depth = A / z + B with A = 32639 / (1/near - 1/far), so two of their surfaces closer than the
// margin in depth units may show either. Front faces of one convex shape meet only at their edges,
// but vertices snapped to whole pixels can fold a thin triangle at the outline over its neighbour:
// where two polygons of a shape cover a pixel, either may have been drawn last.
void SceneReference::resolve(const std::vector<Fragment>& frags, const std::vector<bool>& grouped) {
  double nearZ = 1e30, farZ = 0;
  for (size_t s = 0; s < shapes_.size(); ++s)
    if (grouped[s])
      for (const OvVector& v : shapes_[s].vertices)
        nearZ = std::min(nearZ, cameraDepth(v)), farZ = std::max(farZ, cameraDepth(v));
  const double unitsPerInvZ = farZ > nearZ ? 32639.0 / (1.0 / nearZ - 1.0 / farZ) : 0.0;
  std::vector<std::vector<Fragment>> at(pixels_.size());
  for (const Fragment& f : frags) {
    auto& here = at[index(f.x, f.y)];
    auto same =
        std::find_if(here.begin(), here.end(), [&](const Fragment& g) { return g.shape == f.shape; });
    if (same == here.end()) {
      here.push_back(f);
    } else {
      same->colour = same->colour.joined(f.colour);
      same->invZ = std::max(same->invZ, f.invZ);
    }
  }
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i].empty()) continue;
    const Fragment* nearest = &at[i].front();
    for (const Fragment& f : at[i])
      if (f.invZ > nearest->invZ) nearest = &f;
    Expect e = nearest->colour;
    for (const Fragment& f : at[i])
      if (&f != nearest && grouped[f.shape] && grouped[nearest->shape] &&
          (nearest->invZ - f.invZ) * unitsPerInvZ < kDepthMargin)
        e = e.joined(f.colour);
    // A pixel only some snaps cover may also keep what lies under it.
    pixels_[i] = nearest->colour.free ? pixels_[i].joined(e) : e;
  }
}

// The reference as a picture, for a person to set beside the frame it was compared with.
pc::Frame referencePicture(const SceneReference& ref) {
  pc::Frame f;
  f.width = ref.width();
  f.height = ref.height();
  f.rgb.resize(size_t(f.width) * size_t(f.height) * 3);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint32_t rgb = ref.picture(x, y);
      uint8_t* p = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
      p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb);
    }
  return f;
}

}  // namespace ov_scene::testing
