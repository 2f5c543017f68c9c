/*
 * Generates the two knights' animation data: a fixed rig of parts, key poses over frames, and the
 * models, motion script and castle backdrops built from them. frame() finds the keys around a
 * frame, eases between them, poses the rig by chaining each part's joint down from its parent, and
 * lifts the result so the lowest sole sits at kSole. records() expresses each posed part in its
 * parent's frame, and those records feed both the script and the models' rest placement.
 * write_all() runs check() first, so a pose that misses its targets throws before any file is
 * written.
 */
#include "tools/datagen/knight_data.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "formats/ovv_writer.h"
#include "tools/datagen/canvas.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/render.h"
#include "tools/datagen/rng.h"

namespace datagen::knights {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kBodyAxis = 0.85;  // z of the body axis
constexpr double kMiddle = 1.3;     // z of the plane between the knights, as the demonstration places them
// Half-widths of the eye's window in the ratios inEye returns: a point passes when |right / depth|
// <= 0.4 and |up / depth| <= 0.235.
constexpr double kEyeWindowX = 0.4, kEyeWindowY = 0.235;

// ---- Rotations ------------------------------------------------------------------------------------------

Axes identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

// m[row][column], acting on column vectors.
Axes mul(const Axes& a, const Axes& b) {
  // c[i][j] sums row i of a times column j of b, so mul(a, b) applies b first to a column vector.
  Axes c{};
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j)
      for (size_t k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
Vec mul(const Axes& a, Vec v) {
  return {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z, a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z,
          a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z};
}
// For a rotation the transpose is the inverse; records() uses it to carry a child into its
// parent's frame.
Axes transposed(const Axes& a) {
  Axes t{};
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Ry(yaw) Rx(pitch) Rz(roll), degrees.
Axes joint(double pitch, double yaw = 0, double roll = 0) {
  const double cp = std::cos(pitch * kDeg), sp = std::sin(pitch * kDeg), cy = std::cos(yaw * kDeg),
               sy = std::sin(yaw * kDeg), cr = std::cos(roll * kDeg), sr = std::sin(roll * kDeg);
  const Axes ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Axes rx{{{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}}};
  const Axes rz{{{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}}};
  // Applied right to left: roll about z first, then pitch about x, then yaw about y.
  return mul(mul(ry, rx), rz);
}

// ---- The rig ----------------------------------------------------------------------------------------------

struct Part {
  int tag, parent;  // parent 0: the root
  Vec pivot;        // at rest, in model space
};

// Parents before children.
constexpr std::array<Part, kParts> kRig = {{
    {1, 0, {0, -0.42, 0.85}},      // pelvis
    {2, 1, {0, -0.36, 0.85}},      // torso
    {4, 1, {0, -0.40, 0.93}},      // tabard
    {7, 2, {0, -0.03, 0.92}},      // head: the eye
    {3, 7, {0, 0.045, 0.85}},      // plume
    {18, 2, {0.16, -0.13, 0.85}},  // pauldrons
    {19, 2, {-0.16, -0.13, 0.85}},
    {8, 2, {0.16, -0.14, 0.85}},  // upper arms
    {10, 2, {-0.16, -0.14, 0.85}},
    {9, 8, {0.16, -0.29, 0.85}},  // forearms
    {5, 10, {-0.16, -0.29, 0.85}},
    {20, 9, {0.16, -0.36, 0.85}},   // shield
    {6, 5, {-0.16, -0.43, 0.85}},   // gauntlet
    {14, 6, {-0.16, -0.46, 0.85}},  // sword, at its grip
    {11, 1, {0.07, -0.45, 0.85}},   // thighs
    {15, 1, {-0.07, -0.45, 0.85}},
    {12, 11, {0.07, -0.68, 0.85}},  // shins
    {16, 15, {-0.07, -0.68, 0.85}},
    {13, 12, {0.07, -0.86, 0.85}},  // feet
    {17, 16, {-0.07, -0.86, 0.85}},
}};

// Linear search by tag; place() uses it for a parent's rest pivot and records() for each tag's
// parent, and an unknown tag throws PoseError.
const Part& rigPart(int tag) {
  for (const Part& p : kRig)
    if (p.tag == tag) return p;
  throw PoseError("knights: no part tagged " + std::to_string(tag));
}

// The head's own frame looks along its -y with +z up: columns x -> x, y -> -z, z -> +y.
Axes restAxes(int tag) {
  // Only the head has a rest frame of its own; every other part's posed axes equal its accumulated
  // joint rotation.
  if (tag == 7) return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
  return identity();
}

// The foot block about its pivot, and the sword.
constexpr double kFootHalf = 0.04, kFootLow = -0.04, kFootHigh = 0.02, kFootBack = -0.04, kFootFront = 0.10;
// The blade spans 0.05 to 0.45 along the sword's -y; geometry(), sword_tip() and blade_direction()
// all use these bounds, so they agree.
constexpr double kGripUp = 0.08, kBladeFrom = 0.05, kBladeTo = 0.45;

// ---- Key poses --------------------------------------------------------------------------------------------

struct Angles {
  // Pitch, yaw and roll in degrees, in the order joint() takes them.
  double p = 0, y = 0, r = 0;
};

// A key pose in degrees, with dz in model units; the defaults are the guard pose KG returns, and
// the other makers change only what differs.
struct Key {
  double knee = 10;  // legs: hips -k, knees 2k, ankles -k
  double dz = 0;     // the pelvis moved forward
  Angles torso;
  double head = 0;
  Angles rShoulder{-60, 15, 0};
  double rElbow = -50, gauntlet = -45;
  Angles lShoulder{-40, -20, 10};
  double lElbow = -70;
};

Key KG() { return {}; }
// Deeper knees, with the torso turned by yaw; used with yaw 0, 10 and -10 between guard keys.
Key KB(double yaw) {
  Key k;
  k.knee = 20;
  k.torso.y = yaw;
  return k;
}
// Held from frame 12 to 14, where check() requires the blade to cross the middle plane near the
// centre line.
Key KS() {
  Key k;
  k.knee = 15;
  k.dz = 0.05;
  k.torso.y = 10;
  k.rShoulder = {-100, 10, 0};
  k.rElbow = -10;
  k.gauntlet = 0;
  k.lShoulder = {-30, -20, 10};
  k.lElbow = -60;
  return k;
}
// Starts from KS, pulls the pelvis back and swings the torso and sword arm; at frame 22 check()
// requires the tip to stay above the floor.
Key KF() {
  Key k = KS();
  k.dz = 0;
  k.torso = {-10, 30, 0};
  k.rShoulder = {-40, 40, 0};
  k.rElbow = -10;
  k.gauntlet = 30;
  return k;
}
// Held from frame 48 to 50, where check() requires the blade within 5 degrees of level.
Key KP() {
  Key k;
  k.knee = 15;
  k.rShoulder = {-80, 25, 0};
  k.rElbow = -20;
  k.gauntlet = 10;
  k.lShoulder = {-50, -20, 10};
  k.lElbow = -80;
  return k;
}
// `second` deepens the knees from 25 to 40 while straightening the torso from 20 to 10.
Key KH(bool second) {
  Key k;
  k.knee = second ? 40 : 25;
  k.torso.p = second ? 10 : 20;
  k.head = 15;
  k.rShoulder = {-30, 0, -30};
  k.rElbow = -20;
  k.gauntlet = 0;
  k.lShoulder = {-30, 0, 30};
  k.lElbow = -20;
  return k;
}

struct KeyAt {
  int frame;
  Key key;
};

const std::vector<KeyAt>& keys() {
  // Frames must ascend. A frame between two keys eases between them, a key repeated with the same
  // pose (12 and 14, 48 and 50, 80 and 85) holds it, and frames after the last key hold that key.
  static const std::vector<KeyAt> k = {
      {0, KG()},       {5, KB(0)},        {10, KG()},       {12, KS()},       {14, KS()},      {22, KF()},
      {35, KG()},      {40, KB(10)},      {45, KG()},       {48, KP()},       {50, KP()},      {60, KG()},
      {65, KB(-10)},   {70, KG()},        {74, KH(false)},  {80, KH(true)},   {85, KH(true)},
  };
  return k;
}

double lerp(double a, double b, double s) { return a + (b - a) * s; }
Angles lerp(Angles a, Angles b, double s) { return {lerp(a.p, b.p, s), lerp(a.y, b.y, s), lerp(a.r, b.r, s)}; }
// Every field is interpolated linearly; the easing comes from the s that frame() passes in.
Key blend(const Key& a, const Key& b, double s) {
  Key k;
  k.knee = lerp(a.knee, b.knee, s);
  k.dz = lerp(a.dz, b.dz, s);
  k.torso = lerp(a.torso, b.torso, s);
  k.head = lerp(a.head, b.head, s);
  k.rShoulder = lerp(a.rShoulder, b.rShoulder, s);
  k.rElbow = lerp(a.rElbow, b.rElbow, s);
  k.gauntlet = lerp(a.gauntlet, b.gauntlet, s);
  k.lShoulder = lerp(a.lShoulder, b.lShoulder, s);
  k.lElbow = lerp(a.lElbow, b.lElbow, s);
  return k;
}

// The shield turns against the left forearm's guard so that it faces +z in the guard.
Axes shieldJoint() { return transposed(mul(joint(-40, -20, 10), joint(-70))); }

// Tags not listed (pelvis, tabard, plume, pauldrons, sword) get the identity and turn only with
// their parents. Both legs use one knee value: the hip turns -k, the knee 2k and the ankle -k, so
// the foot's total pitch is zero and the soles stay level.
Axes jointOf(const Key& k, int tag) {
  switch (tag) {
    case 2: return joint(k.torso.p, k.torso.y, k.torso.r);
    case 7: return joint(k.head);
    case 8: return joint(k.lShoulder.p, k.lShoulder.y, k.lShoulder.r);
    case 10: return joint(k.rShoulder.p, k.rShoulder.y, k.rShoulder.r);
    case 9: return joint(k.lElbow);
    case 5: return joint(k.rElbow);
    case 6: return joint(k.gauntlet);
    case 20: return shieldJoint();
    case 11:
    case 15: return joint(-k.knee);
    case 12:
    case 16: return joint(2 * k.knee);
    case 13:
    case 17: return joint(-k.knee);
    default: return identity();
  }
}

// Every part placed with the pelvis pivot at height h.
Posed place(const Key& k, double h) {
  // turn[t] accumulates rotations from the root, so each pivot is its parent's posed pivot plus
  // their rest offset turned by the parent's rotation; this needs kRig to list parents first. The
  // root part keeps its rest x, takes h as its height and moves forward by dz.
  Posed out;
  // Indexed by tag, with index 0 as the root frame, so tags must run from 1 to kParts.
  std::array<Axes, kParts + 1> turn{};
  turn[0] = identity();
  out.axes[0] = identity();
  for (const Part& p : kRig) {
    const size_t t = size_t(p.tag), q = size_t(p.parent);
    turn[t] = mul(turn[q], jointOf(k, p.tag));
    if (p.parent == 0)
      out.pivot[t] = {p.pivot.x, h, p.pivot.z + k.dz};
    else
      out.pivot[t] = add(out.pivot[q], mul(turn[q], sub(p.pivot, rigPart(p.parent).pivot)));
    out.axes[t] = mul(turn[t], restAxes(p.tag));
  }
  return out;
}

// The four bottom corners of each foot block, at kFootLow below the foot pivot: eight points in
// all.
std::array<Vec, 8> soles(const Posed& p) {
  std::array<Vec, 8> out{};
  size_t n = 0;
  for (int tag : {13, 17})
    for (double x : {-kFootHalf, kFootHalf})
      for (double z : {kFootBack, kFootFront}) out[n++] = p.point(tag, {x, kFootLow, z});
  return out;
}

// h only shifts every pivot by the same amount and leaves the rotations alone, so one trial at
// height 0 and one correction put the lowest corner at kSole.
Posed standing(const Key& k) {
  const Posed trial = place(k, 0);
  return place(k, kSole - lowest_sole(trial));
}

// Eases in and out: 0.25 gives 0.15625, 0.5 gives 0.5 and 1 gives 1.
double smoothstep(double u) { return u * u * (3 - 2 * u); }

float element(double v) { return float(q16(v) + 0.0); }

// Where the eye sees a model point: its right and up over its depth.
std::array<double, 2> inEye(const Posed& p, Vec point) {
  const Vec d = sub(point, p.pivot[7]);
  const Axes& a = p.axes[7];
  // The axes' columns are the eye's directions; forward is the negated second column because the
  // head's frame looks along its -y.
  const Vec right{a[0][0], a[1][0], a[2][0]}, forward{-a[0][1], -a[1][1], -a[2][1]}, up{a[0][2], a[1][2], a[2][2]};
  auto dot = [](Vec u, Vec v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
  const double depth = dot(d, forward);
  // The eye's right is the knight's -x: its own +x seen from behind its eyes.
  return {-dot(d, right) / depth, dot(d, up) / depth};
}

void fail(int f, const std::string& what) {
  throw PoseError("knights: frame " + std::to_string(f) + ": " + what);
}

// ---- Models -------------------------------------------------------------------------------------------------

struct Colours {
  std::array<double, 3> armour, cloth, trim;
};
// Knight 1 gets the first set; any other number gets the second.
Colours colours(int knight) {
  if (knight == 1) return {{0.78, 0.80, 0.84}, {0.15, 0.25, 0.75}, {0.15, 0.25, 0.75}};
  return {{0.32, 0.33, 0.38}, {0.75, 0.12, 0.10}, {0.90, 0.72, 0.15}};
}

// A zero result from an Ov call counts as failure, and the message carries OvGetError().
void require(int32_t result, const char* what) {
  if (!result) throw std::runtime_error(std::string("knights: ") + what + " (error " + std::to_string(OvGetError()) + ")");
}

// Round parts get vertex lighting and a higher third surface value, flat parts facet lighting;
// geometry() calls this before each part's primitives.
void finish(const std::array<double, 3>& c, bool round) {
  require(OvModelColor(c[0], c[1], c[2]), "colour");
  require(OvModelSurface(0.45, 0.65, round ? 0.25 : 0.1), "surface");
  require(OvModelLightSampling(round ? OvVertexLit : OvFacet), "light sampling");
  require(OvModelGeometrySampling(OvSolid), "geometry sampling");
}

// A primitive placed at a point of the part's own frame.
void at(Vec where, const std::function<int32_t()>& primitive, const char* what) {
  require(OvTransformBegin(), "transform");
  require(OvModelTranslate(where.x, where.y, where.z), "translate");
  require(primitive(), what);
  require(OvTransformEnd(), "transform");
}
// A tube hanging `length` below the pivot, closed at its lower end.
void hanging(double length, double radius) {
  at({0, -length, 0}, [&] { return OvModelCylinder(length, radius, radius, 8); }, "cylinder");
  require(OvTransformBegin(), "transform");
  require(OvModelTranslate(0, -length, 0), "translate");
  require(OvModelRotate(1, 0, 0, 180), "rotate");
  require(OvModelDisc(0, radius, 8), "disc");
  require(OvTransformEnd(), "transform");
}

// A part's geometry in its own frame (the pivot at the origin).
void geometry(int tag, const Colours& c) {
  // Tags not handled here throw, as in rigPart(). The sword calls finish() a second time, so its
  // guard and blade take a colour different from the grip's.
  switch (tag) {
    case 1: finish(c.armour, false); at({}, [] { return OvModelBlock(0.22, 0.10, 0.14); }, "pelvis"); break;
    case 2:
      finish(c.armour, false);
      at({0, 0.12, 0}, [] { return OvModelBlock(0.26, 0.24, 0.16); }, "torso");
      at({0, 0.24, 0}, [] { return OvModelCylinder(0.02, 0.035, 0.035, 8); }, "neck");
      break;
    case 4: {
      finish(c.cloth, false);
      // A quad 0.16 wide hanging 0.22 below the pivot in the part's z = 0 plane.
      const int32_t v[4] = {OvModelVertex(-0.08, 0, 0.0), OvModelVertex(-0.08, -0.22, 0.0),
                            OvModelVertex(0.08, -0.22, 0.0), OvModelVertex(0.08, 0, 0.0)};
      require(OvModelPolygon(4, v), "tabard");
      break;
    }
    case 7: finish(c.armour, true); at({0, 0.07, 0}, [] { return OvModelSphere(0.075, 3); }, "helmet"); break;
    case 3: finish(c.trim, true); at({}, [] { return OvModelCone(0.055, 0.02, 6); }, "plume"); break;
    case 18:
    case 19: finish(c.armour, true); at({}, [] { return OvModelHemisphere(0.06, 2); }, "pauldron"); break;
    case 8:
    case 10: finish(c.armour, true); hanging(0.15, 0.035); break;
    case 9:
    case 5: finish(c.armour, true); hanging(0.14, 0.03); break;
    case 20: finish(c.cloth, false); at({0, 0, 0.05}, [] { return OvModelBlock(0.18, 0.24, 0.02); }, "shield"); break;
    case 6: finish(c.armour, false); at({}, [] { return OvModelBlock(0.06, 0.06, 0.06); }, "gauntlet"); break;
    case 14:
      finish(c.trim, true);
      at({}, [] { return OvModelCylinder(kGripUp, 0.012, 0.012, 6); }, "grip");
      finish({0.85, 0.87, 0.90}, false);
      at({0, -0.035, 0}, [] { return OvModelBlock(0.10, 0.02, 0.03); }, "guard");
      // Centred halfway between kBladeFrom and kBladeTo with length 0.40, so its ends fall where
      // sword_tip() and blade_direction() measure.
      at({0, -(kBladeFrom + kBladeTo) / 2, 0}, [] { return OvModelBlock(0.04, kBladeTo - kBladeFrom, 0.01); }, "blade");
      break;
    case 11:
    case 15: finish(c.armour, true); hanging(0.23, 0.045); break;
    case 12:
    case 16: finish(c.armour, true); hanging(0.18, 0.04); break;
    case 13:
    case 17:
      finish(c.armour, false);
      // Centred between the foot bounds, so its bottom corners are the points that soles()
      // samples.
      at({0, (kFootLow + kFootHigh) / 2, (kFootBack + kFootFront) / 2},
         [] { return OvModelBlock(2 * kFootHalf, kFootHigh - kFootLow, kFootFront - kFootBack); }, "foot");
      break;
    default: throw PoseError("knights: no part tagged " + std::to_string(tag));
  }
}

// The nine rotation values go in as three rows, each closed by 0, then the translation as a fourth
// row closed by 1: the row-vector layout records() writes.
OvMatrix toMatrix(const move_frames::Record& r) {
  std::array<float, 16> a{r.rotation[0], r.rotation[1], r.rotation[2], 0, r.rotation[3], r.rotation[4], r.rotation[5], 0,
                          r.rotation[6], r.rotation[7], r.rotation[8], 0, r.translation[0], r.translation[1],
                          r.translation[2], 1};
  OvMatrix m;
  OvIdentityMatrix(&m);
  OvSetMatrixArray(&m, a.data());
  return m;
}

void partClump(int tag, const Colours& c, const std::vector<move_frames::Record>& rest) {
  // rest is indexed by tag - 1, which holds because records() writes tags from 1 upward in order.
  const OvMatrix local = toMatrix(rest[size_t(tag - 1)]);
  require(OvTransformBegin(), "transform");
  require(OvModelTransform(&local), "placement");
  require(OvClumpBegin(), "clump");
  require(OvModelTag(tag), "tag");
  geometry(tag, c);
  // Recursion nests each child's clump inside its parent's, so the clump tree follows kRig.
  for (const Part& child : kRig)
    if (child.parent == tag) partClump(child.tag, c, rest);
  require(OvClumpEnd(nullptr) != nullptr, "part");
  require(OvTransformEnd(), "transform");
}

}  // namespace

// Turns a point in a part's own frame into model space.
Vec Posed::point(int tag, Vec local) const { return add(pivot[size_t(tag)], mul(axes[size_t(tag)], local)); }

double lowest_sole(const Posed& p) {
  double low = 1e9;
  for (const Vec& v : soles(p)) low = std::min(low, v.y);
  return low;
}

// A frame outside 0 to kFrames - 1 throws. The scan leaves i at the last key at or before f: f =
// 17 lies between keys 14 (KS) and 22 (KF), u = 3/8 and s = 0.31640625.
Posed frame(int f) {
  if (f < 0 || f >= kFrames) throw PoseError("knights: no frame " + std::to_string(f));
  const auto& k = keys();
  size_t i = 0;
  while (i + 1 < k.size() && k[i + 1].frame <= f) ++i;
  if (i + 1 == k.size() || f == k[i].frame) return standing(k[i].key);
  const double s = smoothstep(double(f - k[i].frame) / double(k[i + 1].frame - k[i].frame));
  return standing(blend(k[i].key, k[i + 1].key, s));
}

std::vector<move_frames::Record> records(const Posed& p) {
  std::vector<move_frames::Record> out;
  for (int tag = 1; tag <= kParts; ++tag) {
    const Part& part = rigPart(tag);
    const size_t t = size_t(tag), q = size_t(part.parent);
    // The parent's transpose expresses the child's axes and pivot offset in the parent's frame;
    // for the pelvis, parent 0 has the identity axes set by place().
    const Axes back = transposed(p.axes[q]);
    const Axes lc = mul(back, p.axes[t]);
    const Vec o = mul(back, sub(p.pivot[t], p.pivot[q]));
    move_frames::Record r{tag, {}, {}};
    // Row-vector form: row i holds the part's axis i in the parent's frame.
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) r.rotation[i * 3 + j] = element(lc[j][i]);
    r.translation = {element(o.x), element(o.y), element(o.z)};
    out.push_back(r);
  }
  return out;
}

// Each frame is posed afresh from the keys, not derived from the one before.
std::vector<move_frames::Frame> script() {
  std::vector<move_frames::Frame> out;
  for (int f = 0; f < kFrames; ++f) out.push_back({f, records(frame(f))});
  return out;
}

Vec sword_tip(const Posed& p) { return p.point(14, {0, -kBladeTo, 0}); }
// A unit vector from the blade's base to its tip; check() reads its y as the sine of the raise
// angle.
Vec blade_direction(const Posed& p) {
  const Vec d = sub(sword_tip(p), p.point(14, {0, -kBladeFrom, 0}));
  const double l = length(d);
  return {d.x / l, d.y / l, d.z / l};
}

bool in_eye_window(const Posed& p, Vec point) {
  const Axes& a = p.axes[7];
  const Vec d = sub(point, p.pivot[7]);
  // A point at or behind the eye is rejected before inEye() divides by its depth, which would
  // otherwise flip or blow up the ratios.
  if (-(a[0][1] * d.x + a[1][1] * d.y + a[2][1] * d.z) <= 0) return false;  // behind the eye
  const auto e = inEye(p, point);
  return std::abs(e[0]) <= kEyeWindowX && std::abs(e[1]) <= kEyeWindowY;
}

// Every frame must have its soles within 0.002 of kSole; the other targets apply only to the
// guard, strike, parry and follow-through frames.
void check() {
  for (int f = 0; f < kFrames; ++f) {
    const Posed p = frame(f);
    if (std::abs(lowest_sole(p) - kSole) > 0.002) fail(f, "the soles are at " + std::to_string(lowest_sole(p)));
    const Vec tip = sword_tip(p), dir = blade_direction(p);
    const double raised = std::asin(dir.y) / kDeg;
    // The frames of the KG keys: the blade must rise 65 +/- 3 degrees and its tip lie 0.45 +/-
    // 0.05 ahead of the body axis.
    if (f == 0 || f == 10 || f == 35 || f == 45 || f == 60 || f == 70) {
      if (std::abs(raised - 65) > 3) fail(f, "the guard's blade is raised " + std::to_string(raised));
      if (std::abs(tip.z - kBodyAxis - 0.45) > 0.05) fail(f, "the guard's tip is " + std::to_string(tip.z - kBodyAxis) + " ahead");
    }
    if (f >= 12 && f <= 14) {
      const Vec from = p.point(14, {0, -kBladeFrom, 0});
      if (!(from.z < kMiddle && tip.z > kMiddle)) fail(f, "the blade does not reach the middle");
      // s is the fraction along the blade where it meets the middle plane; the crossing's x must
      // lie within 0.03 of the centre line.
      const double s = (kMiddle - from.z) / (tip.z - from.z);
      const double x = from.x + s * (tip.x - from.x);
      if (std::abs(x) > 0.03) fail(f, "the blade crosses the middle " + std::to_string(x) + " off the centre line");
      if (std::abs(tip.z - kBodyAxis - 0.76) > 0.05) fail(f, "the strike's tip is " + std::to_string(tip.z - kBodyAxis) + " ahead");
    }
    if (f >= 48 && f <= 50 && std::abs(raised) > 5) fail(f, "the parry's blade is raised " + std::to_string(raised));
    // In both the strike and the parry the knight must be able to see its own sword tip.
    if ((f >= 12 && f <= 14) || (f >= 48 && f <= 50)) {
      if (!in_eye_window(p, tip)) fail(f, "the tip is outside the eye's window");
    }
    if (f == 22 && tip.y <= kSole) fail(f, "the follow-through's tip is below the floor");
  }
}

OvClump* model(int knight) {
  const Colours c = colours(knight);
  // Each part is placed by its frame 0 record, the guard pose.
  const std::vector<move_frames::Record> rest = records(frame(0));
  require(OvClumpBegin(), "root");  // untagged, without geometry: the demonstration places the knight with it
  partClump(1, c, rest);
  OvClump* root = OvClumpEnd(nullptr);
  require(root != nullptr, "the knight");
  return root;
}

image_writer::Image castle(int width, int height) {
  Canvas c(width, height, {0, 0, 0}, true);
  // At 480 high the horizon is at row 264 and the wall top at 204.
  const int horizon = height * 55 / 100;
  c.vertical_gradient(0, horizon, {70, 110, 190}, {175, 200, 230});
  c.vertical_gradient(horizon, height, {120, 105, 85}, {75, 65, 55});
  c.periodic_noise(horizon, height, 16, {60, 50, 40}, 0.25, "castle-court");
  // The curtain wall all round, with towers at whole fractions of the turn so that the picture tiles.
  const Rgb wall{150, 145, 135}, tower{130, 125, 118}, roof{120, 45, 40}, gate{50, 40, 35};
  const int wallTop = horizon - height / 8;
  c.rect(0, wallTop, width, horizon, wall);
  // At 640 wide the merlons are 16 px apart and 8 px wide, rising height / 60 = 8 px above the
  // wall.
  for (int x = 0; x < width; x += width / 40) c.rect(x, wallTop - height / 60, x + width / 80, wallTop, wall);
  constexpr int kTowers = 6;
  for (int t = 0; t < kTowers; ++t) {
    const double cx = width * (t + 0.5) / kTowers;
    const double half = width / 50.0, top = wallTop - height / 7.0;
    c.rect(int(cx - half), int(top), int(cx + half), horizon, tower);
    const Point peak[3] = {{cx - half * 1.3, top}, {cx, top - height / 12.0}, {cx + half * 1.3, top}};
    c.polygon(peak, roof);
    // Only towers 0, 2 and 4 get a gate.
    if (t % 2 == 0) c.rect(int(cx - half / 2), horizon - height / 25, int(cx + half / 2), horizon, gate);
  }
  return c.image24();
}

// dir is prefixed directly to each file name, so it must end with a backslash.
void write_all(const std::string& dir) {
  check();
  {
    render::Session session;
    for (int k : {1, 2}) {
      OvClump* m = model(k);
      const std::string path = dir + "knight" + std::to_string(k) + ".ovx";
      // The clump is destroyed before a failed write throws, and the session's block closes before
      // the script and bitmaps are written.
      const bool ok = write_model_script(path, m);
      OvDestroyClump(m);
      if (!ok) throw WriteError("cannot write " + path + " (error " + std::to_string(OvGetError()) + ")");
    }
  }
  write_text(dir + "SCRIPTS\\knight.ovv", ovv_writer::write(script()));
  write_binary(dir + "TEXTURES\\castles.bmp", image_writer::writeBmp(castle(640, 480)));
  write_binary(dir + "TEXTURES\\castleb.bmp", image_writer::writeBmp(castle(800, 640)));
}

}  // namespace datagen::knights
