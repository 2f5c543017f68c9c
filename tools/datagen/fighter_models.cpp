#include "tools/datagen/fighter_models.h"

#include <cmath>
#include <stdexcept>

#include "tools/datagen/dos_files.h"
#include "tools/datagen/pose.h"

namespace datagen::fighter_models {

namespace {

using pose::Vec3;

struct Colour {
  double r, g, b;
};

void fail(const std::string& what) { throw std::runtime_error("models: " + what + " (error " + std::to_string(OvGetError()) + ")"); }
void ok(int32_t result, const char* what) {
  if (!result) fail(what);
}

// The current material: boxes lit per facet, round parts per vertex.
void material(Colour c, bool round, double ambient = 0.4, double diffuse = 0.65) {
  ok(OvModelColor(c.r, c.g, c.b), "colour");
  ok(OvModelSurface(ambient, diffuse, diffuse > 0 ? (round ? 0.2 : 0.1) : 0.0), "surface");
  ok(OvModelLightSampling(round ? OvVertexLit : OvFacet), "light sampling");
  ok(OvModelGeometrySampling(OvSolid), "geometry sampling");
}

// The primitives, placed by the current transform.
void block(Vec3 centre, Vec3 size) {
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(centre.x, centre.y, centre.z);
  ok(OvModelBlock(size.x, size.y, size.z), "block");
  ok(OvTransformEnd(), "transform");
}
void ball(Vec3 centre, double r, int density) {
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(centre.x, centre.y, centre.z);
  ok(OvModelSphere(r, density), "sphere");
  ok(OvTransformEnd(), "transform");
}
void dome(Vec3 centre, double r, int density) {
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(centre.x, centre.y, centre.z);
  ok(OvModelHemisphere(r, density), "hemisphere");
  ok(OvTransformEnd(), "transform");
}
// An upright tube of eight sides from `bottom`, closed at both ends.
void limb(Vec3 bottom, double height, double bottom_r, double top_r) {
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(bottom.x, bottom.y, bottom.z);
  ok(OvModelCylinder(height, bottom_r, top_r, 8), "cylinder");
  ok(OvModelDisc(height, top_r, 8), "disc");
  OvModelRotate(1, 0, 0, 180);  // the bottom disc faces down
  ok(OvModelDisc(0, bottom_r, 8), "disc");
  ok(OvTransformEnd(), "transform");
}
// A cone from `base` along the direction tilted by `degrees` about z, then about y.
void spike(Vec3 base, double height, double r, double tilt, double turn) {
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(base.x, base.y, base.z);
  OvModelRotate(0, 1, 0, turn);
  OvModelRotate(0, 0, 1, tilt);
  ok(OvModelCone(height, r, 6), "cone");
  ok(OvTransformEnd(), "transform");
}

OvMatrix matrix_of(const move_frames::Record& r) {
  OvMatrix m;
  OvIdentityMatrix(&m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, i, j, r.rotation[size_t(i * 3 + j)]);
  for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, 3, j, r.translation[size_t(j)]);
  return m;
}

// Model-space points at rest into a part's own frame: p_local = (p - joint) x axes, row vectors.
OvMatrix authoring(const pose::Part& p) {
  const pose::Mat3 a = pose::rest_axes(p.axes);
  OvMatrix m;
  OvIdentityMatrix(&m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, i, j, a.m[size_t(i)][size_t(j)]);
  const double j3[3] = {p.joint.x, p.joint.y, p.joint.z};
  for (int j = 0; j < 3; ++j) {
    double t = 0;
    for (int i = 0; i < 3; ++i) t -= j3[i] * a.m[size_t(i)][size_t(j)];
    OvSetMatrixElement(&m, 3, j, t);
  }
  return m;
}

struct Look {
  double build;                 // limb and torso thickness
  Colour gi, belt, trim, skin;  // trim: stripes, crest, mask
};

Look look(char letter, int costume) {
  const bool second = costume == 2;
  switch (letter) {
    case 'a': return {1.25, second ? Colour{0.92, 0.92, 0.90} : Colour{0.78, 0.12, 0.12}, {0.08, 0.08, 0.08}, {0.16, 0.11, 0.07}, {0.84, 0.66, 0.50}};
    case 's': return {0.85, second ? Colour{0.12, 0.58, 0.58} : Colour{0.16, 0.31, 0.78}, {0.10, 0.10, 0.18}, {0.95, 0.85, 0.15}, {0.90, 0.74, 0.58}};
    case 'b': return {1.10, second ? Colour{0.94, 0.50, 0.12} : Colour{0.90, 0.78, 0.12}, {0.08, 0.08, 0.08}, {0.10, 0.10, 0.10}, {0.74, 0.54, 0.38}};
    case 'h': return {0.95, second ? Colour{0.46, 0.20, 0.58} : Colour{0.12, 0.42, 0.20}, {0.24, 0.16, 0.08}, second ? Colour{0.28, 0.10, 0.38} : Colour{0.06, 0.26, 0.12}, {0.78, 0.62, 0.46}};
    default: throw std::invalid_argument(std::string("models: no fighter ") + letter);
  }
}

// One part's geometry, authored in the model at rest.
void part_geometry(char letter, const Look& l, int tag) {
  const double b = l.build;
  const double side = (tag == 1 || tag == 2 || tag == 3 || tag == 10 || tag == 11 || tag == 12 || tag == 19) ? 1 : -1;
  // b wears stripes: the parts that alternate with the gi's colour.
  const bool stripe = letter == 'b' && (tag == 15 || tag == 1 || tag == 4 || tag == 10 || tag == 16);
  const Colour cloth = stripe ? l.trim : l.gi;
  switch (tag) {
    case 13: material(cloth, false); block({0, 0.50, 0}, {0.24 * b, 0.10, 0.15 * b}); break;
    case 22: material(l.belt, false); block({0, 0.52, 0}, {0.25 * b, 0.035, 0.16 * b}); break;
    case 15: material(cloth, false); block({0, 0.635, 0}, {0.22 * b, 0.09, 0.13 * b}); break;
    case 7: material(cloth, false); block({0, 0.77, 0}, {0.30 * b, 0.14, 0.17 * b}); break;
    case 8: material(l.skin, true); limb({0, 0.83, 0}, 0.07, 0.035 * b, 0.035 * b); break;
    case 14: material(l.skin, true); ball({0, 0.925, 0}, 0.075, 3); break;
    case 21:
      if (letter == 'h') {
        material(l.trim, false);
        block({0, 0.905, 0.062}, {0.11, 0.05, 0.03});  // the face mask
      } else {
        material({0.06, 0.06, 0.08}, false);
        block({0, 0.94, 0.066}, {0.09, 0.02, 0.02});  // the eyes
      }
      break;
    case 5: material(l.skin, false); block({0, 0.875, 0.035}, {0.08, 0.035, 0.06}); break;
    case 23:
      switch (letter) {
        case 'a': material(l.trim, true); ball({0, 1.005, -0.02}, 0.025, 2); break;  // a topknot on a bald head
        case 's':
          material(l.trim, true);
          for (int k = -2; k <= 2; ++k) spike({0.025 * k, 0.975, -0.01}, 0.07, 0.016, -22.0 * k, 0);
          break;
        case 'b': material(l.trim, false); block({0, 0.99, 0}, {0.13, 0.035, 0.13}); break;  // a crew cut
        default: material(l.gi, true); dome({0, 0.925, -0.005}, 0.088, 3); break;            // a hood
      }
      break;
    case 19:
    case 20: material(l.gi, true); dome({0.18 * side, 0.80, 0}, 0.05 * b, 2); break;
    case 1:
    case 4: material(cloth, true); limb({0.18 * side, 0.63, 0}, 0.17, 0.032 * b, 0.038 * b); break;
    case 2:
    case 6:
      material(cloth, true);
      limb({0.18 * side, 0.47, 0}, 0.16, 0.028 * b, 0.032 * b);
      ball({0.18 * side, 0.63, 0}, 0.034 * b, 1);  // the elbow
      if (letter == 'b') {
        material({0.95, 0.95, 0.95}, true);
        limb({0.18 * side, 0.48, 0}, 0.04, 0.036 * b, 0.036 * b);  // a wrist band
      }
      break;
    case 3:
    case 9: material(l.skin, true); ball({0.18 * side, 0.47 - pose::kHandDrop, 0}, pose::kHandRadius, 2); break;
    case 10:
    case 16: material(cloth, true); limb({0.09 * side, 0.26, 0}, 0.22, 0.042 * b, 0.055 * b); break;
    case 11:
    case 17:
      material(cloth, true);
      limb({0.09 * side, 0.04, 0}, 0.22, 0.032 * b, 0.042 * b);
      ball({0.09 * side, 0.26, 0}, 0.044 * b, 1);  // the knee
      break;
    case 12:
    case 18: {
      material(l.skin, false);
      const double w = 2 * pose::kFootHalfWidth, h = pose::kFootTop - pose::kFootBottom,
                   d = pose::kFootFront - pose::kFootBack;
      block({0.09 * side, 0.04 + (pose::kFootTop + pose::kFootBottom) / 2, (pose::kFootFront + pose::kFootBack) / 2}, {w, h, d});
      break;
    }
    default: fail("no part tagged " + std::to_string(tag));
  }
}

// A part's clump and its children's, placed by the guard's local matrices.
void part_clump(char letter, const Look& l, const pose::Part& p, const std::vector<move_frames::Record>& guard) {
  const OvMatrix local = matrix_of(guard[size_t(p.tag - 1)]);
  ok(OvTransformBegin(), "transform");
  ok(OvModelTransform(&local), "placement");
  ok(OvClumpBegin(), "clump");
  ok(OvModelTag(p.tag), "tag");
  ok(OvTransformBegin(), "transform");
  const OvMatrix a = authoring(p);
  ok(OvModelTransform(&a), "authoring");
  part_geometry(letter, l, p.tag);
  ok(OvTransformEnd(), "transform");
  for (const pose::Part& child : pose::kParts)
    if (child.parent == p.tag) part_clump(letter, l, child, guard);
  if (!OvClumpEnd(nullptr)) fail(std::string("the ") + p.name);
  ok(OvTransformEnd(), "transform");
}

// Explicit vertices and one polygon through the modelling calls; indices from 1 in the clump.
void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  const int32_t i[4] = {OvModelVertex(a.x, a.y, a.z), OvModelVertex(b.x, b.y, b.z), OvModelVertex(c.x, c.y, c.z),
                        OvModelVertex(d.x, d.y, d.z)};
  for (int32_t v : i) ok(v, "vertex");
  ok(OvModelPolygon(4, i), "quad");
}

// A box's sides and bottom below the floor square -s..s, `depth` deep.
void slab(double s, double depth) {
  const double y = -depth;
  quad({-s, y, -s}, {s, y, -s}, {s, y, s}, {-s, y, s});  // bottom, facing down
  quad({-s, 0, s}, {-s, y, s}, {s, y, s}, {s, 0, s});    // front (+z)
  quad({s, 0, -s}, {s, y, -s}, {-s, y, -s}, {-s, 0, -s});  // back
  quad({s, 0, s}, {s, y, s}, {s, y, -s}, {s, 0, -s});    // left (+x)
  quad({-s, 0, -s}, {-s, y, -s}, {-s, y, s}, {-s, 0, s});  // right
}

}  // namespace

OvClump* fighter(char letter, int costume) {
  const Look l = look(letter, costume);
  const std::vector<move_frames::Record> guard = pose::records(pose::frame(letter, dravik::kMoves[0], 0));
  ok(OvClumpBegin(), "root");  // the root: untagged, no geometry; the game places the fighter with it
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(0, pose::letter(letter).lift(), 0);
  ok(OvClumpBegin(), "mount");  // the mount: untagged, holds the lift
  part_clump(letter, l, pose::part(13), guard);
  if (!OvClumpEnd(nullptr)) fail("the mount");
  ok(OvTransformEnd(), "transform");
  OvClump* root = OvClumpEnd(nullptr);
  if (!root) fail("the fighter");
  return root;
}

OvClump* platform(char letter) {
  struct Colours {
    Colour a, b, rail;
  };
  const Colours c = letter == 'a'   ? Colours{{0.72, 0.12, 0.10}, {0.93, 0.87, 0.72}, {0.35, 0.08, 0.06}}
                    : letter == 's' ? Colours{{0.16, 0.28, 0.70}, {0.62, 0.66, 0.70}, {0.25, 0.28, 0.32}}
                    : letter == 'b' ? Colours{{0.90, 0.76, 0.10}, {0.10, 0.10, 0.10}, {0.40, 0.40, 0.42}}
                    : letter == 'h' ? Colours{{0.16, 0.42, 0.18}, {0.58, 0.58, 0.52}, {0.30, 0.24, 0.16}}
                                    : Colours{{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.3, 0.3, 0.3}};
  ok(OvClumpBegin(), "platform");
  if (letter == '0') {
    material(c.a, false);
    quad({-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {5, 0, -5});
    material(c.rail, false);
    slab(5, 0.4);
  } else {
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        material((i + j) % 2 ? c.b : c.a, false);
        const double x = -5 + i, z = -5 + j;
        quad({x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z + 1}, {x + 1, 0, z});
      }
    material(c.rail, false);
    slab(5, 0.4);
    for (double z : {-4.96, 4.96}) block({0, 0.075, z}, {10, 0.15, 0.08});
  }
  OvClump* out = OvClumpEnd(nullptr);
  if (!out) fail("the platform");
  return out;
}

OvClump* star() {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kDepth = 0.003;
  Vec3 outline[10];
  for (int k = 0; k < 10; ++k) {
    // Clockwise seen from +z, so that the face at z 0 looks at -z.
    const double a = kPi / 2 - 2 * kPi * k / 10, r = k % 2 ? 0.005 : 0.012;
    outline[k] = {r * std::cos(a), r * std::sin(a), 0};
  }
  ok(OvClumpBegin(), "star");
  material({0.7, 0.7, 0.7}, false, 1.0);
  auto at = [&](int k, double z) {
    const Vec3 p = outline[k % 10];
    return OvModelVertex(p.x, p.y, z);
  };
  // Front: the inner pentagon and five tips; back the same turned round; the sides.
  int32_t pent[5], back[5];
  for (int k = 0; k < 5; ++k) pent[k] = at(2 * k + 1, 0);
  ok(OvModelPolygon(5, pent), "star");
  for (int k = 0; k < 5; ++k) back[k] = at(9 - 2 * k, kDepth);
  ok(OvModelPolygon(5, back), "star");
  for (int k = 0; k < 5; ++k) {
    ok(OvModelTriangle(at(2 * k + 9, 0), at(2 * k, 0), at(2 * k + 1, 0)), "star");
    ok(OvModelTriangle(at(2 * k + 1, kDepth), at(2 * k, kDepth), at(2 * k + 9, kDepth)), "star");
  }
  for (int k = 0; k < 10; ++k) {
    const Vec3 a = outline[k], b = outline[(k + 1) % 10];
    quad({a.x, a.y, 0}, {a.x, a.y, kDepth}, {b.x, b.y, kDepth}, {b.x, b.y, 0});
  }
  OvClump* out = OvClumpEnd(nullptr);
  if (!out) fail("the star");
  return out;
}

// The pointers are lit by their ambient alone, whatever the light does: 0.79 is the card's shade level 24,
// where it shows a colour as it is (from 25 up it lightens towards white, so that the game's green and red
// would both show white at 1.0).
constexpr double kPointerAmbient = 0.79;

OvClump* pointer() {
  ok(OvClumpBegin(), "pointer");
  material({0.95, 0.78, 0.20}, false, kPointerAmbient, 0.0);
  block({-0.15, 0, 0}, {0.30, 0.05, 0.05});
  ok(OvTransformBegin(), "transform");
  OvModelTranslate(0, 0, 0);
  OvModelRotate(0, 0, 1, -90);  // the cone's axis along +x
  ok(OvModelCone(0.15, 0.07, 8), "cone");
  ok(OvTransformEnd(), "transform");
  OvClump* out = OvClumpEnd(nullptr);
  if (!out) fail("the pointer");
  return out;
}

OvClump* happy() {
  ok(OvClumpBegin(), "happy");
  material({1, 1, 1}, true, kPointerAmbient, 0.0);
  ok(OvModelSphere(0.35, 1), "octahedron");
  OvClump* out = OvClumpEnd(nullptr);
  if (!out) fail("the selection pointer");
  return out;
}

void write_model(const std::string& dos_path, OvClump* clump) {
  if (!write_model_script(dos_path, clump))
    throw WriteError("cannot write " + dos_path + " (error " + std::to_string(OvGetError()) + ")");
}

}  // namespace datagen::fighter_models
