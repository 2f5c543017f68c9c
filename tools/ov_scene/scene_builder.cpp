// The generated test scene: its description as plain data, and its construction with the scene
// library's modelling, material, light, camera and image calls.
#include "tools/ov_scene/scene_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "platform/dos/dos.h"

namespace ov_scene {

namespace {

// OvVector arithmetic for the winding test below: dot products are summed in double, and cross
// computes each component in double before rounding it once to float.
OvVector operator-(OvVector a, OvVector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
OvVector operator+(OvVector a, OvVector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(OvVector a, OvVector b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
OvVector cross(OvVector a, OvVector b) {
  return {float(double(a.y) * b.z - double(a.z) * b.y), float(double(a.z) * b.x - double(a.x) * b.z),
          float(double(a.x) * b.y - double(a.y) * b.x)};
}

// Turns every polygon so that it winds counter-clockwise seen from outside the convex shape around
// `centre`: the side the library draws.
void faceOutward(Shape& s, OvVector centre) {
  // Polygon indices are 1-based, hence the -1. The face normal comes from the first three
  // vertices. The test compares it with the direction from `centre` to the polygon's centroid.
  // This holds only for convex shapes and polygons of at least three vertices. Example: a=(0,0,1),
  // c=(1,0,1), b=(0,1,1) around the origin gives cross(b-a, c-a)=(0,0,-1) against (0,0,1), so the
  // order is reversed to a, c, b.
  for (auto& p : s.polygons) {
    const OvVector a = s.vertices[size_t(p[0] - 1)], b = s.vertices[size_t(p[1] - 1)],
                   c = s.vertices[size_t(p[2] - 1)];
    OvVector mid{0, 0, 0};
    for (int32_t i : p) mid = mid + s.vertices[size_t(i - 1)];
    const float n = float(p.size());
    mid = {mid.x / n, mid.y / n, mid.z / n};
    // Reversing every vertex after the first flips the winding while keeping p[0] as the first
    // vertex.
    if (dot(cross(b - a, c - a), mid - centre) < 0) std::reverse(p.begin() + 1, p.end());
  }
}

// A sphere of triangles: `stacks` bands from pole to pole, `slices` around, normals radial.
Shape sphere(OvVector centre, double radius, int slices, int stacks) {
  Shape s;
  // theta is measured from +y (cos theta becomes y) and phi runs around the y axis. The point is
  // centre plus radius times the unit normal. The returned index is 1-based: the vertex count just
  // after the push.
  auto add = [&](double theta, double phi) {
    const OvVector n{float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                     float(std::sin(theta) * std::sin(phi))};
    s.vertices.push_back(
        {float(centre.x + radius * n.x), float(centre.y + radius * n.y), float(centre.z + radius * n.z)});
    s.normals.push_back(n);
    return int32_t(s.vertices.size());
  };
  const int32_t top = add(0, 0);
  std::vector<std::vector<int32_t>> rings;
  // There are stacks - 1 rings, so stacks must be at least 2 for rings.front() to exist. Odd rings
  // are turned a quarter of a slice: with 18 slices that is 5 degrees.
  for (int k = 1; k < stacks; ++k) {
    std::vector<int32_t> ring;
    for (int j = 0; j < slices; ++j)
      ring.push_back(
          add(std::numbers::pi * k / stacks, 2 * std::numbers::pi * (j + 0.25 * (k & 1)) / slices));
    rings.push_back(ring);
  }
  const int32_t bottom = add(std::numbers::pi, 0);
  // Each slice adds one triangle at each pole plus two per band between rings, with j1 wrapping
  // the seam back to 0. For 18 slices and 11 stacks: 18 * (2 + 2 * 9) = 360 triangles on 2 + 18 *
  // 10 = 182 vertices.
  for (int j = 0; j < slices; ++j) {
    const int j1 = (j + 1) % slices;
    s.polygons.push_back({top, rings.front()[size_t(j)], rings.front()[size_t(j1)]});
    s.polygons.push_back({bottom, rings.back()[size_t(j)], rings.back()[size_t(j1)]});
    for (size_t k = 0; k + 1 < rings.size(); ++k) {
      s.polygons.push_back({rings[k][size_t(j)], rings[k + 1][size_t(j)], rings[k + 1][size_t(j1)]});
      s.polygons.push_back({rings[k][size_t(j)], rings[k + 1][size_t(j1)], rings[k][size_t(j1)]});
    }
  }
  // The pole fans and bands are listed in one order whichever side they lie on; this pass fixes
  // each triangle's winding.
  faceOutward(s, centre);
  return s;
}

// A cube of half-size h turned by `yaw` about y and `pitch` about x, each face cut into n by n quads.
Shape box(OvVector centre, double h, double yaw, double pitch, int n) {
  Shape s;
  // Turns the local point by yaw about y, then the result by pitch about x, then moves it to
  // `centre`.
  auto place = [&](double x, double y, double z) {
    const double x1 = x * std::cos(yaw) + z * std::sin(yaw), z1 = -x * std::sin(yaw) + z * std::cos(yaw);
    const double y2 = y * std::cos(pitch) - z1 * std::sin(pitch),
                 z2 = y * std::sin(pitch) + z1 * std::cos(pitch);
    return OvVector{float(centre.x + x1), float(centre.y + y2), float(centre.z + z2)};
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int sign : {-1, 1}) {
      // The index map is rebuilt for each face. Grid points are therefore shared within a face but
      // duplicated along the cube's edges: with n = 3, that is 16 vertices per face, 96 in all,
      // for 54 quads.
      std::map<std::pair<int, int>, int32_t> index;
      auto vertex = [&](int u, int v) {
        // try_emplace inserts a 0 placeholder only for a new (u, v). `fresh` says the vertex must
        // be placed and numbered.
        auto [it, fresh] = index.try_emplace({u, v}, 0);
        if (fresh) {
          double c[3];
          c[axis] = sign * h;
          // u runs from 0 to n, giving -h to +h: with h = 1 and n = 3, u = 1 lands at -1/3.
          c[(axis + 1) % 3] = h * (2.0 * u / n - 1.0);
          c[(axis + 2) % 3] = h * (2.0 * v / n - 1.0);
          s.vertices.push_back(place(c[0], c[1], c[2]));
          it->second = int32_t(s.vertices.size());
        }
        return it->second;
      };
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v)
          s.polygons.push_back({vertex(u, v), vertex(u + 1, v), vertex(u + 1, v + 1), vertex(u, v + 1)});
    }
  // The quads are listed in one (u, v) order on both faces of an axis, so this pass fixes their
  // winding.
  faceOutward(s, centre);
  return s;
}

}  // namespace

SceneDescription describeScene() {
  SceneDescription d;
  constexpr int kColumns = 6, kRows = 4;
  // Colour components well inside their 5-bit steps, so no rounding of the material colour moves them.
  static constexpr std::array<std::array<double, 3>, 6> kColours = {{{1.0, 0.3, 0.3},
                                                                     {0.3, 0.8, 0.3},
                                                                     {0.3, 0.55, 1.0},
                                                                     {1.0, 0.8, 0.3},
                                                                     {0.8, 0.3, 1.0},
                                                                     {0.55, 1.0, 1.0}}};
  // Translucency by cell: solid, then the three stipple classes (50, 75 and 88 percent).
  static constexpr std::array<double, 4> kOpacities = {1.0, 0.6, 0.3, 0.12};
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      // Cells run 0 to 23 row by row. Centres step 3 apart in x, from -7.5 to 7.5, and 3.2 apart
      // in y, from 4.8 to -4.8, all at z = -12.
      const int cell = r * kColumns + c;
      const OvVector centre{float(-7.5 + 3.0 * c), float(4.8 - 3.2 * r), -12.0f};
      Finish finish;
      finish.colour = kColours[size_t(cell % 6)];
      // Cells 3, 8, 13, 18 and 23 have cell % 5 == 3. (cell / 5) % 3 picks the entries 0.6, 0.3,
      // 0.12, 0.6 and 0.3 for them; cell 8's 0.3 is then replaced by 1.0 below.
      finish.opacity = (cell % 5 == 3) ? kOpacities[size_t(1 + (cell / 5) % 3)] : 1.0;
      // Ambient steps through 48, 56, 64 and 72, and diffuse through 192, 184, 176 and 168, so the
      // two always sum to 240 of 256.
      finish.ambient = 48 + 8 * (cell % 4);
      finish.diffuse = 256 - finish.ambient - 16;
      // Spheres and boxes alternate like a checkerboard. Counting 12 spheres of 360, 11 boxes of
      // 54 and the group's 54 + 288 gives 5256 polygons.
      const bool round = (r + c) % 2 == 0;
      finish.vertexLit = round;
      // Cell 8 (row 1, column 2) falls on a box square. Here the box is kept facet-lit and the
      // sphere is made vertex-lit. The sphere's colour comes from entry (8 + 3) % 6 = 5 instead of
      // the cube's entry 2.
      if (cell == 8) {
        // The group: a solid box and a sphere passing through it; neither can be drawn before the other.
        Shape cube = box({centre.x - 0.35f, centre.y, centre.z}, 0.8, 0.5, 0.3, 3);
        finish.opacity = 1.0;
        cube.finish = finish;
        cube.finish.vertexLit = false;
        d.shapes.push_back(cube);
        Shape ball = sphere({centre.x + 0.45f, centre.y + 0.2f, centre.z + 0.3f}, 0.85, 16, 10);
        ball.finish = finish;
        ball.finish.colour = kColours[size_t((cell + 3) % 6)];
        ball.finish.vertexLit = true;
        d.shapes.push_back(ball);
        continue;
      }
      Shape s = round ? sphere(centre, 1.2, 18, 11) : box(centre, 1.0, 0.4 + 0.25 * c, 0.35 + 0.2 * r, 3);
      s.finish = finish;
      d.shapes.push_back(s);
    }
  // Red ramps with x and green with y: the divisors take x = 639 and y = 399 to 255, and x = 320
  // gives 127. Blue alternates between 200 and 56 in 32-pixel squares: x = 40, y = 10 gives (1 +
  // 0) & 1 = 1, so 200.
  d.backdrop = image_writer::colourImage(d.width, d.height, [](int32_t x, int32_t y) {
    const bool check = ((x >> 5) + (y >> 5)) & 1;
    return image_writer::Rgb{uint8_t(x * 255 / 639), uint8_t(y * 255 / 399), uint8_t(check ? 200 : 56)};
  });
  return d;
}

BuiltScene buildScene(const SceneDescription& d, const char* backdropPath) {
  // Each early return hands back `out` with its scene still null; the scene, camera and backdrop
  // are stored only at the end.
  BuiltScene out;
  OvScene* scene = OvCreateScene();
  OvCamera* camera = OvCreateCamera(d.width, d.height, nullptr);
  if (!scene || !camera) return out;
  OvSetCameraViewport(camera, 0, 0, d.width, d.height);
  OvSetCameraViewwindow(camera, 1.0, d.viewWindowHeight);
  OvSetCameraBackColor(camera, 0.0, 0.0, 0.25);

  // The backdrop reaches the library as a BMP file on the DOS drive, read back through
  // OvReadRaster.
  const std::vector<uint8_t> bmp = image_writer::writeBmp(d.backdrop);
  dos::FILE* f = dos::fopen(backdropPath, "wb");
  if (!f) return out;
  // Counts as written only if every byte went out. The file is closed before the library opens it.
  const bool written = dos::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
  dos::fclose(f);
  OvRaster* backdrop = written ? OvReadRaster(backdropPath, 0) : nullptr;
  if (!backdrop) return out;
  OvSetCameraBackdrop(camera, backdrop);
  OvSetCameraBackdropViewport(camera, 0, 0, d.width, d.height);

  OvLight* light =
      OvCreateLight(1, d.lightDirection[0], d.lightDirection[1], d.lightDirection[2], d.lightBrightness);
  if (!light || !OvAddLightToScene(scene, light)) return out;

  for (const Shape& s : d.shapes) {
    // The clump is sized from the shape's vertex and polygon counts before any are added.
    OvClump* clump = OvCreateClump(int32_t(s.vertices.size()), int32_t(s.polygons.size()));
    if (!clump) return out;
    // The material is pushed and fully set before the polygons are added, and popped only after
    // them.
    OvMaterial* m = OvPushMaterial();
    if (!m) return out;
    OvSetMaterialColor(m, s.finish.colour[0], s.finish.colour[1], s.finish.colour[2]);
    // Surface factors are the 256ths as fractions: ambient 48 gives 0.1875 and diffuse 192 gives
    // 0.75. Specular is 0.
    OvSetMaterialSurface(m, s.finish.ambient / 256.0, s.finish.diffuse / 256.0, 0.0);
    OvSetMaterialGeometrySampling(m, OvSolid);
    OvSetMaterialLightSampling(m, s.finish.vertexLit ? OvVertexLit : OvFacet);
    OvSetMaterialOpacity(m, s.finish.opacity);
    for (const OvVector& v : s.vertices) OvAddClumpVertex(clump, v.x, v.y, v.z);
    for (const auto& p : s.polygons) OvAddPolygonToClump(clump, int32_t(p.size()), p.data());
    OvPopMaterial();
    // Normals are set after the polygons, using the same 1-based indices. Boxes carry no normals,
    // so for them this loop does nothing.
    for (size_t i = 0; i < s.normals.size(); ++i) OvSetVertexNormal(clump, int32_t(i + 1), &s.normals[i]);
    if (!OvAddClumpToScene(scene, clump)) return out;
    // A clump is recorded only once the scene has accepted it.
    out.clumps.push_back(clump);
  }
  out.scene = scene;
  out.camera = camera;
  out.backdrop = backdrop;
  return out;
}

}  // namespace ov_scene
