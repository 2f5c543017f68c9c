/*
 * Builds each fighter's move frames from hand-set key poses. keys() gives a move's key poses by
 * frame; frame() finds the keys around a frame, eases between them with smoothstep through
 * blend(), and place() walks kParts parent-first, chaining joint rotations into a position and
 * axes for every part. Grounded frames are raised or lowered until the lowest sole corner touches
 * the floor; airborne frames take eased key heights but are never let below it. records() turns
 * the placement into parent-relative rotation and translation on the 2^-16 grid, and move() does
 * so for every frame. check() runs the same frames for one fighter and throws PoseError when
 * soles, reach, the final lying pose or a loop's closure are off.
 */
#include "tools/datagen/pose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tools/datagen/rng.h"

namespace datagen::pose {

namespace {

// Every angle in the keys is in degrees; rotation() scales by kRad before taking sines and
// cosines.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// ---- Key poses ------------------------------------------------------------------------------------------

struct Angles {
  // Pitch, yaw and roll in degrees, passed to rotation() as turns about x, y and z.
  double p = 0, y = 0, r = 0;
};

// Indexes the two-element side arrays of Key.
enum Side { L = 0, R = 1 };

// One key pose. Sides are [L, R]; an ankle not given keeps the sole level.
struct Key {
  Angles pelvis, trunk;
  double neck = 0;
  std::array<Angles, 2> shoulder{}, hip{};
  std::array<double, 2> elbow{}, knee{};
  std::array<std::optional<double>, 2> ankle{};
  // lg becomes the forward (z) position of the root parts in place(); air is added to the pelvis
  // height by key_height, which frame() uses only for frames that are not grounded.
  double lg = 0, air = 0;
  // When set, replaces the height solved from the soles, as for FL and LIE, which do not stand on
  // their feet.
  std::optional<double> height;
};

// The ankle that keeps the sole level under the pelvis, hip and knee pitches.
double level_ankle(const Key& k, int side) { return -(k.pelvis.p + k.hip[size_t(side)].p + k.knee[size_t(side)]); }
// For G's left side: pelvis 0, hip -15 and knee 25 give an ankle of -10.
double ankle_of(const Key& k, int side) { return k.ankle[size_t(side)].value_or(level_ankle(k, side)); }

// The guard stance that most keys start from and that most moves begin and end on.
Key G() {
  Key k;
  k.shoulder = {Angles{-50, -20, 10}, Angles{-40, 20, -10}};
  k.elbow = {-100, -110};
  k.hip = {Angles{-15}, Angles{10}};
  k.knee = {25, 20};
  return k;
}
Key B1() {
  Key k = G();
  k.trunk.p = 4;
  k.neck = -4;
  return k;
}
Key W(double yaw) {
  Key k = G();
  k.trunk.y = yaw;
  k.lg = -0.05;
  return k;
}
Key PL() {
  Key k = G();
  k.lg = 0.32;
  k.trunk.y = -40;
  k.shoulder[L] = {-90, -5, 0};
  k.elbow[L] = 0;
  k.hip = {Angles{-35}, Angles{25}};
  k.knee = {45, 10};
  return k;
}
Key PR() {
  Key k = G();
  k.lg = 0.32;
  k.trunk.y = 40;
  k.shoulder[R] = {-90, 5, 0};
  k.elbow[R] = 0;
  k.hip = {Angles{25}, Angles{-35}};
  k.knee = {10, 45};
  return k;
}
Key PU() {
  Key k = PR();
  k.shoulder[R].p = -110;
  return k;
}
// The right hip at -95 with a straight knee and a given ankle of 60, so the right foot does not
// stay level.
Key KR() {
  Key k = G();
  k.lg = 0.25;
  k.trunk.p = 20;
  k.hip = {Angles{-5}, Angles{-95}};
  k.knee = {15, 0};
  k.ankle[R] = 60;
  return k;
}
Key KL() {
  Key k = G();
  k.lg = 0.25;
  k.trunk.p = 20;
  k.hip = {Angles{-95}, Angles{-5}};
  k.knee = {0, 15};
  k.ankle[L] = 60;
  return k;
}
Key KH() {
  Key k = KR();
  k.trunk.p = 25;
  k.hip[R].p = -110;
  return k;
}
Key DB() {
  Key k = KR();
  k.pelvis.y = 45;
  k.hip[R] = {-95, -45, 0};
  return k;
}
Key BL() {
  Key k = G();
  k.shoulder = {Angles{-80, -35, 0}, Angles{-80, 35, 0}};
  k.elbow = {-80, -80};
  return k;
}
Key HT() {
  Key k = G();
  k.trunk.p = 25;
  k.neck = 20;
  k.lg = -0.10;
  k.shoulder[L].r = 30;
  k.shoulder[R].r = -30;
  return k;
}
Key HT2() {
  Key k = G();
  k.trunk.p = 10;
  k.neck = 10;
  k.lg = -0.05;
  return k;
}
Key CR() {
  Key k = G();
  k.hip = {Angles{-60}, Angles{-45}};
  k.knee = {100, 95};
  return k;
}
Key AP() {
  // Starts from a zero Key rather than G, so pelvis, trunk and neck are all zero.
  Key k;
  k.air = 0.35;
  k.shoulder = {Angles{-150}, Angles{-150}};
  k.elbow = {-20, -20};
  k.hip = {Angles{-70}, Angles{-70}};
  k.knee = {110, 110};
  return k;
}
Key AL() {
  Key k = AP();
  k.air = 0.20;
  k.hip = {Angles{-30}, Angles{-30}};
  k.knee = {40, 40};
  return k;
}
Key FK(double air = 0.40) {
  Key k = KR();
  k.air = air;
  k.hip[L].p = -60;
  k.knee[L] = 100;
  return k;
}
Key WS() {
  Key k = G();
  k.trunk.p = 10;
  k.trunk.y = -40;
  k.hip = {Angles{-40}, Angles{-30}};
  k.knee = {60, 55};
  return k;
}
Key CH() {
  Key k = G();
  k.hip = {Angles{-5}, Angles{-90}};
  k.knee = {15, 90};
  k.ankle[R] = 0;
  return k;
}
Key FL() {
  Key k;
  k.height = 0.40;
  k.pelvis.p = -45;
  k.trunk.p = 10;
  k.shoulder = {Angles{-120}, Angles{-120}};
  k.hip = {Angles{-30}, Angles{-20}};
  k.knee = {20, 20};
  return k;
}
Key LIE() {
  Key k;
  k.height = 0.10;
  k.pelvis.p = -90;
  k.shoulder = {Angles{-170, 0, 20}, Angles{-170, 0, -20}};
  k.hip = {Angles{0, 0, 10}, Angles{0, 0, -10}};
  k.ankle = {0.0, 0.0};
  return k;
}
Key WM(bool second) {
  Key k;
  k.trunk.p = -25;
  // second swaps which shoulder is at -160 and which at -20.
  k.shoulder = {Angles{second ? -20.0 : -160.0, 0, 30}, Angles{second ? -160.0 : -20.0, 0, -30}};
  k.elbow = {-10, -10};
  k.hip = {Angles{-10}, Angles{-10}};
  k.knee = {15, 15};
  return k;
}
Key DZ() {
  Key k;
  k.trunk.p = 10;
  k.neck = 20;
  k.shoulder = {Angles{-10}, Angles{-10}};
  k.elbow = {-20, -20};
  k.hip = {Angles{-10}, Angles{-10}};
  k.knee = {20, 20};
  return k;
}
Key M(double lh, double lk, double rh, double rk) {
  Key k = G();
  k.hip = {Angles{lh}, Angles{rh}};
  k.knee = {lk, rk};
  return k;
}
Key SS1() {
  Key k = G();
  k.hip[L].r = 15;
  k.hip[R].r = -5;
  return k;
}
Key VC() {
  Key k = G();
  k.shoulder = {Angles{-40}, Angles{-40}};
  k.elbow = {-130, -130};
  return k;
}
Key VU() {
  Key k = G();
  k.neck = -15;
  k.shoulder = {Angles{-170, 0, 20}, Angles{-170, 0, -20}};
  k.elbow = {-10, -10};
  return k;
}
// PKB eases the pelvis yaw from 0 to 360 between frames 8 and 13, a whole turn, then holds it.
Key with_yaw(Key k, double yaw) {
  k.pelvis.y += yaw;
  return k;
}

// The three strikes of a fighter: fists for a and b, feet for s and h.
bool kicks(char moves) { return moves == 's' || moves == 'h'; }
Key strike(char moves, int n) {
  // n is 1, 2 or 3; any other n takes the third strike.
  if (kicks(moves)) return n == 1 ? KL() : n == 2 ? KR() : KH();
  return n == 1 ? PL() : n == 2 ? PR() : PU();
}
// The victory shout's frame (the game plays the shout there).
int shout_frame(char moves) { return moves == 'a' ? 20 : moves == 'b' ? 26 : moves == 'h' ? 25 : 10; }

struct KeyAt {
  int frame;
  Key key;
};

// The keys of a move, ascending; loop frames are keys of their own.
std::vector<KeyAt> keys(char moves, const dravik::MoveGroup& g) {
  // Frames must start at 0 and ascend, since frame() takes the last key at or before the asked
  // frame; a part not listed throws.
  const std::string_view n = g.part;
  if (n == "ps") return {{0, G()}, {5, B1()}, {10, G()}};
  if (n == "rb1" || n == "rb2" || n == "rb3") {
    const int s = n == "rb1" ? 1 : n == "rb2" ? 2 : 3;
    // rb1 winds the trunk to +20, rb2 and rb3 to -20, before the strike.
    return {{0, G()}, {3, W(s == 1 ? 20 : -20)}, {6, strike(moves, s)}, {10, G()}};
  }
  if (n == "DB") return {{0, G()}, {3, W(-20)}, {6, DB()}, {10, G()}};
  if (n == "B") return {{0, G()}, {2, BL()}, {4, BL()}, {6, G()}};
  if (n == "GH1") return {{0, G()}, {2, HT()}, {6, HT2()}, {13, G()}};
  if (n == "J") return {{0, G()}, {1, CR()}, {5, AP()}};
  if (n == "JA" || n == "DJA") {
    const bool far = n == "DJA";
    Key ap = AP();
    if (far) ap.air = 0.45;
    const Key fk = FK(far ? 0.45 : 0.40);
    // The kick key is repeated at 9, 10 and 11 so the pose holds still over those frames.
    return {{0, G()}, {2, CR()}, {6, ap}, {9, fk}, {10, fk}, {11, fk}, {14, AL()}, {17, G()}};
  }
  if (n == "MF") return {{0, G()}, {3, M(-35, 30, 20, 10)}, {5, M(-10, 30, -10, 30)}, {8, M(20, 10, -35, 30)}, {10, G()}};
  if (n == "SS") return {{0, G()}, {3, SS1()}, {6, G()}, {10, G()}};
  if (n == "PKB")
    return {{0, G()}, {4, WS()}, {8, KR()}, {13, with_yaw(KR(), 360)}, {16, with_yaw(KR(), 360)}, {20, with_yaw(G(), 360)}};
  if (n == "SKB") return {{0, G()}, {6, CH()}, {12, KR()}, {16, CH()}, {20, G()}};
  if (n == "kba") return {{0, HT()}, {3, FL()}, {7, LIE()}};
  if (n == "kbb" || n == "kbh") return {{0, HT()}, {4, HT()}, {9, FL()}, {13, LIE()}};
  if (n == "kbs") return {{0, HT()}, {5, HT()}, {11, FL()}, {15, LIE()}};
  if (n == "SD") return {{0, G()}, {4, WM(false)}, {8, WM(true)}, {12, WM(false)}, {15, WM(true)}};
  if (n == "P") return {{0, G()}, {3, HT2()}, {10, G()}};
  if (n == "JB") {
    Key cr = CR();
    cr.air = 0.12;
    cr.lg = -0.05;
    return {{0, G()}, {2, cr}, {5, G()}};
  }
  if (n == "T") {
    std::vector<KeyAt> k = {{0, G()}, {3, WM(false)}};
    for (int f = 4; f <= 10; ++f) {
      // phi takes sevenths of a turn over frames 4 to 10; at frame 4 cos is 1, giving shoulders
      // -160 and -20 and trunk -25, which is WM(false) itself.
      const double phi = 2 * kPi * (f - 4) / 7;
      Key c = WM(false);
      c.shoulder[L].p = -90 - 70 * std::cos(phi);
      c.shoulder[R].p = -90 + 70 * std::cos(phi);
      c.trunk.p = -25 + 5 * std::sin(phi);
      k.push_back({f, c});
    }
    return k;
  }
  if (n == "S") {
    std::vector<KeyAt> k = {{0, G()}, {2, DZ()}};
    for (int f = 4; f <= 14; ++f) {
      // Elevenths of a turn over frames 4 to 14; at frame 4 sin is 0, so the sway starts from DZ
      // unchanged.
      const double phi = 2 * kPi * (f - 4) / 11;
      Key c = DZ();
      c.trunk.r = 12 * std::sin(phi);
      c.pelvis.y = 8 * std::sin(phi);
      k.push_back({f, c});
    }
    k.push_back({15, DZ()});
    k.push_back({18, FL()});
    k.push_back({20, LIE()});
    return k;
  }
  // The middle key must fall between 5 and 30 to keep the frames ascending; the values shout_frame
  // gives lie from 10 to 26.
  if (n == "GM") return {{0, G()}, {5, VC()}, {shout_frame(moves), VU()}, {30, VU()}};
  throw PoseError("pose: no keys for the move " + std::string(n));
}

// The loop of a move that repeats frames: its first and last frame, and the pose one step after the last.
struct Loop {
  int first, last;
  Key after;
};
// The pose at phi equal to a whole turn, which check() compares with the loop's first frame to
// prove the repeat is seamless.
std::optional<Loop> loop_of(const dravik::MoveGroup& g) {
  if (g.part == "T") {
    Key c = WM(false);  // phi = 2 pi: the loop's first pose again
    c.shoulder[L].p = -90 - 70 * std::cos(2 * kPi * 7 / 7);
    c.shoulder[R].p = -90 + 70 * std::cos(2 * kPi * 7 / 7);
    c.trunk.p = -25 + 5 * std::sin(2 * kPi * 7 / 7);
    return Loop{4, 10, c};
  }
  if (g.part == "S") {
    Key c = DZ();
    c.trunk.r = 12 * std::sin(2 * kPi * 11 / 11);
    c.pelvis.y = 8 * std::sin(2 * kPi * 11 / 11);
    return Loop{4, 14, c};
  }
  return std::nullopt;
}

double lerp(double a, double b, double s) { return a + (b - a) * s; }
Angles lerp(Angles a, Angles b, double s) { return {lerp(a.p, b.p, s), lerp(a.y, b.y, s), lerp(a.r, b.r, s)}; }

// Height is not blended: the result has none set, so grounded frames solve it and frame() eases
// airborne heights itself.
Key blend(const Key& a, const Key& b, double s) {
  Key k;
  k.pelvis = lerp(a.pelvis, b.pelvis, s);
  k.trunk = lerp(a.trunk, b.trunk, s);
  k.neck = lerp(a.neck, b.neck, s);
  for (int i : {L, R}) {
    const size_t j = size_t(i);
    k.shoulder[j] = lerp(a.shoulder[j], b.shoulder[j], s);
    k.elbow[j] = lerp(a.elbow[j], b.elbow[j], s);
    k.hip[j] = lerp(a.hip[j], b.hip[j], s);
    k.knee[j] = lerp(a.knee[j], b.knee[j], s);
    // A given ankle eases from the other key's level one.
    if (a.ankle[j] || b.ankle[j]) k.ankle[j] = lerp(ankle_of(a, i), ankle_of(b, i), s);
  }
  k.lg = lerp(a.lg, b.lg, s);
  k.air = lerp(a.air, b.air, s);
  return k;
}

// Every part placed for a key pose with the pelvis at height h.
Posed place(const Key& k, double h) {
  // Indexed by tag, so every tag in kParts must be below 24.
  std::array<Mat3, 24> turn{};  // each part's rotation in the model, without its rest axes
  Posed out;
  // Slot 0 is the identity frame at the origin; parts whose parent is 0 are measured from it, as
  // records() relies on.
  out.parts[0] = {Mat3{}, Vec3{}};
  auto joint = [&](const Part& p) -> Mat3 {
    // Tags 1, 2, 10, 11 and 12 are left-side joints; every other tag reads the right side.
    const size_t s = p.tag == 1 || p.tag == 2 || p.tag == 10 || p.tag == 11 || p.tag == 12 ? L : R;
    switch (p.tag) {
      case 13: return rotation(k.pelvis.p, k.pelvis.y, k.pelvis.r);
      case 15:
      // Tags 15 and 7 each take half of the trunk angles.
      case 7: return rotation(k.trunk.p / 2, k.trunk.y / 2, k.trunk.r / 2);
      case 8: return rotation(k.neck, 0, 0);
      case 1:
      case 4: return rotation(k.shoulder[s].p, k.shoulder[s].y, k.shoulder[s].r);
      case 2:
      case 6: return rotation(k.elbow[s], 0, 0);
      case 10:
      case 16: return rotation(k.hip[s].p, k.hip[s].y, k.hip[s].r);
      case 11:
      case 17: return rotation(k.knee[s], 0, 0);
      case 12:
      case 18: return rotation(ankle_of(k, int(s)), 0, 0);
      default: return Mat3{};
    }
  };
  // A part's parent must come earlier in kParts, or turn[q] and its origin are still unset when
  // read.
  for (const Part& p : kParts) {
    const size_t t = size_t(p.tag);
    if (p.parent == 0) {
      turn[t] = joint(p);
      // Root parts stand at the pelvis height h and forward offset lg.
      out.parts[t].origin = {0, h, k.lg};
    } else {
      const Part& parent = part(p.parent);
      const size_t q = size_t(p.parent);
      turn[t] = turn[q] * joint(p);
      // The child joint lies at the rest offset between the two joints, turned by the parent's
      // rotation.
      out.parts[t].origin = out.parts[q].origin + turn[q] * (p.joint - parent.joint);
    }
    out.parts[t].axes = turn[t] * rest_axes(p.axes);
  }
  return out;
}

// The pelvis height that stands the lowest sole corner on the floor.
double solved_height(const Key& k) { return -lowest_sole(place(k, 0)); }
double key_height(const Key& k) { return k.height.value_or(solved_height(k)) + k.air; }

// A matrix element as the files hold it: on the 2^-16 grid, and never -0.
float element(double v) { return float(q16(v) + 0.0); }

// Eases 0..1 with zero slope at both ends; 0.25 gives 0.15625 and 0.5 stays 0.5.
double smoothstep(double u) { return u * u * (3 - 2 * u); }

// For fighter 'a', part "ps" and frame 5 this gives "aps frame 5".
std::string where(char moves, const dravik::MoveGroup& g, int f) {
  return std::string(1, moves) + std::string(g.part) + " frame " + std::to_string(f);
}

}  // namespace

// ---- Vectors and rotations ---------------------------------------------------------------------------------

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Mat3& a, Vec3 v) {
  const auto& m = a.m;
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}
Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a.m[size_t(i)][size_t(k)] * b.m[size_t(k)][size_t(j)];
      c.m[size_t(i)][size_t(j)] = s;
    }
  return c;
}
Mat3 transpose(const Mat3& a) {
  Mat3 t;
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) t.m[i][j] = a.m[j][i];
  return t;
}
// Yaw about y, pitch about x and roll about z; a vector is rolled first, then pitched, then yawed.
Mat3 rotation(double pitch, double yaw, double roll) {
  const double cp = std::cos(pitch * kRad), sp = std::sin(pitch * kRad);
  const double cy = std::cos(yaw * kRad), sy = std::sin(yaw * kRad);
  const double cr = std::cos(roll * kRad), sr = std::sin(roll * kRad);
  const Mat3 ry{{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}}};
  const Mat3 rx{{{{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}}}};
  const Mat3 rz{{{{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}}}};
  return ry * rx * rz;
}

// ---- Skeleton -------------------------------------------------------------------------------------------

const Part& part(int tag) {
  // The first part with the tag wins.
  for (const Part& p : kParts)
    if (p.tag == tag) return p;
  throw PoseError("pose: no part tagged " + std::to_string(tag));
}

Mat3 rest_axes(Axes a) {
  switch (a) {
    case Axes::Neck: return Mat3{{{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}};   // columns: x -> -x, y -> +z, z -> +y
    case Axes::Jaw: return Mat3{{{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}};    // columns: x -> x, y -> -z, z -> +y
    case Axes::Model: break;
  }
  return Mat3{};
}

const Letter& letter(char l) {
  for (const Letter& x : kLetters)
    if (x.letter == l) return x;
  throw PoseError(std::string("pose: no fighter ") + l);
}

// The zero key with the pelvis at its rest joint height.
Posed rest() { return place(Key{}, part(13).joint.y); }

// Jumps and knockdowns are airborne throughout; S leaves the floor from frame 16.
bool grounded(const dravik::MoveGroup& g, int f) {
  const std::string_view n = g.part;
  if (n == "J" || n == "JA" || n == "DJA" || n == "JB" || n == "kba" || n == "kbb" || n == "kbh" || n == "kbs") return false;
  return !(n == "S" && f >= 16);
}

Posed frame(char moves, const dravik::MoveGroup& g, int f) {
  if (f < 0 || f >= g.frames) throw PoseError("pose: no " + where(moves, g, f));
  const std::vector<KeyAt> k = keys(moves, g);
  size_t i = 0;
  while (i + 1 < k.size() && k[i + 1].frame <= f) ++i;
  Key key = k[i].key;
  double s = 0;
  const KeyAt* next = i + 1 < k.size() ? &k[i + 1] : nullptr;
  // Between keys the fraction is eased; for ps frame 2, keys 0 and 5 give 0.4, eased to 0.352.
  if (next && f > k[i].frame) {
    s = smoothstep(double(f - k[i].frame) / double(next->frame - k[i].frame));
    key = blend(k[i].key, next->key, s);
  }
  // Grounded frames ignore air and given heights and stand the soles on the floor.
  if (grounded(g, f)) return place(key, solved_height(key));
  // Airborne heights ease between the two keys' heights with the same fraction, then rise if any
  // sole corner dips below 0.
  double h = key_height(k[i].key);
  if (next && f > k[i].frame) h = lerp(h, key_height(next->key), s);
  const double low = lowest_sole(place(key, h));
  if (low < 0) h -= low;
  return place(key, h);
}

// Eight corners: the bottoms of the two feet, tags 12 and 18, at each side and at heel and toe.
std::array<Vec3, 8> sole_corners(const Posed& p) {
  std::array<Vec3, 8> out;
  size_t n = 0;
  for (int tag : {12, 18})
    for (double x : {-kFootHalfWidth, kFootHalfWidth})
      for (double z : {kFootBack, kFootFront}) out[n++] = p[tag].axes * Vec3{x, kFootBottom, z} + p[tag].origin;
  return out;
}

double lowest_sole(const Posed& p) {
  double low = std::numeric_limits<double>::infinity();
  for (const Vec3& v : sole_corners(p)) low = std::min(low, v.y);
  return low;
}

int striking_part(char moves, const dravik::MoveGroup& g) {
  const std::string_view n = g.part;
  // rb1 strikes with the left foot (12) or left hand (3), rb2 and rb3 with the right foot (18) or
  // right hand (9).
  if (n == "rb1") return kicks(moves) ? 12 : 3;
  if (n == "rb2" || n == "rb3") return kicks(moves) ? 18 : 9;
  return 18;  // DB, JA, DJA, PKB and SKB kick with the right foot
}

Vec3 furthest_ahead(const Posed& p, int tag) {
  const Placed& at = p[tag];
  // A hand's reach is a point kHandDrop down its own y axis, pushed kHandRadius further along
  // world z.
  if (tag == 3 || tag == 9) {
    Vec3 c = at.axes * Vec3{0, -kHandDrop, 0} + at.origin;
    c.z += kHandRadius;
    return c;
  }
  // A foot's reach is the box corner furthest along z.
  Vec3 best{0, 0, -std::numeric_limits<double>::infinity()};
  for (double x : {-kFootHalfWidth, kFootHalfWidth})
    for (double y : {kFootBottom, kFootTop})
      for (double z : {kFootBack, kFootFront}) {
        const Vec3 v = at.axes * Vec3{x, y, z} + at.origin;
        if (v.z > best.z) best = v;
      }
  return best;
}

std::vector<move_frames::Record> records(const Posed& p) {
  std::vector<move_frames::Record> out;
  // Records run over tags 1 to kMoveRecords, each relative to its parent, which may be the root
  // slot 0.
  for (int tag = 1; tag <= dravik::kMoveRecords; ++tag) {
    const Part& k = part(tag);
    const Placed& self = p[tag];
    const Placed& parent = p[k.parent];
    // Column form: a local point is at Lc p + t in the parent's frame; the file holds Lc's transpose.
    const Mat3 back = transpose(parent.axes);
    const Mat3 lc = back * self.axes;
    const Vec3 t = back * (self.origin - parent.origin);
    move_frames::Record r{tag, {}, {}};
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) r.rotation[i * 3 + j] = element(lc.m[j][i]);
    r.translation = {element(t.x), element(t.y), element(t.z)};
    out.push_back(r);
  }
  return out;
}

std::vector<move_frames::Frame> move(char moves, const dravik::MoveGroup& g) {
  std::vector<move_frames::Frame> out;
  for (int f = 0; f < g.frames; ++f) out.push_back({f, records(frame(moves, g, f))});
  return out;
}

void check(char moves) {
  for (const dravik::MoveGroup& g : dravik::kMoves) {
    for (int f = 0; f < g.frames; ++f) {
      const Posed p = frame(moves, g, f);
      // Grounded frames allow the lowest sole 0.005 off the floor either way; airborne ones must
      // only not go below it.
      if (grounded(g, f) && std::abs(lowest_sole(p)) > 0.005)
        throw PoseError("pose: the lowest sole is at " + std::to_string(lowest_sole(p)) + " in " + where(moves, g, f));
      if (!grounded(g, f) && lowest_sole(p) < -1e-9)
        throw PoseError("pose: a sole is below the floor in " + where(moves, g, f));
    }
    if (g.hitFrame >= 0) {
      const Vec3 tip = furthest_ahead(frame(moves, g, g.hitFrame), striking_part(moves, g));
      // The blow at the hit frame must reach at least 0.70 ahead and stay within 0.30 to either
      // side.
      if (tip.z < 0.70 || std::abs(tip.x) > 0.30)
        throw PoseError("pose: the blow reaches " + std::to_string(tip.z) + " ahead, " + std::to_string(tip.x) +
                        " aside in " + where(moves, g, g.hitFrame));
    }
    const std::string_view n = g.part;
    if (n == "kba" || n == "kbb" || n == "kbh" || n == "kbs" || n == "S") {
      const int f = g.frames - 1;
      const Posed p = frame(moves, g, f);
      const Vec3 face = p[13].axes * Vec3{0, 0, 1};
      // Lying on the back means the pelvis at 0.10 high with its z axis pointing straight up.
      if (std::abs(p[13].origin.y - 0.10) > 0.005 || face.y < 0.999)
        throw PoseError("pose: not lying on the back in " + where(moves, g, f));
      // The face plate is no joint: it rides 0.07 ahead of the head, 0.17 up when its wearer lies on his back.
      for (const Part& part : kParts)
        if (part.tag != 21 && p[part.tag].origin.y >= 0.16)
          throw PoseError(std::string("pose: the ") + part.name + " is up at " + std::to_string(p[part.tag].origin.y) +
                          " in " + where(moves, g, f));
    }
    if (const auto loop = loop_of(g)) {
      // The step from the last frame back to the first of the loop is the step the loop takes next.
      const Posed after = place(loop->after, solved_height(loop->after));
      const Posed first = frame(moves, g, loop->first);
      for (const Part& part : kParts) {
        const Vec3 d = after[part.tag].origin - first[part.tag].origin;
        if (std::abs(d.x) + std::abs(d.y) + std::abs(d.z) > 1e-9)
          throw PoseError("pose: the loop does not close at the " + std::string(part.name) + " in " +
                          where(moves, g, loop->last));
      }
    }
  }
}

}  // namespace datagen::pose
