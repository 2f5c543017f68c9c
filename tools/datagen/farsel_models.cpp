/*
 * Turns each model file name into a clump. stem_of strips ".ovx" and makers() maps the stem to a
 * function that fills a Model, using the box, prism, ball, pyramid and tank helpers. Model gathers
 * vertices, numbered from 1 as they are made, and faces that face() winds outward from a given
 * interior point. emit then replays both lists through the Ov modelling calls inside one model and
 * clump bracket. write_all walks model_files(), writes each clump with the model-script writer and
 * destroys it, throwing WriteError when building or writing fails.
 */
#include "tools/datagen/farsel_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>

#include "orvane/geometry.h"
#include "orvane/model.h"
#include "platform/dos/dos.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/farsel_levels.h"
#include "tools/datagen/rng.h"

namespace datagen::farsel_models {

// Each stem here needs an entry of the same name in makers(), or build returns null for its file
// and write_all throws.
const std::vector<std::string> kTemplates = {"pyramid", "column", "wall", "cubesln", "enemtank",
                                             "suprtank", "plyrtank", "base", "flag", "ice",
                                             "goo", "turret", "big_box", "shot", "fuel"};

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Colour {
  double r, g, b;
};
struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A point turned by `yaw` degrees about the vertical axis, then by `pitch` about the x axis.
Vec turn(Vec p, double yaw, double pitch) {
  // Degrees to radians. The yaw turns x toward -z about the y axis, then the pitch turns y toward
  // z about the x axis.
  const double y = yaw * kPi / 180.0, q = pitch * kPi / 180.0;
  const Vec a{p.x * std::cos(y) + p.z * std::sin(y), p.y, -p.x * std::sin(y) + p.z * std::cos(y)};
  return {a.x, a.y * std::cos(q) - a.z * std::sin(q), a.y * std::sin(q) + a.z * std::cos(q)};
}

// One model: explicit vertices in world units and convex faces, each face wound so that its normal points
// away from the inside of the part it belongs to. Vertex numbers start at 1 in the order they are made.
class Model {
 public:
  // Returns the new size, so the first vertex is 1, matching the 1-based numbers faces and emit
  // use.
  int vertex(Vec p) {
    points_.push_back(p);
    return int(points_.size());
  }
  // The normal comes from the first three vertices, so they must not be collinear. If it points
  // back toward `inside` the order is reversed. Example: a face centred at (0,0,1) with normal
  // (0,0,-1) and inside at the origin gives a dot product of -1, so it is flipped.
  void face(std::vector<int> idx, Vec inside, Colour c, bool round = false) {
    const Vec a = points_[size_t(idx[0] - 1)], b = points_[size_t(idx[1] - 1)], d = points_[size_t(idx[2] - 1)];
    Vec centre{0, 0, 0};
    for (int i : idx) centre = {centre.x + points_[size_t(i - 1)].x, centre.y + points_[size_t(i - 1)].y,
                                centre.z + points_[size_t(i - 1)].z};
    const double n = double(idx.size());
    centre = {centre.x / n, centre.y / n, centre.z / n};
    if (dot(cross(b - a, d - a), centre - inside) < 0) std::reverse(idx.begin(), idx.end());
    faces_.push_back({std::move(idx), c, round});
  }

  // A box w (x) by h (y) by l (z) standing on (cx, y0, cz), turned by yaw and then pitched about its centre.
  void box(Vec base, double w, double h, double l, Colour c, double yaw = 0, double pitch = 0) {
    // The box is centred half its height above the base point, and turn and pitch act about that
    // point.
    const Vec centre{base.x, base.y + h / 2, base.z};
    int v[8];
    for (int i = 0; i < 8; ++i) {
      // Bits 0, 1 and 2 of i pick the sign of the x, y and z half-extents; for example i = 5 is
      // +x, -y, +z.
      const Vec p = turn({(i & 1 ? 0.5 : -0.5) * w, (i & 2 ? 0.5 : -0.5) * h, (i & 4 ? 0.5 : -0.5) * l}, yaw, pitch);
      v[i] = vertex({centre.x + p.x, centre.y + p.y, centre.z + p.z});
    }
    // Each quadruple differs in one bit round its cycle, tracing one side's edge; face() fixes the
    // winding.
    constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : kFaces) face({v[f[0]], v[f[1]], v[f[2]], v[f[3]]}, centre, c);
  }

  // A closed frustum of n sides: radius r0 at y0, r1 at y0 + h (0 for a point).
  void prism(Vec base, int n, double r0, double r1, double h, Colour c, double yaw = 0) {
    // The point on the axis at mid-height lies inside both the frustum and the cone.
    const Vec inside{base.x, base.y + h / 2, base.z};
    std::vector<int> low, high;
    for (int i = 0; i < n; ++i) {
      const double a = (yaw + 360.0 * i / n) * kPi / 180.0;
      low.push_back(vertex({base.x + r0 * std::cos(a), base.y, base.z + r0 * std::sin(a)}));
      if (r1 > 0) high.push_back(vertex({base.x + r1 * std::cos(a), base.y + h, base.z + r1 * std::sin(a)}));
    }
    // With r1 at 0 the sides close on a single apex; otherwise apex stays 0 and is not used.
    const int apex = r1 > 0 ? 0 : vertex({base.x, base.y + h, base.z});
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      if (r1 > 0)
        face({low[size_t(i)], low[size_t(j)], high[size_t(j)], high[size_t(i)]}, inside, c, true);
      else
        face({low[size_t(i)], low[size_t(j)], apex}, inside, c, true);
    }
    // The bottom cap is the low ring itself. A top cap exists only when there is a high ring.
    face(low, inside, c, true);
    if (r1 > 0) face(high, inside, c, true);
  }

  // A ball of `rings` latitude bands and twice as many meridians.
  void ball(Vec centre, double r, int rings, Colour c) {
    // Example: rings 4 gives 8 meridians and 3 inner rings of 8 vertices, plus two poles, for 26
    // vertices. rings must be at least 2 so band has a ring.
    const int n = 2 * rings;
    const int top = vertex({centre.x, centre.y + r, centre.z});
    std::vector<std::vector<int>> band;
    for (int k = 1; k < rings; ++k) {
      // t is the angle from the top pole, running from pi/rings to just short of pi.
      const double t = kPi * k / rings;
      std::vector<int> ring;
      for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n;
        ring.push_back(vertex({centre.x + r * std::sin(t) * std::cos(a), centre.y + r * std::cos(t),
                               centre.z + r * std::sin(t) * std::sin(a)}));
      }
      band.push_back(ring);
    }
    const int bottom = vertex({centre.x, centre.y - r, centre.z});
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      // Triangle fans join each pole to its nearest ring.
      face({top, band.front()[size_t(i)], band.front()[size_t(j)]}, centre, c, true);
      face({bottom, band.back()[size_t(i)], band.back()[size_t(j)]}, centre, c, true);
      // Quads join each pair of neighbouring rings.
      for (size_t k = 0; k + 1 < band.size(); ++k)
        face({band[k][size_t(i)], band[k][size_t(j)], band[k + 1][size_t(j)], band[k + 1][size_t(i)]}, centre, c, true);
    }
  }

  // The clump, through the modelling calls.
  OvClump* emit() const {
    // The model bracket encloses the clump bracket, and they close in the reverse order.
    OvModelBegin();
    OvClumpBegin();
    // Vertices go out in creation order, so each face's 1-based indices still name them, scaled
    // into scene units by kScale.
    for (const Vec& p : points_) OvModelVertex(q16(p.x * kScale), q16(p.y * kScale), q16(p.z * kScale));
    for (const Face& f : faces_) {
      OvModelColor(f.colour.r, f.colour.g, f.colour.b);
      // Faces from prism and ball are marked round and get other surface and light sampling values
      // than flat boxes.
      OvModelSurface(0.4, 0.65, f.round ? 0.25 : 0.1);
      OvModelGeometrySampling(3);
      OvModelLightSampling(f.round ? 2 : 1);
      OvModelPolygon(int32_t(f.idx.size()), f.idx.data());
    }
    // OvClumpEnd hands the finished clump back through this pointer, and the caller owns it.
    OvClump* clump = nullptr;
    OvClumpEnd(&clump);
    OvModelEnd();
    return clump;
  }

 private:
  struct Face {
    std::vector<int> idx;
    Colour colour;
    bool round;
  };
  std::vector<Vec> points_;
  std::vector<Face> faces_;
};

// Components run from 0 to 1, as OvModelColor takes them.
constexpr Colour kGreen{0.15, 0.6, 0.2}, kRed{0.75, 0.12, 0.1}, kOrange{0.95, 0.5, 0.1}, kGrey{0.55, 0.55, 0.58},
    kDark{0.2, 0.2, 0.22}, kSand{0.8, 0.7, 0.45}, kBlue{0.2, 0.35, 0.85}, kCyan{0.55, 0.85, 0.95},
    kYellow{0.95, 0.85, 0.2}, kBrown{0.45, 0.3, 0.15}, kPurple{0.6, 0.25, 0.75}, kWhite{0.92, 0.92, 0.92};

// A tank: hull, turret and gun, its length along +z.
void tank(Model& m, double length, double width, double height, Colour body) {
  // Example tank(m, 40, 26, 14): the hull is 7.7 tall, the turret 6.3 tall and 16 long, centred
  // 3.2 behind, and the 22-long barrel is centred 12 ahead.
  const double hull = height * 0.55;
  m.box({0, 0, 0}, width, hull, length, body);
  m.box({0, hull, -length * 0.08}, width * 0.55, height - hull, length * 0.4, body);
  m.box({0, hull + (height - hull) * 0.35, length * 0.3}, width * 0.12, width * 0.12, length * 0.55, kDark);
}

// An eight-sided frustum 12 tall narrowing from radius 12 to 10, a head box on top and a barrel
// reaching forward.
void turret(Model& m) {
  m.prism({0, 0, 0}, 8, 12, 10, 12, kGrey);
  m.box({0, 12, 0}, 14, 8, 14, kGrey);
  m.box({0, 14.5, 11}, 3, 3, 14, kDark);
}

// A flat pad under one world unit tall.
void pad(Model& m, double size, Colour c) { m.box({0, 0, 0}, size, 0.6, size, c); }

void pyramid(Model& m, double half, double height, Colour c) {
  int b[4];
  // Corners 0 to 3 go round the square (-,-), (+,-), (+,+), (-,+), so consecutive pairs are base
  // edges.
  for (int i = 0; i < 4; ++i) b[i] = m.vertex({(i == 1 || i == 2) ? half : -half, 0, i >= 2 ? half : -half});
  const int apex = m.vertex({0, height, 0});
  // A third of the height up the axis is inside the pyramid, which is all face() needs.
  const Vec inside{0, height / 3, 0};
  for (int i = 0; i < 4; ++i) m.face({b[i], b[(i + 1) % 4], apex}, inside, c);
  m.face({b[0], b[1], b[2], b[3]}, inside, c);
}

// Both boxes take the same pitch, each about its own centre.
void shark(Model& m, double pitch) {
  m.box({0, 0, 0}, 10, 10, 40, kGrey, 0, pitch);
  m.box({0, 8, -4}, 2, 10, 8, kGrey, 0, pitch);
}

using Maker = std::function<void(Model&)>;

const std::map<std::string, Maker>& makers() {
  // Built once on the first call. Keys are file stems, the templates and "s<id>" for each level
  // shape; s10027 reuses turret and s10005 matches enemtank.
  static const std::map<std::string, Maker> table = {
      {"pyramid", [](Model& m) { pyramid(m, 30, 50, kSand); }},
      {"column", [](Model& m) { m.prism({0, 0, 0}, 12, 8, 8, 70, kWhite); }},
      {"wall", [](Model& m) { m.box({0, 0, 0}, 120, 30, 12, kGrey); }},
      {"cubesln",
       [](Model& m) {
         m.box({0, 0, 0}, 24, 60, 24, kWhite);
         m.box({0, 50 - 3, 13}, 80, 6, 2, kBrown);
         m.box({0, 10, 13}, 6, 80, 2, kBrown);
       }},
      {"enemtank", [](Model& m) { tank(m, 40, 26, 14, kRed); }},
      {"suprtank", [](Model& m) { tank(m, 48, 32, 18, kOrange); }},
      {"plyrtank", [](Model& m) { tank(m, 40, 26, 14, kGreen); }},
      {"base", [](Model& m) { pad(m, 80, kBlue); }},
      {"flag",
       [](Model& m) {
         // A thin spire whose top is vertex 5, where the flag's label is drawn, and its banner.
         int b[4];
         for (int i = 0; i < 4; ++i) b[i] = m.vertex({(i == 1 || i == 2) ? 1.5 : -1.5, 0, i >= 2 ? 1.5 : -1.5});
         const int top = m.vertex({0, 40, 0});
         for (int i = 0; i < 4; ++i) m.face({b[i], b[(i + 1) % 4], top}, {0, 10, 0}, kWhite);
         m.face({b[0], b[1], b[2], b[3]}, {0, 10, 0}, kWhite);
         // Centred at x 9.5 and 16 wide, the banner spans x 1.5 to 17.5, from the spire's base
         // edge outward.
         m.box({9.5, 28, 0}, 16, 10, 1, kYellow);
       }},
      {"ice", [](Model& m) { pad(m, 80, kCyan); }},
      {"goo", [](Model& m) { pad(m, 80, {0.35, 0.5, 0.1}); }},
      {"turret", turret},
      {"big_box", [](Model& m) { m.box({0, 0, 0}, 50, 50, 50, kBrown); }},
      {"shot", [](Model& m) { m.box({0, 0, 0}, 6, 6, 10, kYellow); }},
      {"fuel",
       [](Model& m) {
         // The top first: vertices 1-4 on its rim, 5 its centre (the label's point), 6-9 the rest of the rim.
         std::vector<int> rim(8);
         for (int i : {0, 2, 4, 6}) rim[size_t(i)] = m.vertex({7 * std::cos(i * kPi / 4), 20, 7 * std::sin(i * kPi / 4)});
         const int centre = m.vertex({0, 20, 0});
         for (int i : {1, 3, 5, 7}) rim[size_t(i)] = m.vertex({7 * std::cos(i * kPi / 4), 20, 7 * std::sin(i * kPi / 4)});
         // A fan of eight triangles closes the top at height 20.
         for (int i = 0; i < 8; ++i) m.face({centre, rim[size_t(i)], rim[size_t((i + 1) % 8)]}, {0, 10, 0}, kRed);
         // The body stops at 19.5, half a unit below the fan, and carries its own caps.
         m.prism({0, 0, 0}, 8, 7, 7, 19.5, kRed);
       }},
      // The level shapes.
      {"s10000", [](Model& m) { m.prism({0, 0, 0}, 12, 8, 8, 70, kSand); }},
      {"s10001",
       [](Model& m) {
         m.box({0, 2, 0}, 4, 4, 16, kWhite);
         m.prism({0, 4, 8}, 6, 2.5, 0, 6, kRed);
       }},
      {"s10002",
       [](Model& m) {
         // A wedge: two triangular ends at x -2 and +2 joined by three quads.
         const int a = m.vertex({-2, 0, -10}), b = m.vertex({-2, 0, 10}), c = m.vertex({-2, 14, -6});
         const int d = m.vertex({2, 0, -10}), e = m.vertex({2, 0, 10}), f = m.vertex({2, 14, -6});
         const Vec in{0, 4, -2};
         m.face({a, b, c}, in, kGrey);
         m.face({d, e, f}, in, kGrey);
         m.face({a, b, e, d}, in, kGrey);
         m.face({b, c, f, e}, in, kGrey);
         m.face({c, a, d, f}, in, kGrey);
       }},
      {"s10004",
       [](Model& m) {
         pad(m, 60, kPurple);
       }},
      {"s10005", [](Model& m) { tank(m, 40, 26, 14, kRed); }},
      {"s10022",
       [](Model& m) {
         m.box({0, 4, 0}, 8, 6, 30, kOrange);
         m.box({0, 6, -2}, 40, 1.5, 10, kOrange);
       }},
      {"s10023", [](Model& m) { m.box({0, 0, 0}, 30, 0.5, 30, kBlue); }},
      {"s10024",
       [](Model& m) {
         m.box({0, 0, 0}, 30, 8, 36, kDark);
         m.box({0, 8, -8}, 16, 6, 14, kYellow);
       }},
      {"s10025",
       [](Model& m) {
         m.box({0, 3, 0}, 6, 6, 32, kRed);
         m.box({0, 5, -6}, 30, 1.5, 12, kRed);
         m.box({0, 6, -14}, 1.5, 10, 6, kDark);
       }},
      {"s10027", turret},
      {"s10030", [](Model& m) { m.box({0, -20, 0}, 10, 30, 10, kYellow); }},
      {"s10031", [](Model& m) { pad(m, 40, kOrange); }},
      {"s10035",
       [](Model& m) {
         m.prism({0, 2, 0}, 12, 18, 10, 5, kGrey);
         m.ball({0, 8, 0}, 7, 4, kCyan);
       }},
      {"s10039", [](Model& m) { pad(m, 80, kDark); }},
      {"s10045", [](Model& m) { m.ball({0, 10, 0}, 10, 5, kPurple); }},
      {"s10053", [](Model& m) { m.ball({0, 6, 0}, 6, 4, kWhite); }},
      {"s10081",
       [](Model& m) {
         m.ball({0, 4, 0}, 4, 3, kDark);
         m.box({0, 4, -5}, 6, 1, 2, kDark);
       }},
      {"s10083", [](Model& m) { m.ball({0, 5, 0}, 5, 3, kOrange); }},
      {"s10087",
       [](Model& m) {
         m.box({0, 4, 0}, 24, 4, 4, kYellow);
         m.box({0, 4, 0}, 4, 4, 24, kYellow);
       }},
      {"s10096", [](Model& m) { m.box({0, 0, 0}, 8, 2, 8, kDark); }},
      {"s10098", [](Model& m) { shark(m, -30); }},
      {"s10099", [](Model& m) { shark(m, -70); }},
      {"s10100", [](Model& m) { shark(m, 40); }},
      {"s10102", [](Model& m) { m.box({0, 0, 0}, 6, 3, 9, kGrey, 20, 15); }},
      {"s10103", [](Model& m) { m.box({0, 0, 0}, 9, 2, 5, kDark, 65, -25); }},
      {"s10104", [](Model& m) { m.box({0, 0, 0}, 4, 5, 7, kRed, 140, 35); }},
  };
  return table;
}

std::string stem_of(const std::string& file) {
  // "flag.ovx" gives "flag". Names without the suffix, or ".ovx" alone, give "", which no maker
  // matches.
  return file.size() > 4 && file.ends_with(".ovx") ? file.substr(0, file.size() - 4) : "";
}

}  // namespace

std::vector<std::string> model_files() {
  std::vector<std::string> out;
  for (const std::string& t : kTemplates) out.push_back(t + ".ovx");
  // The level shapes follow kLevelShapeIds, the same ids basic() lists as "shap" resources.
  for (int id : farsel_levels::kLevelShapeIds) out.push_back("s" + std::to_string(id) + ".ovx");
  return out;
}

OvClump* build(const std::string& file) {
  const auto it = makers().find(stem_of(file));
  // An unknown stem returns null before any modelling call is made.
  if (it == makers().end()) return nullptr;
  Model m;
  it->second(m);
  return m.emit();
}

void write_all(const std::string& dos_dir) {
  for (const std::string& file : model_files()) {
    OvClump* clump = build(file);
    // OvGetError supplies the library's code for the message.
    if (!clump) throw WriteError("cannot build the model " + file + " (error " + std::to_string(OvGetError()) + ")");
    const std::string path = dos_dir + file;
    // dos_dir is joined directly to the file name, so it must end in its separator, as "D:\" does.
    const bool ok = write_model_script(path, clump);
    // The clump is freed before the result is checked, so a failed write does not keep it.
    OvDestroyClump(clump);
    if (!ok) throw WriteError("cannot write " + path);
  }
}

}  // namespace datagen::farsel_models
