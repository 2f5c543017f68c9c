// The flight game's models and terrain. Ships are bodies round an axis (rings of cross-sections closed by a
// point at each end), so every face sees the origin from its inner side and its normal points outward.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "tools/datagen/rng.h"
#include "tools/datagen/zeph.h"

namespace datagen::zeph {

namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& a) {
  const double l = std::sqrt(dot(a, a));
  if (l == 0) throw std::logic_error("zeph: a degenerate triangle");
  return scale(a, 1.0 / l);
}

// A coordinate as the file keeps it: rounded to 2^-16, then a float. Normals and plane distances are
// made from these with + - * / and sqrt only, which every host rounds alike. The float is made from the
// whole number of steps: with the three coordinates of a point vectorised, an optimised build made other
// floats from the same doubles than an unoptimised one, and so other files. Scaling the rounded number of
// steps by a power of two gives the float the double would round to; a zero keeps its sign.
float quantised(double v) {
  const double steps = std::nearbyint(v * 65536.0);
  return steps == 0 ? float(steps) : float(int64_t(steps)) * (1.0f / 65536.0f);
}
Vec3 quantised(const Vec3& v) { return {quantised(v[0]), quantised(v[1]), quantised(v[2])}; }

struct Mesh {
  std::vector<Vec3> vertices;
  std::vector<std::array<int, 3>> triangles;
  std::vector<int> material;  // per triangle
  std::vector<Rgb> materials;
  bool smooth = false;
};

// A ring of a body: its place along the axis and its half-widths across it (the second on the positive and
// the negative side).
struct Ring {
  double at, across, up, down;
};

// A body round axis `axis` (1 y, 2 z) from tip `from` through the rings to tip `to`, `sides` corners a ring.
Mesh body(int axis, double from, std::initializer_list<Ring> rings, double to, int sides) {
  const int u = 0, w = axis == 2 ? 1 : 2;
  Mesh m;
  auto point = [&](double along, double a, double b) {
    Vec3 p{};
    p[size_t(axis)] = along;
    p[size_t(u)] = a;
    p[size_t(w)] = b;
    return quantised(p);
  };
  m.vertices.push_back(point(from, 0, 0));
  for (const Ring& r : rings)
    for (int j = 0; j < sides; ++j) {
      const double phi = 2 * kPi * j / sides, s = std::sin(phi);
      m.vertices.push_back(point(r.at, r.across * std::cos(phi), (s >= 0 ? r.up : r.down) * s));
    }
  m.vertices.push_back(point(to, 0, 0));
  const int n_rings = int(rings.size()), last = int(m.vertices.size()) - 1;
  auto ring = [&](int i, int j) { return 1 + i * sides + (j % sides); };
  for (int j = 0; j < sides; ++j) m.triangles.push_back({0, ring(0, j), ring(0, j + 1)});
  for (int i = 0; i + 1 < n_rings; ++i)
    for (int j = 0; j < sides; ++j) {
      m.triangles.push_back({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
      m.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
    }
  for (int j = 0; j < sides; ++j) m.triangles.push_back({last, ring(n_rings - 1, j + 1), ring(n_rings - 1, j)});
  // Each triangle wound so that its normal points away from the origin.
  for (auto& t : m.triangles) {
    const Vec3 &a = m.vertices[size_t(t[0])], &b = m.vertices[size_t(t[1])], &c = m.vertices[size_t(t[2])];
    const Vec3 n = cross(sub(b, a), sub(c, a));
    const Vec3 centre = scale(add(add(a, b), c), 1.0 / 3);
    if (dot(n, centre) < 0) std::swap(t[1], t[2]);
  }
  return m;
}

Vec3 face_normal(const Mesh& m, size_t t) {
  const auto& tri = m.triangles[t];
  const Vec3 &a = m.vertices[size_t(tri[0])], &b = m.vertices[size_t(tri[1])], &c = m.vertices[size_t(tri[2])];
  return unit(cross(sub(b, a), sub(c, a)));
}
Vec3 centroid(const Mesh& m, size_t t) {
  const auto& tri = m.triangles[t];
  return scale(add(add(m.vertices[size_t(tri[0])], m.vertices[size_t(tri[1])]), m.vertices[size_t(tri[2])]), 1.0 / 3);
}

// The intact ship or shot, with its materials.
Mesh intact(std::string_view set) {
  Mesh m;
  if (set == "ying") {
    // A delta: narrow at the nose, the wings widest at the tail, a pod under the middle.
    m = body(2, 280, {{200, 40, 30, 35}, {90, 110, 55, 80}, {-40, 180, 60, 100}, {-170, 230, 50, 70},
                      {-240, 240, 30, 30}},
             -280, 8);
    m.materials = {{70, 110, 160}, {90, 230, 240}};
    for (size_t t = 0; t < m.triangles.size(); ++t) {
      const Vec3 n = face_normal(m, t), c = centroid(m, t);
      m.material.push_back(n[1] > 0.4 && c[2] > 40 && std::abs(c[0]) < 80 ? 1 : 0);
    }
  } else if (set == "yang") {
    // A saucer round the y axis; the turret swells its front.
    m = body(1, 80, {{45, 150, 190, 150}, {0, 280, 280, 280}, {-40, 190, 190, 190}}, -80, 16);
    m.smooth = true;
    m.materials = {{110, 120, 50}, {140, 140, 140}};
    for (size_t t = 0; t < m.triangles.size(); ++t) m.material.push_back(centroid(m, t)[1] > 30 ? 1 : 0);
  } else if (set == "yung") {
    // A bomber: a long body with broad wings at the middle.
    m = body(2, 310, {{240, 60, 45, 50}, {120, 120, 70, 80}, {0, 260, 60, 60}, {-130, 200, 60, 70}, {-240, 90, 50, 50}},
             -300, 8);
    m.smooth = true;
    m.materials = {{120, 20, 20}, {20, 20, 20}};
    for (size_t t = 0; t < m.triangles.size(); ++t) m.material.push_back(face_normal(m, t)[1] < -0.5 ? 1 : 0);
  } else if (set == "shot") {
    m = body(2, 60, {{0, 10, 10, 10}}, -60, 4);
    m.materials = {{255, 255, 255}};
    m.material.assign(m.triangles.size(), 0);
  } else {
    throw std::invalid_argument("zeph: no model set " + std::string(set));
  }
  return m;
}

std::array<float, 4> with_w(const Vec3& v, float w) { return {float(v[0]), float(v[1]), float(v[2]), w}; }

// A polygon's plane distance from its stored face normal and first vertex.
float plane_d(const std::array<float, 4>& n, const Vec3& p) { return float(-(n[0] * p[0] + n[1] * p[1] + n[2] * p[2])); }

Model intact_model(std::string_view set) {
  const Mesh mesh = intact(set);
  const Vec3 half = half_extents(set);
  Model out;
  for (const Vec3& v : mesh.vertices) {
    for (size_t a = 0; a < 3; ++a)
      if (std::abs(v[a]) > half[a]) throw std::logic_error("zeph: " + std::string(set) + " leaves its box");
    out.vertices.push_back(with_w(v, 1.0f));
  }
  const size_t p = mesh.triangles.size();
  for (size_t t = 0; t < p; ++t) out.normals.push_back(with_w(face_normal(mesh, t), 0.0f));
  if (mesh.smooth) {
    std::vector<Vec3> sum(mesh.vertices.size(), Vec3{});
    for (size_t t = 0; t < p; ++t)
      for (int v : mesh.triangles[t]) sum[size_t(v)] = add(sum[size_t(v)], face_normal(mesh, t));
    for (const Vec3& s : sum) out.normals.push_back(with_w(unit(s), 0.0f));
  }
  for (size_t t = 0; t < p; ++t) {
    const auto& tri = mesh.triangles[t];
    Model::Polygon poly{tri, int(t), {int(t), int(t), int(t)}, 0.0f, mesh.material[t]};
    if (mesh.smooth)
      for (size_t c = 0; c < 3; ++c) poly.corner_normal[c] = int(p) + tri[c];
    poly.d = plane_d(out.normals[t], mesh.vertices[size_t(tri[0])]);
    out.polygons.push_back(poly);
  }
  for (size_t a = 0; a < 3; ++a) out.max[a] = float(half[a]), out.min[a] = -float(half[a]);
  out.materials = mesh.materials;
  return out;
}

// Frame k of an explosion: each triangle on its own, moved out along its normal by `step` * k, shrunk
// about its centroid by 1 - k/40 and turned 12k degrees about its first edge.
Model explosion(std::string_view set, int k) {
  const Mesh mesh = intact(set);
  const double step = set == "shot" ? 4 : 18, shrink = 1.0 - k / 40.0, angle = 12.0 * k * kPi / 180.0;
  Model out;
  std::array<double, 3> reach{};
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    const Vec3 n = face_normal(mesh, t), c = centroid(mesh, t), move = scale(n, step * k);
    std::array<Vec3, 3> p;
    for (size_t i = 0; i < 3; ++i)
      p[i] = add(add(c, scale(sub(mesh.vertices[size_t(mesh.triangles[t][i])], c), shrink)), move);
    // Rodrigues' turn of the third corner about the edge from the first to the second.
    const Vec3 axis = unit(sub(p[1], p[0])), r = sub(p[2], p[0]);
    const double cs = std::cos(angle), sn = std::sin(angle);
    const Vec3 turned = add(add(scale(r, cs), scale(cross(axis, r), sn)), scale(axis, dot(axis, r) * (1 - cs)));
    p[2] = add(p[0], turned);
    for (Vec3& v : p) {
      v = quantised(v);
      for (size_t a = 0; a < 3; ++a) reach[a] = std::max(reach[a], std::abs(v[a]));
      out.vertices.push_back(with_w(v, 1.0f));
    }
    const Vec3 fn = unit(cross(sub(p[1], p[0]), sub(p[2], p[0])));
    out.normals.push_back(with_w(fn, 0.0f));
    const int i = int(t);
    out.polygons.push_back({{3 * i, 3 * i + 1, 3 * i + 2}, i, {i, i, i}, plane_d(out.normals.back(), p[0]), 0});
  }
  for (size_t a = 0; a < 3; ++a) out.max[a] = float(reach[a]), out.min[a] = -float(reach[a]);
  if (set == "shot") {
    out.materials = {{255, 255, 255}};
  } else {
    out.materials = {mix({255, 140, 0}, {110, 16, 0}, (k - 1) / 30.0)};
  }
  return out;
}

void line(std::string& s, const char* format, auto... values) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, values...);
  s += buf;
}

}  // namespace

Vec3 half_extents(std::string_view set) {
  if (set == "ying") return {240, 100, 280};
  if (set == "yang") return {280, 80, 280};
  if (set == "yung") return {260, 80, 310};
  if (set == "shot") return {10, 10, 60};
  throw std::invalid_argument("zeph: no model set " + std::string(set));
}

std::vector<Vec3> gun_points(std::string_view set) {
  if (set == "ying")
    return {{230, 0, 0}, {-230, 0, 0}, {0, -100, 200}, {150, 0, 200}, {-150, 0, 200}, {0, -75, 200}, {150, 0, 0},
            {-150, 0, 0}};
  if (set == "yang") return {{0, 0, 270}};
  if (set == "yung") return {{200, 0, 270}, {-200, 0, 270}};
  return {};
}

Model model(std::string_view set, int frame) {
  if (frame < 0 || frame >= kFrames) throw std::invalid_argument("zeph: no frame " + std::to_string(frame));
  return frame == 0 ? intact_model(set) : explosion(set, frame);
}

std::string model_text(const Model& m) {
  std::string s = "# made by datagen\n";
  line(s, "Object Stats: VertexCount:%d NormalCount:%d PolygonCount:%d MaterialCount:%d\n", int(m.vertices.size()),
       int(m.normals.size()), int(m.polygons.size()), int(m.materials.size()));
  s += "; vertices: x y z w\n";
  for (const auto& v : m.vertices) line(s, "%.9g %.9g %.9g %.9g\n", v[0], v[1], v[2], v[3]);
  s += "; normals\n";
  for (const auto& n : m.normals) line(s, "%.9g %.9g %.9g %.9g\n", n[0], n[1], n[2], n[3]);
  for (size_t i = 0; i < m.polygons.size(); ++i) {
    const Model::Polygon& p = m.polygons[i];
    line(s, "# polygon %d\n", int(i));
    line(s, "%d %d %d\n", p.vertex[0], p.vertex[1], p.vertex[2]);
    line(s, "%d %d %d %d\n", p.face_normal, p.corner_normal[0], p.corner_normal[1], p.corner_normal[2]);
    line(s, "%.9g\n%d\n", double(p.d), p.material);
  }
  line(s, "Min Bounds X: %.9g Y: %.9g Z: %.9g\n", double(m.min[0]), double(m.min[1]), double(m.min[2]));
  line(s, "Max Bounds X: %.9g Y: %.9g Z: %.9g\n", double(m.max[0]), double(m.max[1]), double(m.max[2]));
  s += "; materials: red green blue\n";
  for (const Rgb& c : m.materials) line(s, "%d %d %d\n", int(c.r), int(c.g), int(c.b));
  return s;
}

TerrainGrid terrain() {
  TerrainGrid g{};
  const Rgb low{60, 140, 50}, middle{130, 100, 60}, high{150, 150, 150};
  for (int z = 0; z < 32; ++z)
    for (int x = 0; x < 32; ++x) {
      const double a = 2 * kPi * x / 32, b = 2 * kPi * z / 32;
      // Whole periods over the grid, so the world wraps without a seam; 275 +- 270.
      const double h = 275 + 150 * std::sin(a) * std::cos(2 * b) + 80 * std::sin(3 * (a + b) + 1) +
                       40 * std::cos(2 * a - b);
      TerrainCell& c = g[size_t(z)][size_t(x)];
      c.height = int(std::lround(q16(h)));
      const double t = c.height / 550.0;
      c.colour = t < 0.5 ? mix(low, middle, t * 2) : mix(middle, high, t * 2 - 1);
      if ((x + z) % 2) c.colour = mix(c.colour, {0, 0, 0}, 0.08);
    }
  return g;
}

Vec3 terrain_normal(const TerrainGrid& g, int z, int x, int which) {
  auto at = [&](int zz, int xx) {
    return Vec3{xx * 1000.0, double(g[size_t(zz & 31)][size_t(xx & 31)].height), zz * 1000.0};
  };
  const Vec3 here = at(z, x);
  if (which == 1) return unit(cross(sub(at(z + 1, x), here), sub(at(z, x + 1), here)));
  return unit(cross(sub(here, at(z - 1, x)), sub(here, at(z, x - 1))));
}

std::string terrain_text(const TerrainGrid& g) {
  std::string s = "# made by datagen: rows z = 0..31 of cells x = 0..31\n";
  s += "Surface Desc: Width:32 Depth:32 Scale:1000\n";
  for (int z = 0; z < 32; ++z) {
    line(s, "; row %d\n", z);
    for (int x = 0; x < 32; ++x) {
      const TerrainCell& c = g[size_t(z)][size_t(x)];
      line(s, "%5d %3d %3d %3d\n", c.height, int(c.colour.r), int(c.colour.g), int(c.colour.b));
      for (int which : {1, 2}) {
        const Vec3 n = terrain_normal(g, z, x, which);
        line(s, "%.9g %.9g %.9g 0\n", double(float(n[0])), double(float(n[1])), double(float(n[2])));
      }
    }
  }
  return s;
}

}  // namespace datagen::zeph
