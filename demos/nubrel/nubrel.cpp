// The n-body demonstration: the cage, the bodies, their collisions and motion, and the handlers.
#include "demos/nubrel/nubrel.h"

#include <cmath>
#include <cstdio>

#include "demos/common/modelling.h"
#include "platform/dos/dos.h"

namespace nubrel {

namespace {

using demos::draw_text_line;
using demos::skeleton;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A coordinate from -1 up to just below 1, drawn from the DOS random sequence.
double randomComponent() { return demos::random_component(dos::rand()); }
double randomShade() { return demos::random_shade(dos::rand()); }

// Three separate statements fix the order of the rand calls (red, then green, then blue); passed
// straight as arguments their order would be unspecified, and the seeded colours would change.
void randomColour() {
  const double r = randomShade();
  const double g = randomShade();
  const double b = randomShade();
  OvModelColor(r, g, b);
}

// Kinds 0 to 2 are the cone, the sphere and the cylinder, and any other kind is a block. Each
// randomColour consumes rand values, so the prototypes depend on the seed CreateBodies sets first.
OvClump* buildPrototype(int kind) {
  return demos::model_clump([kind] {
    OvModelSurface(0.4, 0.7, 0.0);
    randomColour();
    switch (kind) {
      case 0:  // a cone on a disc
        OvModelTranslate(0, -0.075, 0);
        OvModelCone(0.15, 0.1, 12);
        // Turns the disc that follows over.
        OvModelRotate(1, 0, 0, 180);
        randomColour();
        OvModelDisc(0, 0.1, 12);
        break;
      case 1:
        OvModelSphere(0.1, 3);
        break;
      case 2:  // a closed cylinder
        OvModelTranslate(0, -0.075, 0);
        OvModelCylinder(0.15, 0.1, 0.1, 12);
        randomColour();
        OvModelDisc(0.15, 0.1, 12);
        OvModelRotate(1, 0, 0, 180);
        randomColour();
        OvModelDisc(0, 0.1, 12);
        break;
      default:
        OvModelBlock(0.1, 0.2, 0.15);
        break;
    }
  });
}

// Gives each polygon it is called on the next of seven colours; the running index is shared by
// every recoloured body. For example, recolour 9 picks index 2, blue.
OvPolygon* recolourPolygon(OvPolygon* p) {
  static constexpr std::array<Vec3, 7> kColours = {{{0.7, 0, 0},
                                                    {0, 0.7, 0},
                                                    {0, 0, 0.7},
                                                    {0.7, 0.7, 0},
                                                    {0.7, 0, 0.7},
                                                    {0, 0.7, 0.7},
                                                    {0.7, 0.7, 0.7}}};
  const Vec3& c = kColours[size_t(world().recolour++ % 7)];
  OvSetPolygonColor(p, c[0], c[1], c[2]);
  return p;
}

// The body's push along the axes it was inside the walls on, and its share of the motion along n.
Vec3 transfer(Body& b, const Vec3& n) {
  // A zero speed, or NaN from a broken motion, fails the test and yields no push.
  const double v = std::sqrt(dot(b.motion, b.motion));
  if (!(v > 0)) return {0, 0, 0};
  const Vec3 u{b.motion[0] / v, b.motion[1] / v, b.motion[2] / v};
  // Cosine between the direction of motion and n; a body moving across or away from the other body
  // transfers nothing.
  const double c = dot(n, u);
  if (!(c > 0)) return {0, 0, 0};
  const double k = c * kMotionTransfer * v;
  b.spinAxis = cross(u, n);
  // The spin rates shrink to zero for a head-on hit (c = 1). For example, v = 0.02 and c = 0.5
  // give k = 0.0095, spinRate1 = 3.42 and spinRate2 = -0.019.
  b.spinRate1 = (1 - c) * kSpinScale1 * k;
  b.spinRate2 = (1 - c) * kSpinScale2 * k;
  b.spinFrames = kSpinFrames;
  return {n[0] * k, n[1] * k, n[2] * k};
}

// Moves the body back along -n only on the axes where it was inside the walls, so a body held at a
// wall is not pushed through it.
void pushApart(Body& b, const Vec3& n, double push) {
  for (int a = 0; a < 3; ++a)
    if (b.axes & (1 << a)) b.position[size_t(a)] -= n[size_t(a)] * push;
}

}  // namespace

World& world() {
  static World w;
  return w;
}

// Called before any clumps exist; it drops clump pointers without destroying them.
void reset_world() { world() = World{}; }

// A value-initialised OvMatrix is all zeros rather than identity, so both matrices are set
// explicitly.
Body resting_body() {
  Body b;
  OvMatrixIdentity(&b.orientation);
  OvMatrixIdentity(&b.spin);
  return b;
}

demos::DemoSetup nubrel_setup() { return demos::wide_view_setup(demos::version_title("Nubrel(tm)")); }

bool BuildCage(OvScene* scene) {
  World& w = world();
  // Vertex indices are 1-based. The eight corners are 1 to 8, and the bottom corners sit at y
  // -1.005, just below the floor.
  w.cage = demos::model_clump([] {
    OvModelColor(0.4, 0.6, 0.0);
    for (const Vec3& v : {Vec3{-1, -1.005, 1}, Vec3{1, -1.005, 1}, Vec3{1, 1, 1}, Vec3{-1, 1, 1}, Vec3{-1, -1.005, -1},
                          Vec3{1, -1.005, -1}, Vec3{1, 1, -1}, Vec3{-1, 1, -1}})
      OvModelVertex(v[0], v[1], v[2]);
    struct Wall {
      std::array<int32_t, 4> quad;
      Vec3 surface;
    };
    // Five walls: front, right, back, left and top; the floor is the checkered grid below.
    for (const Wall& q : {Wall{{2, 1, 4, 3}, {0.5, 0.5, 0.5}}, Wall{{6, 2, 3, 7}, {0, 0, 0.7}},
                          Wall{{5, 6, 7, 8}, {0, 0.7, 0}}, Wall{{1, 5, 8, 4}, {0.7, 0, 0}}, Wall{{8, 7, 3, 4}, {0, 0.7, 0}}}) {
      OvModelSurface(q.surface[0], q.surface[1], q.surface[2]);
      OvModelQuad(q.quad[0], q.quad[1], q.quad[2], q.quad[3]);
    }
    // The floor: 9 x 9 points a quarter apart, 8 x 8 squares in two finishes.
    OvTransformBegin();
    OvModelTranslate(0, -1, 0);
    OvModelScale(0.25, 1, 0.25);
    // Floor vertex (i, j) gets index 9 + 9(i + 4) + (j + 4), so it follows the eight corners.
    for (int i = -4; i <= 4; ++i)
      for (int j = -4; j <= 4; ++j) OvModelVertex(i, 0, j);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        if ((r + c) % 2 == 0) {
          OvModelColor(0.5, 0.5, 0);
          OvModelSurface(0.5, 0.5, 0);
        } else {
          OvModelColor(0.5, 0.2, 0);
          OvModelSurface(1.0, 0, 0);
        }
        // The square's corner at (r, c) and its neighbours; r = 0, c = 0 gives quad 9, 10, 19, 18.
        const int32_t a = 9 + r * 9 + c;
        OvModelQuad(a, a + 1, a + 10, a + 9);
      }
    OvTransformEnd();
  });
  if (!w.cage) return false;
  OvAddClumpToScene(scene, w.cage);
  // If the bodies fail, the cage stays in the scene for destroy_objects to free.
  if (!CreateBodies(scene, w.bodies)) return false;
  w.selected = 0;
  w.frame = 1;
  return true;
}

bool CreateBodies(OvScene* scene, std::span<Body> bodies) {
  // A fixed seed gives every run the same kinds, colours and places.
  dos::srand(0);
  std::array<OvClump*, 4> prototypes{};
  bool made = true;
  // Calling buildPrototype before testing made keeps every prototype built even after a failure,
  // so the rand sequence stays the same.
  for (int k = 0; k < 4; ++k) made = (prototypes[size_t(k)] = buildPrototype(k)) != nullptr && made;
  for (Body& b : bodies) {
    if (!made) break;
    b = resting_body();
    const int kind = dos::rand() % 4;
    b.clump = OvDuplicateClump(prototypes[size_t(kind)]);
    if (!b.clump) {
      made = false;
      break;
    }
    // About one body in four ((rand & 7) < 2) has its polygons recoloured.
    if ((dos::rand() & 7) < 2) OvForAllPolygonsInClump(b.clump, recolourPolygon);
    OvAddClumpToScene(scene, b.clump);
    for (double& p : b.position) p = kWall * randomComponent();
  }
  // The duplicates stay in the scene; only the prototypes are destroyed.
  for (OvClump* p : prototypes)
    if (p) OvDestroyClump(p);
  return made;
}

int Collide(std::span<Body> bodies, int i, int j) {
  Body &a = bodies[size_t(i)], &b = bodies[size_t(j)];
  const Vec3 d{b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
  const double s = dot(d, d);
  // Coincident bodies give no direction to push along, and bodies at or beyond 0.2 apart do not
  // touch.
  if (s <= 0 || s >= kCollisionDistance * kCollisionDistance) return 0;
  const double length = std::sqrt(s);
  const Vec3 n{d[0] / length, d[1] / length, d[2] / length};
  const Vec3 back{-n[0], -n[1], -n[2]};  // from j towards i
  // Each body moves half the overlap; a distance of 0.15 gives 0.025 each.
  const double push = (kCollisionDistance - length) * kSeparation;
  const Vec3 ta = transfer(a, n);
  pushApart(a, n, push);
  const Vec3 tb = transfer(b, back);
  pushApart(b, back, push);
  // Motions change only after both transfers, so tb is computed from b's motion before the
  // collision.
  for (size_t k = 0; k < 3; ++k) {
    a.motion[k] += tb[k] - ta[k];
    b.motion[k] += ta[k] - tb[k];
  }
  return 1;
}

// The inner loop stops at the first later body that i hits, so each i resolves at most one such
// collision per frame.
void CollideAll(std::span<Body> bodies) {
  const int count = int(bodies.size());
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (Collide(bodies, i, j)) break;
}

void Integrate(std::span<Body> bodies, const Vec3& gravity) {
  World& w = world();
  // Body k's matrix is orthonormalized on frames where frame % 80 == 8k. Each body is done once
  // per 80 frames, eight frames apart; frame 24 does body 3. The zero check covers an empty span.
  const uint32_t period = 8 * uint32_t(bodies.size());
  for (size_t k = 0; k < bodies.size(); ++k) {
    Body& b = bodies[k];
    if (b.spinFrames > 0) {
      // A head-on collision leaves no axis and no rate: nothing turns.
      const double angle = b.spinRate1 - b.spinRate2;
      // The spin matrix keeps accumulating rotation while spinFrames lasts. After that it keeps
      // its last value, so the body goes on turning by it each frame.
      if (dot(b.spinAxis, b.spinAxis) > 0 && angle != 0)
        OvRotateMatrix(&b.spin, b.spinAxis[0], b.spinAxis[1], b.spinAxis[2], angle, OvPostconcat);
      --b.spinFrames;
    }
    OvMatrix turned{};
    OvMultiplyMatrix(&b.orientation, &b.spin, &turned);
    if (period != 0 && w.frame % period == 8 * k)
      OvOrthonormalizeMatrix(&turned, &b.orientation);
    else
      b.orientation = turned;
    // The clump is placed at the position from before this step's move.
    if (b.clump) {
      OvMatrix placed{};
      OvCopyMatrix(&b.orientation, &placed);
      OvTranslateMatrix(&placed, b.position[0], b.position[1], b.position[2], OvPostconcat);
      OvTransformClump(b.clump, &placed, OvReplace);
    }
    b.axes = 0;
    for (size_t a = 0; a < 3; ++a) {
      b.motion[a] += gravity[a];
      b.position[a] += b.motion[a];
      // Leaving the walls reverses the motion without the gravity just added and damps it. For
      // example, motion -0.03 becomes -0.035, then leaves at 0.0285; the body is set on the wall
      // and its axis bit stays clear.
      if (b.position[a] < -kWall || b.position[a] > kWall) {
        b.motion[a] = -(b.motion[a] - gravity[a]) * kBounceDamping;
        b.position[a] = b.position[a] < 0 ? -kWall : kWall;
      } else {
        b.axes |= 1 << a;
      }
    }
  }
  ++w.frame;
}

Vec3 camera_gravity() {
  // Up stays (0, 1, 0) if the camera gives none.
  float up[3] = {0, 1, 0};
  OvGetCameraLookUp(skeleton().camera, up);
  return {up[0] * kGravity, up[1] * kGravity, up[2] * kGravity};
}

void step(bool follow) {
  World& w = world();
  // Collisions come before integration, so pushes and transfers move the bodies in this same step.
  CollideAll(w.bodies);
  Integrate(w.bodies, camera_gravity());
  if (follow) {
    OvVector at{0, 0, 0};
    // A body without a clump leaves the camera pointed at the origin.
    if (OvClump* c = w.bodies[size_t(w.selected)].clump) OvGetClumpOrigin(c, &at);
    OvPointCamera(skeleton().camera, at.x, at.y, at.z);
    // The up vector returns to +y while following, which also fixes gravity's direction.
    OvSetCameraLookUp(skeleton().camera, 0, 1, 0);
  }
  demos::render_frame();
}

void left_press(int32_t x, int32_t y, int) { world().drag.leftPress(x, y); }
void right_press(int32_t x, int32_t y, int) { world().drag.rightPress(x, y); }
void left_release() { world().drag.leftRelease(); }
void right_release() { world().drag.rightRelease(); }
void motion(int32_t x, int32_t y) { world().drag.motion(x, y); }

int32_t timed_run() {
  const int32_t before = demos::elapsed_ms();
  // Busy-waits for the clock's next tick so the timing starts on a tick boundary.
  int32_t start = before;
  while (start == before) start = demos::elapsed_ms();
  for (int i = 0; i < kTimedFrames; ++i) step(true);
  const int32_t took = demos::elapsed_ms() - start;
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "DosNubrel took %lu ms for %d frames\n", static_cast<unsigned long>(took),
                kTimedFrames);
  demos::show_camera_status(text.data());
  return took;
}

void key(int code) {
  if (code >= '0' && code <= '9') {
    // With ten bodies every digit is accepted.
    if (code - '0' < kBodyCount) world().selected = code - '0';
  } else if (code == 't' || code == 'T') {
    timed_run();
  }
}

// The camera follows the selected body only while no mouse drag is active.
void frame() { step(world().drag.mode == 0); }

void destroy_objects() {
  World& w = world();
  for (Body& b : w.bodies) {
    if (b.clump) OvDestroyClump(b.clump);
    // Nulling the pointers makes a second call do nothing.
    b.clump = nullptr;
  }
  if (w.cage) OvDestroyClump(w.cage);
  w.cage = nullptr;
}

const char* setup_objects() {
  // The library label goes on the row 24 above the bottom before the cage is built.
  draw_text_line(0, skeleton().height - 24, demos::library_kind("n-Body").c_str(), skeleton().white);
  if (!BuildCage(skeleton().scene)) return "Insufficient memory for the cage and its bodies\n";
  return nullptr;
}

demos::DemoHandlers nubrel_handlers() {
  demos::DemoHandlers h;
  h.setupObjects = setup_objects;
  h.destroyObjects = destroy_objects;
  h.leftPress = left_press;
  h.rightPress = right_press;
  h.leftRelease = left_release;
  h.rightRelease = right_release;
  h.motion = motion;
  h.key = key;
  h.frame = frame;
  return h;
}

int nubrel_main(int argc, char** argv) {
  // Both resets let repeated in-process runs start from the same state.
  demos::reset_skeleton();
  reset_world();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", nubrel_setup())) return -1;
  return demos::run_demo(nubrel_handlers());
}

}  // namespace nubrel
