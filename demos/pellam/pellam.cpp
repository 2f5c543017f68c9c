// The target-shooting demonstration: the tray, the targets and their bits, the throwing schedule, the
// motion, the picking and the counters.
#include "demos/pellam/pellam.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "demos/common/modelling.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace pellam {

namespace {

using demos::draw_text_line;
using demos::skeleton;

// Read models and their child offsets are scaled by this; the fallback sphere is built at target
// size and is not.
constexpr double kModelScale = 0.05;

double randomComponent() { return demos::random_component(next_random()); }
double randomShade() { return demos::random_shade(next_random()); }
// The three shades are drawn in separate statements, so red, green and blue always take successive
// random draws in that order.
Vec3 randomColour() {
  const double r = randomShade();
  const double g = randomShade();
  const double b = randomShade();
  return {r, g, b};
}

// A spin about a random axis by up to `degrees` a frame either way.
void randomSpin(OvMatrix& spin, double degrees) {
  const double x = randomComponent();
  const double y = randomComponent();
  const double z = randomComponent();
  // With an all-zero axis the spin stays the identity, so OvRotateMatrix never gets a zero axis.
  const double angle = randomComponent() * degrees;
  OvMatrixIdentity(&spin);
  if (x != 0 || y != 0 || z != 0) OvRotateMatrix(&spin, x, y, z, angle, OvReplace);
}

// The recolouring of the last four models: stripes of red and white, and a random colour a polygon.
OvPolygon* stripePolygon(OvPolygon* p) {
  // The stripe counter lives in the shared Game, so the alternation carries on from one polygon
  // and one model to the next and only restarts at reset_game.
  if (game().stripe++ % 2 == 0)
    OvSetPolygonColor(p, 1.0, 0.2, 0.2);
  else
    OvSetPolygonColor(p, 1.0, 1.0, 1.0);
  return p;
}
OvPolygon* speckle(OvPolygon* p) {
  const Vec3 c = randomColour();
  OvSetPolygonColor(p, c[0], c[1], c[2]);
  return p;
}

// Scales a read model, children's offsets included.
OvClump* scaleModel(OvClump* c, void* matrix) {
  // The vertices are scaled in place; a child clump also has the translation row of its matrix
  // scaled so its parts keep their places, while a top clump keeps its matrix.
  OvTransformClumpVertices(c, static_cast<const OvMatrix*>(matrix));
  if (OvGetClumpParent(c)) {
    OvMatrix placed{};
    OvGetClumpMatrix(c, &placed);
    for (int a = 0; a < 3; ++a) placed.m[3][a] = float(placed.m[3][a] * kModelScale);
    OvTransformClump(c, &placed, OvReplace);
  }
  return c;
}

// The trailing space blanks one cell left over from an earlier, longer number.
void drawCount(int32_t x, int value) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%i ", value);
  draw_text_line(x, skeleton().height - 16, text.data(), skeleton().white);
}

void setCursor(int which) {
  Game& g = game();
  // Nothing is done if this cursor is already shown or its record was never made; g.cursor changes
  // only when the device call succeeds, so a failed call is tried again on the next pick.
  if (g.cursor == which || g.cursorRecords[size_t(which)] == 0) return;
  const CursorPicture& c = kCursors[size_t(which)];
  uint32_t block[5] = {uint32_t(c.hotX), uint32_t(c.hotY), uint32_t(c.width), uint32_t(c.height),
                       g.cursorRecords[size_t(which)]};
  if (OvDeviceControl(OvCtlSetCursor, 0, block)) g.cursor = which;
}

// The three cursor records, made from their pictures in guest memory.
void makeCursors() {
  Game& g = game();
  for (size_t k = 0; k < kCursors.size(); ++k) {
    // The cells are copied into guest memory because the device call takes a linear address; the
    // copy is freed whether or not the record was made, and the record comes back in block[5].
    const std::string cells = cursor_cells(kCursors[k]);
    auto* text = static_cast<char*>(dos::malloc(cells.size()));
    if (!text) continue;
    std::memcpy(text, cells.data(), cells.size());
    uint32_t block[6] = {pc::lin(text), uint32_t(kCursors[k].width), uint32_t(kCursors[k].height),
                         skeleton().black, skeleton().white, 0};
    if (OvDeviceControl(OvCtlMakeCursorFromText, 0, block)) g.cursorRecords[k] = block[5];
    dos::free(text);
  }
}

// Only valid for clumps whose data was set to a MovingObject address; the tray carries tray_marker
// instead, which pick checks first.
MovingObject* recordOf(OvClump* c) { return reinterpret_cast<MovingObject*>(OvGetClumpData(c)); }

// The clump matrix is replaced with the orientation followed by the translation to the record's
// position.
void placeClump(MovingObject& r) {
  OvMatrix placed{};
  OvCopyMatrix(&r.orientation, &placed);
  OvTranslateMatrix(&placed, r.position[0], r.position[1], r.position[2], OvPostconcat);
  OvTransformClump(r.clump, &placed, OvReplace);
}

}  // namespace

// Each picture gives its width, height and hot spot, then rows split by ';' in which '.' is an
// empty cell; they are indexed by kArrow, kRing and kFire.
const std::array<CursorPicture, 3> kCursors = {{
    {16, 16, 0, 0,
     "aaaa............;abbbaaa.........;abbbbbbaaa......;abbbbbbbbba.....;.abbbbbbba......;.abbbbbba.......;"
     ".abbbbbba.......;..abbbbbba......;..abbaabbba.....;..aba..abbba....;...a....abbba...;.........abbba..;"
     "..........abbba.;...........abba.;............aa..;................."},
    {28, 20, 14, 15,
     "aaaaaa...a...aaaaa....aaaaa.;abbbbba.aba.abbbbba..abbbbba;abaaaa..aba.abaaaaba.abaaaa.;"
     "abaa....aba.abaaaaba.abaa...;abbba...aba.abbbbba..abbba..;abaa....aba.abaaaba..abaa...;"
     "aba.....aba.aba..aba.abaaaa.;aba.....aba.aba..aba.abbbbba;.a.......a...a....a...aaaaa.;"
     "............................;...........aaaaaaa..........;..........abbbbbbba.........;"
     ".........ab.......ba........;.........ab.......ba........;.........ab.......ba........;"
     ".........ab.......ba........;.........ab.......ba........;.........ab.......ba........;"
     "..........abbbbbbba.........;...........aaaaaaa..........."},
    {11, 10, 6, 5,
     "..aaaaaaa..;.abbbbbbba.;ab.......ba;ab.......ba;ab.......ba;ab.......ba;ab.......ba;ab.......ba;"
     ".abbbbbbba.;..aaaaaaa..."},
}};

// Returns exactly width times height characters: each row is cut or padded with spaces to the
// width, missing rows become all spaces, and '.' turns into a space, so "ab" at width 3 gives "ab
// ".
std::string cursor_cells(const CursorPicture& picture) {
  std::string cells;
  std::string_view rest = picture.rows;
  for (int r = 0; r < picture.height; ++r) {
    // find gives npos when no ';' is left, and the min clamps that to the rest of the text.
    const size_t end = std::min(rest.find(';'), rest.size());
    std::string_view row = rest.substr(0, end);
    // Clamped so that the last row, which has no ';', simply empties the rest.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    for (int c = 0; c < picture.width; ++c) {
      const char ch = size_t(c) < row.size() ? row[size_t(c)] : '.';
      cells.push_back(ch == '.' ? ' ' : ch);
    }
  }
  return cells;
}

// The single Game shared by every handler in this file.
Game& game() {
  static Game g;
  return g;
}

// Assigning a fresh Game clears the counters, slots and records; the matrices are then made
// identities, and only the bits get their kind here, since targets get theirs at launch.
void reset_game() {
  Game& g = game();
  g = Game{};
  for (MovingObject& r : g.targets) {
    OvMatrixIdentity(&r.orientation);
    OvMatrixIdentity(&r.spin);
  }
  for (MovingObject& r : g.bits) {
    r.kind = kBit;
    OvMatrixIdentity(&r.orientation);
    OvMatrixIdentity(&r.spin);
  }
}

// When a random function is set in the Game it replaces dos::rand for every draw.
int next_random() { return game().random ? game().random() : dos::rand(); }

// The scene's address serves as a value no MovingObject address can equal, which marks the tray's
// clump data.
intptr_t tray_marker() { return reinterpret_cast<intptr_t>(&skeleton().scene); }

demos::DemoSetup pellam_setup() { return demos::wide_view_setup("Targets:"); }

// The tray has a top square at y = 0 out to ±1 and a smaller bottom at y = −0.1, joined by six
// quads with 1-based vertex indices; success also starts the frame counter at 1.
bool BuildTray(OvScene* scene) {
  Game& g = game();
  g.tray = demos::model_clump([] {
    OvModelColor(0.4, 0.6, 0);
    for (const Vec3& v : {Vec3{-1, 0, -1}, Vec3{1, 0, -1}, Vec3{1, 0, 1}, Vec3{-1, 0, 1}, Vec3{-0.8, -0.1, -0.8},
                          Vec3{0.8, -0.1, -0.8}, Vec3{0.8, -0.1, 0.8}, Vec3{-0.8, -0.1, 0.8}})
      OvModelVertex(v[0], v[1], v[2]);
    struct Face {
      std::array<int32_t, 4> quad;
      Vec3 surface;
    };
    for (const Face& f : {Face{{4, 3, 2, 1}, {0.5, 0.5, 0.5}}, Face{{5, 6, 7, 8}, {0, 0.5, 0.5}},
                          Face{{4, 8, 7, 3}, {0.4, 0, 0}}, Face{{1, 2, 6, 5}, {0.4, 0, 0}},
                          Face{{2, 3, 7, 6}, {0.2, 0, 0}}, Face{{4, 1, 5, 8}, {0.2, 0, 0}}}) {
      OvModelSurface(f.surface[0], f.surface[1], f.surface[2]);
      OvModelQuad(f.quad[0], f.quad[1], f.quad[2], f.quad[3]);
    }
  });
  if (!g.tray) return false;
  OvSetClumpData(g.tray, tray_marker());
  OvAddClumpToScene(scene, g.tray);
  g.frame = 1;
  return true;
}

// A missing model file falls back to a copy of the sphere, and the function fails only when both
// are unavailable, yet it still fills the other slots; models 5 and 6 are striped and 7 and 8
// speckled.
bool LoadTargets(ThrowConfig& config) {
  const Vec3 colour = randomColour();
  OvClump* sphere = demos::model_clump([&] {
    OvModelSurface(0.4, 0.7, 0);
    OvModelColor(colour[0], colour[1], colour[2]);
    OvModelSphere(0.05, 3);
  });
  OvMatrix scale{};
  OvMatrixIdentity(&scale);
  OvScaleMatrix(&scale, kModelScale, kModelScale, kModelScale, OvReplace);
  bool made = true;
  for (size_t k = 0; k < kModelFiles.size(); ++k) {
    const std::string name(kModelFiles[k]);
    OvClump* model = OvReadShape(name.c_str());
    if (model) {
      OvForAllClumpsInHierarchyPointer(model, scaleModel, &scale);
    } else if (sphere) {
      // The default sphere is made at the targets' size already.
      model = OvDuplicateClump(sphere);
    }
    if (!model) {
      made = false;
      continue;
    }
    if (k == 5 || k == 6) OvForAllPolygonsInClump(model, stripePolygon);
    if (k == 7 || k == 8) OvForAllPolygonsInClump(model, speckle);
    config.models[k] = model;
  }
  // The sphere was only a template for copies and is destroyed once every slot has been tried.
  if (sphere) OvDestroyClump(sphere);
  return made;
}

// Each bit is a copy of a tetrahedron prototype, with speckled faces, its clump data pointing at
// its own record and its own spin of up to 10 degrees; the loop stops at the first failed copy,
// leaving the earlier bits for destroy_objects to free.
bool CreateBits(std::span<MovingObject> bits) {
  const Vec3 colour = randomColour();
  OvClump* prototype = demos::model_clump([&] {
    OvModelSurface(0.4, 0.7, 0);
    OvModelColor(colour[0], colour[1], colour[2]);
    OvModelVertex(0, 0.05, 0);
    OvModelVertex(-0.0433, -0.025, 0);
    OvModelVertex(0.0433, -0.025, 0);
    OvModelVertex(0, 0, 0.05);
    OvModelTriangle(1, 4, 3);
    OvModelTriangle(2, 4, 1);
    OvModelTriangle(4, 2, 3);
    OvModelTriangle(3, 2, 1);
  });
  bool made = prototype != nullptr;
  for (MovingObject& b : bits) {
    if (!made) break;
    b.clump = OvDuplicateClump(prototype);
    if (!b.clump) {
      made = false;
      break;
    }
    OvForAllPolygonsInClump(b.clump, speckle);
    OvSetClumpData(b.clump, reinterpret_cast<intptr_t>(&b));
    b.count = 0;
    b.kind = kBit;
    OvMatrixIdentity(&b.orientation);
    randomSpin(b.spin, 10);
  }
  if (prototype) OvDestroyClump(prototype);
  return made;
}

void LaunchTarget(ThrowConfig& c, OvClump* model) {
  Game& g = game();
  if (!model) return;
  MovingObject* slot = nullptr;
  // The first free slot is taken, but the loop still checks every slot so that a model already in
  // flight is not thrown again.
  for (MovingObject& r : g.targets) {
    // A model still in flight is not thrown a second time.
    if (r.count != 0 && r.clump == model) return;
    if (r.count == 0 && !slot) slot = &r;
  }
  if (!slot) return;
  MovingObject& r = *slot;
  r.count = 1;
  r.kind = kTarget;
  r.clump = model;
  OvSetClumpData(model, reinterpret_cast<intptr_t>(&r));
  r.position = {0, 0.5, 0};
  // A draw d becomes d / 32768, so d = 16384 gives 0.5 and a sideways motion of 0; the x, y and z
  // draws are taken in that order.
  const double rx = next_random() / 2.0 / 16384.0;
  r.motion[0] = c.sideX * 2 * rx - c.sideX;
  const double ry = next_random() / 2.0 / 16384.0;
  r.motion[1] = c.minUp + (c.maxUp - c.minUp) * ry;
  const double rz = next_random() / 2.0 / 16384.0;
  r.motion[2] = c.sideZ * 2 * rz - c.sideZ;
  randomSpin(r.spin, 20);
  placeClump(r);
  OvAddClumpToScene(skeleton().scene, model);
  ++g.thrown;
  drawCount(72, g.thrown);
}

// When the volley countdown runs out, a volley of volleySize targets starts, with a new countdown
// and a first delay; after that, one target is thrown each time the per-target delay runs out.
void ScheduleLaunches(ThrowConfig& c) {
  if (c.volleyCountdown > 0) {
    --c.volleyCountdown;
  } else {
    c.targetsLeft = c.volleySize;
    c.volleyCountdown = c.volleyDelayMin + next_random() % c.volleyDelaySpan;
    c.targetDelay = c.targetDelayMin + next_random() % c.targetDelaySpan;
  }
  if (c.targetsLeft <= 0) return;
  if (c.targetDelay > 0) {
    --c.targetDelay;
    return;
  }
  c.targetDelay = c.targetDelayMin + next_random() % c.targetDelaySpan;
  --c.targetsLeft;
  // Models are taken in turn; an empty slot still uses up its turn, because LaunchTarget ignores a
  // null model.
  OvClump* model = c.models[size_t(c.nextModel)];
  c.nextModel = (c.nextModel + 1) % kModelCount;
  LaunchTarget(c, model);
}

// Only the slot is freed: the clump leaves the scene but is kept for reuse, in config.models for
// targets and in the bit record for bits.
void RemoveObject(MovingObject& r) {
  r.count = 0;
  if (r.clump) OvRemoveClumpFromScene(r.clump);
}

// Up to n free bits that have clumps start at count 2 from the source's position and motion, each
// with a random spread; if fewer are free, fewer fly.
void Burst(const Vec3& position, const Vec3& motion, int n) {
  const double spread = game().config.spread;
  for (MovingObject& b : game().bits) {
    if (n <= 0) break;
    if (b.count != 0 || !b.clump) continue;
    b.count = 2;
    b.position = position;
    for (size_t a = 0; a < 3; ++a) b.motion[a] = motion[a] + spread * randomComponent();
    OvMatrixIdentity(&b.orientation);
    placeClump(b);
    OvAddClumpToScene(skeleton().scene, b.clump);
    --n;
  }
}

// count is 0 for a free slot and otherwise 1 plus the bounces so far; bits start at 2, so they get
// one bounce fewer than targets before bounceLimit removes them.
void MoveObjects(std::span<MovingObject> records, const ThrowConfig& config) {
  Game& g = game();
  // Each record is orthonormalised once per period, eight frames after the one before it: with
  // four records the period is 32 and record 2 is done on frames 16, 48 and so on.
  const uint32_t period = 8 * uint32_t(records.size());
  for (size_t k = 0; k < records.size(); ++k) {
    MovingObject& r = records[k];
    if (r.count == 0) continue;
    OvMatrix turned{};
    OvMultiplyMatrix(&r.orientation, &r.spin, &turned);
    if (period != 0 && g.frame % period == 8 * k)
      OvOrthonormalizeMatrix(&turned, &r.orientation);
    else
      r.orientation = turned;
    // The clump is placed at the position from before this frame's move.
    if (r.clump) placeClump(r);
    r.motion[1] += kFall;
    for (size_t a = 0; a < 3; ++a) r.position[a] += r.motion[a];
    // The floor exists only while falling and within ±1 on x and z; a body off the tray falls
    // until it passes kLost.
    if (r.motion[1] < 0 && std::abs(r.position[0]) < 1 && std::abs(r.position[2]) < 1) {
      const double floor = r.kind == kBit ? kBitFloor : kTargetFloor;
      if (r.position[1] < floor) {
        if (r.count <= config.bounceLimit) {
          // The vertical motion is reversed and damped, but the position is left below the floor.
          r.motion[1] = -r.motion[1] * kBounce;
          ++r.count;
        } else {
          // Only targets burst on landing; a bit that runs out of bounces is removed quietly.
          if (r.kind == kTarget) Burst(r.position, r.motion, kBurstOnLanding);
          RemoveObject(r);
        }
      }
    }
    // The count check keeps a body already removed by its landing from being removed twice.
    if (r.count != 0 && r.position[1] < kLost) RemoveObject(r);
  }
}

void show_counters() {
  const Game& g = game();
  const int32_t y = skeleton().height - 16;
  draw_text_line(0, y, "Targets:", skeleton().white);
  draw_text_line(104, y, "Hits:", skeleton().white);
  draw_text_line(192, y, "Shots:", skeleton().white);
  drawCount(72, g.thrown);
  drawCount(144, g.hits);
  drawCount(240, g.shots);
}

// The bottom 24 rows are not picked and count as off the tray, so a left press there counts a
// shot.
void pick(int32_t x, int32_t y) {
  Game& g = game();
  if (y >= skeleton().height - 24) {
    g.overTray = false;
    return;
  }
  OvPickResult found{};
  OvPickScene(skeleton().scene, x, y, skeleton().camera, &found);
  OvClump* c = found.kind == 1 ? found.clump : nullptr;
  // A model of several clumps carries its record on the top one.
  while (c && OvGetClumpData(c) == 0) c = OvGetClumpParent(c);
  g.overTray = c && OvGetClumpData(c) == tray_marker();
  if (g.overTray) {
    setCursor(kArrow);
    return;
  }
  MovingObject* r = c ? recordOf(c) : nullptr;
  if (!r || r->kind != kTarget || r->count == 0) {
    setCursor(kRing);
    return;
  }
  setCursor(kFire);
  // A hit needs a left press within the last kShotFrames event rounds; the removed target's count
  // of 0 stops it being hit again.
  if (g.shotCountdown > 0) {
    Burst(r->position, r->motion, kBurstOnHit);
    RemoveObject(*r);
    ++g.hits;
    drawCount(144, g.hits);
  }
}

// Every press arms the shot countdown; over the tray it starts a drag instead of counting a shot.
void left_press(int32_t x, int32_t y, int) {
  Game& g = game();
  g.shotCountdown = kShotFrames;
  if (g.overTray) {
    g.drag.leftPress(x, y);
  } else {
    ++g.shots;
    drawCount(240, g.shots);
  }
}

// Targets move before bits, so bits burst by a landing this frame also move this frame; the frame
// counter rises after rendering.
void frame() {
  Game& g = game();
  ScheduleLaunches(g.config);
  MoveObjects(g.targets, g.config);
  MoveObjects(g.bits, g.config);
  demos::render_frame();
  ++g.frame;
}

// Bits own their clumps, while target records only borrow the clumps in config.models, which are
// destroyed there, once each.
void destroy_objects() {
  Game& g = game();
  for (MovingObject& b : g.bits) {
    if (b.clump) OvDestroyClump(b.clump);
    b.clump = nullptr;
    b.count = 0;
  }
  for (MovingObject& t : g.targets) {
    t.clump = nullptr;
    t.count = 0;
  }
  for (OvClump*& m : g.config.models) {
    if (m) OvDestroyClump(m);
    m = nullptr;
  }
  if (g.tray) OvDestroyClump(g.tray);
  g.tray = nullptr;
  for (uint32_t& record : g.cursorRecords) {
    if (record) OvFree(pc::ptr<uint8_t>(record));
    record = 0;
  }
}

// Returns an error message or null; a tray failure short-circuits before the targets are loaded,
// and cursors that fail to be made are simply skipped by setCursor.
const char* setup_objects() {
  draw_text_line(0, skeleton().height - 24, demos::library_kind("Pellam").c_str(), skeleton().white);
  Game& g = game();
  if (!BuildTray(skeleton().scene) || !LoadTargets(g.config)) return "Insufficient memory for the tray and its targets\n";
  if (!CreateBits(g.bits)) return "Unable to duplicate bit clump.\n";
  makeCursors();
  show_counters();
  return nullptr;
}

demos::DemoHandlers pellam_handlers() {
  Game& g = game();
  demos::DemoHandlers h;
  h.setupObjects = setup_objects;
  h.destroyObjects = destroy_objects;
  // The shot countdown drops before every pick, so the shot window is counted in event rounds.
  h.beforeEvents = [&g](int32_t x, int32_t y) {
    if (g.shotCountdown > 0) --g.shotCountdown;
    pick(x, y);
  };
  h.leftPress = left_press;
  h.rightPress = [&g](int32_t x, int32_t y, int) { g.drag.rightPress(x, y); };
  h.leftRelease = [&g] { g.drag.leftRelease(); };
  h.rightRelease = [&g] { g.drag.rightRelease(); };
  h.motion = [&g](int32_t x, int32_t y) { g.drag.motion(x, y); };
  h.frame = frame;
  return h;
}

int pellam_main(int argc, char** argv) {
  // Extra arguments only produce a warning; the program carries on.
  if (argc > 1) dos::printf("Warning: This program takes no arguments\n");
  demos::reset_skeleton();
  reset_game();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", pellam_setup())) return -1;
  return demos::run_demo(pellam_handlers());
}

}  // namespace pellam
