// The whole knight demonstration stepped headless in demo mode on both boards, with a session of clicks
// and drags: Knight1, Observer, Demo (pause and on again), a right-drag orbit and a Ctrl-drag of the light.
// Pictures of the first frame, a transition, knight 1's eye view and a fading knight are compared with an
// independent rendering of the scene the test computes from the script's keyframes, the placements, the
// backdrop offset of the demonstration's formula, and the camera and light its rules give at each pass
// (checked pass by pass against the program's). From its run profile the program runs
// twice with the same captures, console and silent sound, and writes nothing outside its drive C.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/tolvar/tolvar.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "platform/dos/host_run.h"
#include "testing/scene_reference.h"
#include "testing/wav_probe.h"
#include "testing/host_file.h"

namespace tolvar {
namespace tolvar_session_test {

namespace fs = std::filesystem;
using demos::testing::DemoMachine;
using V3 = std::array<double, 3>;

// ---- The knights as the files hold them -----------------------------------------------------------------

// A row-vector affine matrix: p' = p R + t.
struct Affine {
  std::array<V3, 3> r{V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}};
  V3 t{0, 0, 0};
  V3 vector(V3 p) const {
    V3 o{0, 0, 0};
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) o[j] += p[i] * r[i][j];
    return o;
  }
  V3 point(V3 p) const {
    V3 o = vector(p);
    for (size_t j = 0; j < 3; ++j) o[j] += t[j];
    return o;
  }
  // This, then b.
  Affine then(const Affine& b) const {
    Affine c;
    for (size_t i = 0; i < 3; ++i) c.r[i] = b.vector(r[i]);
    c.t = b.point(t);
    return c;
  }
};

// A right-handed turn about y, then a move: the demonstration's placement of a knight.
Affine placement(double degrees, double x, double y, double z) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  Affine m;
  m.r = {V3{c, 0, -s}, V3{0, 1, 0}, V3{s, 0, c}};
  m.t = {x, y, z};
  return m;
}

struct Group {
  ov_scene::Finish finish;
  std::vector<std::vector<int32_t>> polygons;
};
struct PartData {
  int parent = 0;
  std::vector<V3> vertices;
  std::vector<V3> normals;  // mean of the unit normals of the polygons at each vertex
  std::vector<Group> groups;
};
struct KnightData {
  std::array<PartData, 21> parts;
};
std::array<KnightData, 2> g_knights;
// Keyframes by frame and tag, parsed here from the script's text.
std::vector<std::array<Affine, 21>> g_keys;

V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
V3 unit(V3 a) {
  const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / l, a[1] / l, a[2] / l};
}

int readKnights(int, char**) {
  OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
  if (!OvOpen("KVX", nullptr, 3, options) || !OvSetShapePath(".", 1)) return 1;
  for (int k = 0; k < 2; ++k) {
    OvClump* c = OvReadShape(k == 0 ? "KNIGHT1.OVX" : "KNIGHT2.OVX");
    if (!c) return 2;
    for (int32_t tag = 1; tag <= 20; ++tag) {
      OvClump* part = OvFindTaggedClump(c, tag);
      if (!part) return 3;
      PartData& p = g_knights[size_t(k)].parts[size_t(tag)];
      p.parent = OvGetClumpTag(OvGetClumpParent(part));
      for (int32_t v = 1; v <= OvGetClumpNumVertices(part); ++v) {
        const OvVertex* q = OvVertexAt(part->vertices, v);
        p.vertices.push_back({q->x, q->y, q->z});
      }
      p.normals.assign(p.vertices.size(), V3{0, 0, 0});
      OvForAllPolygonsInClumpPointer(part, [](OvPolygon* poly, void* out) {
        PartData& p = *static_cast<PartData*>(out);
        std::vector<int32_t> indices(size_t(OvGetPolygonNumVertices(poly)));
        OvGetPolygonVertexIndices(poly, indices.data());
        ov_scene::Finish f;
        OvVector colour;
        OvGetPolygonColor(poly, &colour);
        f.colour = {colour.x, colour.y, colour.z};
        f.ambient = int32_t(std::lround(OvGetPolygonAmbient(poly) * 256));
        f.diffuse = int32_t(std::lround(OvGetPolygonDiffuse(poly) * 256));
        f.specular = int32_t(std::lround(OvGetPolygonSpecular(poly) * 256));
        f.vertexLit = OvGetPolygonLightSampling(poly) == OvVertexLit;
        auto same = std::find_if(p.groups.begin(), p.groups.end(), [&](const Group& g) {
          return g.finish.colour == f.colour && g.finish.ambient == f.ambient && g.finish.diffuse == f.diffuse &&
                 g.finish.specular == f.specular && g.finish.vertexLit == f.vertexLit;
        });
        if (same == p.groups.end()) same = p.groups.insert(p.groups.end(), Group{f, {}});
        same->polygons.push_back(indices);
        const V3 a = p.vertices[size_t(indices[0] - 1)], b = p.vertices[size_t(indices[1] - 1)],
                 c = p.vertices[size_t(indices[2] - 1)];
        const V3 n = unit(cross(sub(b, a), sub(c, a)));
        for (int32_t i : indices)
          for (size_t j = 0; j < 3; ++j) p.normals[size_t(i - 1)][j] += n[j];
        return poly;
      }, &p);
      for (V3& n : p.normals) n = unit(n);
    }
    OvDestroyClump(c);
  }
  OvClose();
  return 0;
}

void parseScript(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  g_keys.clear();
  while (in >> word) {
    if (word == "frame") {
      int f = 0;
      in >> f;
      g_keys.resize(size_t(f) + 1);
    } else if (word == "transform") {
      int tag = 0;
      Affine m;
      in >> tag;
      for (V3& row : m.r) in >> row[0] >> row[1] >> row[2];
      in >> m.t[0] >> m.t[1] >> m.t[2];
      g_keys.back()[size_t(tag)] = m;
    }
  }
}

// The models and the script as the test reads them, once.
void loadKnightData() {
  if (g_keys.size() == 86) return;
  DemoMachine m;
  ASSERT_EQ(m.run(readKnights, {}, "").exit_code, 0);
  parseScript(demos::testing::demos_data() / "scripts" / "knight.ovv");
  ASSERT_EQ(g_keys.size(), 86u);
}

// ---- The program's state at each picture --------------------------------------------------------------------

struct Snapshot {
  uint64_t serial = 0;
  int view = 0, counter = 0;
  std::array<int32_t, 2> frame{};
  std::array<float, 2> opacity{};
  std::array<int, 2> state{};
  V3 position{}, at{}, up{};
  V3 light{};
  int32_t mouseX = 0, mouseY = 0;
  bool paused = false;
  int dragMode = 0;
  int32_t lastX = 0, lastY = 0;  // where the drag handlers last saw the pointer
};

Snapshot snapshot(uint64_t serial) {
  const Demo& d = demo();
  Snapshot s;
  s.serial = serial;
  s.view = d.view;
  s.counter = d.counter;
  s.paused = d.paused;
  for (size_t k = 0; k < 2; ++k) {
    s.frame[k] = d.knights[k].frame;
    s.opacity[k] = d.knights[k].opacity;
    s.state[k] = d.knights[k].state;
  }
  float v[3];
  OvGetCameraPosition(d.current, v);
  s.position = {v[0], v[1], v[2]};
  OvGetCameraLookAt(d.current, v);
  s.at = {v[0], v[1], v[2]};
  OvGetCameraLookUp(d.current, v);
  s.up = {v[0], v[1], v[2]};
  OvVector l;
  OvGetLightDirection(demos::skeleton().light, &l);
  s.light = {l.x, l.y, l.z};
  s.mouseX = demos::skeleton().previousX;
  s.mouseY = demos::skeleton().previousY;
  s.dragMode = d.dragMode;
  s.lastX = d.lastX;
  s.lastY = d.lastY;
  return s;
}

// A 24-bit BMP of the data set, read here.
image_writer::Image readBmp(const fs::path& p) {
  const std::string b = suite_testing::read_file(p);
  auto u32 = [&](size_t o) { return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 | uint32_t(uint8_t(b[o + 2])) << 16; };
  const int32_t w = int32_t(u32(18)), h = int32_t(u32(22));
  const size_t offset = u32(10), stride = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<image_writer::Rgb> px(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = offset + size_t(h - 1 - y) * stride + size_t(x) * 3;
      px[size_t(y) * size_t(w) + size_t(x)] = {uint8_t(b[at + 2]), uint8_t(b[at + 1]), uint8_t(b[at])};
    }
  return image_writer::colourImage(w, h, [&](int32_t x, int32_t y) { return px[size_t(y) * size_t(w) + size_t(x)]; });
}

// The offset of the demonstration's formula for a look direction.
std::array<int32_t, 2> offsetFor(V3 look, int32_t bw, int32_t bh, int32_t vh) {
  const double len = std::hypot(look[0], look[2]);
  const double a = std::acos(std::clamp(look[0] / len, -1.0, 1.0));
  double turn = std::trunc(bw * a * 0.1591545709192768);
  if (look[2] < 0) turn = -turn;
  const int32_t y = int32_t(std::trunc(bh * 0.5 * (1 - look[1]))) - vh / 2;
  return {bw / 2 + int32_t(turn), std::clamp(y, 0, bh - vh)};
}

// A knight's part in world space at a frame of the script: its keyframe, its parents' and the knight's
// placement (knight 1 turned by -90 degrees and moved to (1.3, 0.4, 0), knight 2 by 90 to (-1.3, 0.4, 0)).
Affine partWorld(int k, int32_t frame, int32_t tag) {
  const Affine root = k == 0 ? placement(-90, 1.3, 0.4, 0) : placement(90, -1.3, 0.4, 0);
  const auto& keys = g_keys[size_t(std::min<int32_t>(frame, int32_t(g_keys.size()) - 1))];
  Affine world = keys[size_t(tag)];
  for (int p = g_knights[size_t(k)].parts[size_t(tag)].parent; p != 0; p = g_knights[size_t(k)].parts[size_t(p)].parent)
    world = world.then(keys[size_t(p)]);
  return world.then(root);
}

// One knight's part (or all of them) in world space as shapes.
void addKnight(ov_scene::SceneDescription& d, int k, int32_t frame, double opacity, const std::vector<int32_t>& only) {
  for (int32_t tag = 1; tag <= 20; ++tag) {
    if (!only.empty() && std::find(only.begin(), only.end(), tag) == only.end()) continue;
    const Affine world = partWorld(k, frame, tag);
    const PartData& part = g_knights[size_t(k)].parts[size_t(tag)];
    for (const Group& g : part.groups) {
      ov_scene::Shape s;
      s.finish = g.finish;
      s.finish.opacity = opacity;
      for (const V3& v : part.vertices) {
        const V3 w = world.point(v);
        s.vertices.push_back({float(w[0]), float(w[1]), float(w[2])});
      }
      if (g.finish.vertexLit)
        for (const V3& n : part.normals) {
          const V3 w = unit(world.vector(n));
          s.normals.push_back({float(w[0]), float(w[1]), float(w[2])});
        }
      s.polygons = g.polygons;
      d.shapes.push_back(s);
    }
  }
}

// The nearest and farthest camera depth of a knight's part.
std::array<double, 2> depthRange(const Snapshot& s, int k, int32_t tag) {
  ov_scene::SceneDescription d;
  addKnight(d, k, s.frame[size_t(k)], 1.0, {tag});
  std::array<double, 2> r{1e9, -1e9};
  for (const ov_scene::Shape& shape : d.shapes)
    for (const OvVector& v : shape.vertices) {
      const double z = (v.x - s.position[0]) * s.at[0] + (v.y - s.position[1]) * s.at[1] + (v.z - s.position[2]) * s.at[2];
      r[0] = std::min(r[0], z), r[1] = std::max(r[1], z);
    }
  return r;
}

// The parts a knight sees of itself that lie wholly in front of the eye, or null when one of them
// crosses the plane of the eye (the reference does not clip at the near plane).
std::optional<std::vector<int32_t>> ownPartsInFront(const Snapshot& s, int k) {
  std::vector<int32_t> out;
  for (int32_t tag : kOwnViewTags) {
    const auto r = depthRange(s, k, tag);
    if (r[0] > 0.06) out.push_back(tag);
    else if (r[1] > 0) return std::nullopt;
  }
  return out;
}

ov_scene::SceneDescription describe(const Snapshot& s, int32_t w, int32_t h, const image_writer::Image& backdrop) {
  ov_scene::SceneDescription d;
  d.width = w;
  d.height = h;
  const int32_t vh = h - 24;
  d.camera.position = s.position;
  d.camera.at = s.at;
  d.camera.up = s.up;
  d.camera.right = cross(s.at, s.up);
  d.viewWindowWidth = 0.4;
  d.viewWindowHeight = double(vh) / w * 0.4;
  d.viewport = {0, 0, w, vh};
  d.lightDirection = s.light;
  d.lightBrightness = 1.0;
  d.backdrop = backdrop;
  d.backdropOffset = offsetFor(s.at, backdrop.width, backdrop.height, vh);
  return d;
}

// ---- The cameras and the light as the demonstration's rules move them ----------------------------------

double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 plus(V3 a, V3 b, double k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }

struct Camera {
  V3 position{0, 0, 0}, at{0, 0, -1}, up{0, 1, 0};  // a new camera
  // A new look-at keeps the look-up square to it; a new look-up is squared to the look-at.
  void lookAt(V3 a) {
    at = unit(a);
    up = unit(cross(cross(at, up), at));
  }
  void lookUp(V3 b) { up = unit(cross(cross(at, unit(b)), at)); }
};

// The session's drags, in pixels: the orbit from (w/2, h/3) 30 to the right, then with Ctrl the light
// from there 20 to the left and 15 down.
struct Drags {
  int32_t orbitX, lightX, lightY;
};
Drags dragsOf(int32_t w, int32_t h) { return {w / 2 + 30, w / 2 + 10, h / 3 + 15}; }

// Follows the program pass by pass from the views it reports, and gives the camera and the light each
// pass should leave: the observer 2.2 units from the origin at height 0, turned 2 degrees a pass unless
// paused and by the drag; transitions from the observer to a knight's eye (offset by 4 units along x at
// their start) in 30 steps; the eye view riding on the head part.
struct Rules {
  Drags drags;
  int view = kObserver, counter = 0, step = 0;
  double orbit = 0;  // degrees, +z towards +x
  bool orbitDragged = false, lightTurned = false;
  Camera eye;
  V3 light = unit({-1, -1, -1});

  Camera observer() const {
    const double a = orbit * M_PI / 180;
    Camera c;
    c.at = {-std::sin(a), 0, -std::cos(a)};
    c.position = {2.2 * std::sin(a), 0, 2.2 * std::cos(a)};
    return c;
  }

  // The camera shown after the pass that ended in state s.
  Camera pass(const Snapshot& s) {
    if (!orbitDragged && s.dragMode == 1 && s.lastX == drags.orbitX) {
      orbit -= 30;  // 30 pixels to the right pan by -30 degrees
      orbitDragged = true;
    }
    if (!lightTurned && s.dragMode == 2 && s.lastX == drags.lightX && s.lastY == drags.lightY) {
      light = unit(placement(20, 0, 0, 0).vector(light));  // 20 degrees about y, then -15 about x
      const double c = std::cos(-15 * M_PI / 180), sn = std::sin(-15 * M_PI / 180);
      Affine x;
      x.r = {V3{1, 0, 0}, V3{0, c, sn}, V3{0, -sn, c}};
      light = unit(x.vector(light));
      lightTurned = true;
    }
    if (!s.paused) orbit += 2;
    const bool eyes = view == kEyes1 || view == kEyes2;
    if (view == kObserver && (s.view == kToKnight1 || s.view == kToKnight2)) {
      view = s.view, counter = 1, step = 1;
    } else if (eyes && (s.view == kToKnight1 || s.view == kToKnight2)) {
      view = s.view, counter = kTransitionSteps - 1, step = -1;
    }
    if (view == kToKnight1 || view == kToKnight2) {
      const int k = view == kToKnight1 ? 0 : 1;
      const double t = counter * 0.0333333;
      V3 target = partWorld(k, s.frame[size_t(k)], kHeadTag).t;
      target[0] += (1 - t) * (k == 0 ? 4 : -4);
      const V3 from = observer().position;
      eye.position = plus(from, sub(target, from), t);
      eye.lookAt({-eye.position[0], -eye.position[1], -eye.position[2]});
      eye.lookUp({0, 1, 0});
      counter += step;
      if (counter >= kTransitionSteps) view = k == 0 ? kEyes1 : kEyes2;
      if (counter <= 0) view = kObserver;
    } else if (eyes) {
      const Affine head = partWorld(view == kEyes1 ? 0 : 1, s.frame[size_t(view - 1)], kHeadTag);
      eye.position = {0, 0, 0};
      eye.lookUp({0, 0, 1});
      eye.lookAt({0, -1, 0});
      eye.position = head.t;
      eye.at = unit(head.vector(eye.at));
      eye.up = unit(head.vector(eye.up));
    }
    return view == kObserver ? observer() : eye;
  }
};

struct Picture {
  Snapshot state;
  pc::Frame frame;
};

// The session: pointer moves in mickeys (two a pixel across, one down), the pointer kept off the text lines
// while a picture is taken.
std::string sessionScript(int32_t w, int32_t h, int endSeconds = 150) {
  int32_t px = 0, py = 0;
  auto to = [&](int32_t x, int32_t y) {
    const std::string m = "mouse move " + std::to_string(2 * (x - px)) + " " + std::to_string(y - py) + "\n";
    px = x, py = y;
    return m;
  };
  auto click = [&](int32_t x, int32_t y) {
    std::string c = to(x, y) + "+100ms mouse press L\n+100ms mouse release L\n+50ms ";
    return c + to(x, h / 2);
  };
  std::string s = "wait mouse move -3000 -3000\n";
  // Each piece on its own line: the order in which the operands of + are evaluated is unspecified.
  s += "@6s " + click(80, h - 4);  // Knight1
  s += "+150ms capture transition\n+6s capture eyes\n+200ms ";
  s += click(200, h - 4);  // Observer
  s += "+6s ";
  s += click(10, h - 4);  // Demo: pause
  s += "+500ms " + to(w / 2, h / 3);
  s += "+100ms mouse press R\n+200ms " + to(w / 2 + 30, h / 3);  // orbit
  s += "+200ms mouse release R\n+200ms down lctrl\n+100ms mouse press R\n+200ms ";
  s += to(w / 2 + 10, h / 3 + 15);  // the light
  s += "+200ms mouse release R\n+100ms up lctrl\n+500ms capture dragged\n+200ms ";
  s += click(10, h - 4);  // Demo: on again
  s += "@" + std::to_string(endSeconds) + "s capture late\n+100ms key esc\nlimit 400s\n";
  return s;
}

struct Session {
  pc::RunResult result;
  std::map<std::string, pc::Frame> named;
  std::map<std::string, Picture> pictures;  // first, transition, eyes, fading
  std::vector<Snapshot> states;
};

Session runSession(const std::string& card, const std::string& script, const fs::path& from = demos::testing::demos_data()) {
  DemoMachine m(card, from);
  m.config.argv0("C:\\KVXDEMO\\TOLVAR.EXE");
  m.config.set("capture.frames", "script");
  m.config.set("capture.dir", (m.drive.path() / "pics").string());
  Session run;
  run.result = m.run(tolvar_main, {}, script, [&](pc::Machine& machine) {
    observe_frames([&run, &machine] {
      const Snapshot s = snapshot(run.states.size() + 1);
      run.states.push_back(s);
      auto keep = [&](const char* name, bool when) {
        if (when && !run.pictures.count(name)) run.pictures[name] = {s, demos::testing::shown(machine)};
      };
      keep("first", true);
      keep("transition", s.view == kToKnight1 && s.counter == 16);
      if (s.view == kEyes1 && run.states.size() > 2 && run.states[run.states.size() - 3].view == kEyes1) {
        const auto parts = ownPartsInFront(s, 0);
        keep("eyes", parts && !parts->empty());
      }
      keep("fading", s.view == kObserver && (s.state[0] == kFadingOut || s.state[1] == kFadingOut) &&
                         std::min(s.opacity[0], s.opacity[1]) < 0.55f);
    });
  }, [&](pc::Machine& machine) { run.named = machine.capture().named(); });
  observe_frames({});
  return run;
}

void expectReference(const Picture& p, int32_t w, int32_t h, const image_writer::Image& backdrop, const std::string& name) {
  const Snapshot& s = p.state;
  const int hidden = s.view == kEyes1 ? 0 : s.view == kEyes2 ? 1 : -1;
  ov_scene::SceneDescription scene = describe(s, w, h, backdrop);
  for (int k = 0; k < 2; ++k)
    if (k != hidden) addKnight(scene, k, s.frame[size_t(k)], s.opacity[size_t(k)], {});
  const ov_scene::testing::SceneReference ref(scene);
  // In an eye view the knight's own sword, shield, gauntlet and forearm are drawn over the scene.
  fs::create_directories("tolvar_session_output");
  // In an eye view the knight's own sword, shield, gauntlet and forearm are drawn over the scene, lit by
  // the one light like the rest.
  std::optional<ov_scene::testing::SceneReference> own;
  ov_scene::SceneDescription ownScene = describe(s, w, h, {});
  ownScene.backColour = {1, 0, 1};
  if (hidden >= 0) {
    const auto parts = ownPartsInFront(s, hidden);
    ASSERT_TRUE(parts) << name;
    ASSERT_FALSE(parts->empty()) << name << ": none of the knight's own parts in sight";
    addKnight(ownScene, hidden, s.frame[size_t(hidden)], s.opacity[size_t(hidden)], *parts);
    own.emplace(ownScene);
  }
  pc::write_png("tolvar_session_output/" + name + ".png", p.frame);
  pc::write_png("tolvar_session_output/" + name + "-reference.png", ov_scene::testing::referencePicture(ref));
  ASSERT_EQ(p.frame.width, w) << name;
  ASSERT_EQ(p.frame.height, h) << name;
  const int32_t vh = h - 24;
  int wrong = 0, free = 0, ownPixels = 0;
  pc::Frame mask;
  mask.width = w;
  mask.height = h;
  mask.rgb.assign(size_t(w) * size_t(h) * 3, 0);
  std::vector<std::string> first;
  auto pointer = [&](int x, int y) { return x >= s.mouseX - 2 && x < s.mouseX + 34 && y >= s.mouseY - 2 && y < s.mouseY + 34; };
  std::vector<ov_scene::testing::Expect> expect(size_t(w) * size_t(vh));
  for (int y = 0; y < vh; ++y)
    for (int x = 0; x < w; ++x) {
      ov_scene::testing::Expect e = ref.at(x, y);
      if (own) {
        const ov_scene::testing::Expect o = own->at(x, y);
        const bool background = !o.free && o.lo == std::array<uint8_t, 3>{31, 0, 31} && o.hi == o.lo;
        if (!background) {
          e = o.free ? e.joined(o) : o;
          if (!pointer(x, y)) ++ownPixels;
        }
      }
      expect[size_t(y) * size_t(w) + size_t(x)] = e;
    }
  // Where the reference cannot tell whether a polygon's edge covers a pixel (its corners may snap either
  // way, and a clip at the viewport's border makes corners of its own), the pixel shows one of the
  // surfaces that meet there: a colour allowed within two pixels of it. Only where every pixel around is
  // as unsure may it show anything.
  constexpr int kReach = 2;
  for (int y = 0; y < vh; ++y)
    for (int x = 0; x < w; ++x) {
      if (pointer(x, y)) continue;
      ov_scene::testing::Expect e = expect[size_t(y) * size_t(w) + size_t(x)];
      if (e.free) {
        // The unsure pixel's own range joins the polygon's colour with what lies under it.
        std::optional<ov_scene::testing::Expect> near = e;
        near->free = false;
        for (int dy = -kReach; dy <= kReach; ++dy)
          for (int dx = -kReach; dx <= kReach; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= vh) continue;
            const ov_scene::testing::Expect& n = expect[size_t(ny) * size_t(w) + size_t(nx)];
            if (!n.free) near = near ? near->joined(n) : n;
          }
        if (near) e = *near;
      }
      free += e.free;
      if (e.accepts(p.frame.pixel(x, y))) continue;
      mask.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3] = 255;
      if (first.size() < 3) {
        std::ostringstream o;
        o << "(" << x << "," << y << ") shows " << std::hex << p.frame.pixel(x, y) << std::dec << " allowed "
          << int(e.lo[0]) << "-" << int(e.hi[0]) << " " << int(e.lo[1]) << "-" << int(e.hi[1]) << " " << int(e.lo[2])
          << "-" << int(e.hi[2]);
        first.push_back(o.str());
      }
      ++wrong;
    }
  // What is left: slivers of thin polygons (the swords) where a clip at the viewport's border turns an
  // edge by more than the reference's band; measured at most 150 pixels of a picture. In an eye view the
  // knight's own parts, drawn over the scene in a second pass, reach the viewport's bottom edge, where the
  // clip's new corners take shades a level off the reference's (measured 329 pixels at most, sword
  // slivers included), so a knight's eyes allow 400: far fewer than their parts cover, so a second
  // light on them shows.
  const int allowed = own ? 400 : 250;
  EXPECT_LE(wrong, allowed) << name << ", first at " << (first.empty() ? "" : first.front());
  if (wrong) pc::write_png("tolvar_session_output/" + name + "-wrong.png", mask);
  EXPECT_LE(free, 50) << name << ": pixels the reference cannot tell anything about";
  if (own) {
    EXPECT_GT(ownPixels, w * vh / 50) << name << ": the knight's own arm and sword";
  }
}

std::string line(const pc::Frame& f, int32_t y) {
  std::string t = demos::testing::read_text(f, 0, y, f.width / 8);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

class TolvarSession : public ::testing::TestWithParam<std::string> {};

TEST_P(TolvarSession, PicturesEqualTheReferenceOfTheKnightsCameraAndBackdrop) {
  const std::string card = GetParam();
  const bool large = card == "reference";
  const int32_t w = large ? 800 : 640, h = large ? 600 : 400;
  ASSERT_NO_FATAL_FAILURE(loadKnightData());
  const image_writer::Image backdrop = readBmp(demos::testing::demos_data() / "textures" / (large ? "castleb.bmp" : "castles.bmp"));
  const Session run = runSession(card, sessionScript(w, h));
  ASSERT_EQ(run.result.status, pc::RunStatus::Exited) << run.result.diagnostic;
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.result.leaks.none()) << run.result.leaks.items.front();
  // Every pass's camera and light as the rules give them; the pictures are drawn from those.
  Rules rules{dragsOf(w, h)};
  std::map<uint64_t, Snapshot> ruled;
  double worstPlace = 0, worstTurn = 0;
  uint64_t worstPass = 0;
  for (const Snapshot& s : run.states) {
    const Camera c = rules.pass(s);
    ASSERT_EQ(rules.view, s.view) << "pass " << s.serial;
    const double place = std::sqrt(dot(sub(c.position, s.position), sub(c.position, s.position)));
    const double turn = std::max({std::sqrt(dot(sub(c.at, s.at), sub(c.at, s.at))),
                                  std::sqrt(dot(sub(c.up, s.up), sub(c.up, s.up))),
                                  std::sqrt(dot(sub(rules.light, unit(s.light)), sub(rules.light, unit(s.light))))});
    if (std::max(place, turn) > std::max(worstPlace, worstTurn)) worstPass = s.serial;
    worstPlace = std::max(worstPlace, place), worstTurn = std::max(worstTurn, turn);
    Snapshot r = s;
    r.position = c.position, r.at = c.at, r.up = c.up, r.light = rules.light;
    ruled[s.serial] = r;
  }
  EXPECT_TRUE(rules.orbitDragged && rules.lightTurned) << "the session's drags never seen";
  // Single-precision steps over thousands of passes (measured: 1.4e-4 and 7.3e-4); a degree is 0.017.
  EXPECT_LT(worstPlace, 1e-3) << "the camera's place, worst at pass " << worstPass << " of " << run.states.size();
  EXPECT_LT(worstTurn, 2e-3) << "the camera's or the light's direction, worst at pass " << worstPass;
  for (const char* name : {"first", "transition", "eyes", "fading"}) {
    ASSERT_TRUE(run.pictures.count(name)) << name << " never shown";
    Picture p = run.pictures.at(name);
    p.state = ruled.at(p.state.serial);
    expectReference(p, w, h, backdrop, card + "-" + name);
  }
  // The first picture: knight 1 one frame into its bob, knight 2 still.
  EXPECT_EQ(run.pictures.at("first").state.frame, (std::array<int32_t, 2>{1, 0}));
  // The text lines: the status line before the pointer first crosses it, the others on every capture.
  EXPECT_EQ(line(run.pictures.at("first").frame, h - 8), "Demo    Knight1 Knight2 Observer");
  for (const auto& [name, f] : run.named) {
    EXPECT_EQ(line(f, h - 16), "Tolvar V1.3 KVX Only 16-bit Rendering") << name;
    EXPECT_EQ(line(f, h - 24), "Models and motion by Ostrane Inc.") << name;
  }
  // The session's clicks: knight 1's eyes, back to the observer, the pause and its end.
  auto seen = [&](auto pred) { return std::any_of(run.states.begin(), run.states.end(), pred); };
  EXPECT_TRUE(seen([](const Snapshot& s) { return s.view == kEyes1; }));
  EXPECT_TRUE(seen([](const Snapshot& s) { return s.paused; }));
  EXPECT_FALSE(run.states.back().paused);
  // The Ctrl drag turned the light.
  const V3 l0 = run.states.front().light, l1 = run.states.back().light;
  EXPECT_GT(std::abs(l0[0] - l1[0]) + std::abs(l0[1] - l1[1]) + std::abs(l0[2] - l1[2]), 0.1);
  // The console shows nothing.
  EXPECT_EQ(run.result.console.find_first_not_of(" \r\n"), std::string::npos) << run.result.console;
}

// Every file below a folder by its relative path, with its bytes.
std::map<std::string, std::string> files(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out.emplace(e.path().lexically_relative(root).generic_string(), suite_testing::read_file(e.path()));
  }
  return out;
}

TEST_P(TolvarSession, FromItsRunProfileTwiceByteIdenticalWithSilentSoundAndWritesOnlyOnItsDriveC) {
  const std::string card = GetParam();
  const int32_t w = card == "L7T9" ? 640 : 800, h = card == "L7T9" ? 400 : 600;
  ASSERT_NO_FATAL_FAILURE(loadKnightData());
  const fs::path bin = demos::testing::build_dir() / "bin";
  const auto dataBefore = files(demos::testing::demos_data());
  pc::testing::TestFolder tmp;
  tmp.write("session.scr", sessionScript(w, h, 40));
  std::array<pc::testing::HostRun, 2> runs;
  for (int i = 0; i < 2; ++i) {
    pc::testing::HostRunOptions o;
    o.cwd = tmp.str();
    const std::string out = tmp.str() + "/out" + std::to_string(i);
    o.env = {"PC_CONFIG=" + (bin / "tolvar.pcfg").string(), "XDG_DATA_HOME=" + tmp.str() + "/xdg",
             "PC_OPTIONS=frontend=headless;script=" + tmp.str() + "/session.scr;capture.frames=script;capture.audio=1;"
             "capture.console=1;card=" + card + ";capture.dir=" + out};
    o.timeout_s = 300;
    runs[size_t(i)] = pc::testing::run_host((bin / "tolvar").string(), o);
    ASSERT_EQ(runs[size_t(i)].exit_code, 0) << runs[size_t(i)].err;
  }
  const auto a = files(tmp.path() / "out0"), b = files(tmp.path() / "out1");
  EXPECT_TRUE(a == b) << "two stepped runs differ";
  EXPECT_EQ(runs[0].out, runs[1].out);
  for (const char* name : {"transition.png", "eyes.png", "dragged.png", "late.png", "audio.wav", "console.txt"})
    EXPECT_TRUE(a.count(name)) << name;
  EXPECT_EQ(a.count("console.txt") ? a.at("console.txt").find_first_not_of(" \r\n") : 0, std::string::npos);
  ASSERT_TRUE(a.count("audio.wav"));
  const std::string& wavBytes = a.at("audio.wav");
  const pc::wav_probe::Wav wav = pc::wav_probe::parse_wav(std::vector<uint8_t>(wavBytes.begin(), wavBytes.end()));
  ASSERT_TRUE(wav.riff);
  EXPECT_GT(wav.data.size(), 0u);
  EXPECT_EQ(std::count(wav.data.begin(), wav.data.end(), 0), std::ptrdiff_t(wav.data.size())) << "the knights make no sound";
  // The profile's pictures are those of the run the reference checks.
  const Session checked = runSession(card, sessionScript(w, h, 40));
  for (const auto& [name, frame] : checked.named) {
    const std::string png = (tmp.path() / (name + "-in-process.png")).string();
    ASSERT_TRUE(pc::write_png(png, frame));
    EXPECT_TRUE(files(tmp.path()).at(name + "-in-process.png") == a.at(name + ".png")) << name;
  }
  for (const auto& [path, bytes] : files(tmp.path() / "xdg")) EXPECT_TRUE(path.starts_with("kvx-suite/run/tolvar/")) << path;
  EXPECT_TRUE(files(demos::testing::demos_data()) == dataBefore);
}

INSTANTIATE_TEST_SUITE_P(Boards, TolvarSession, ::testing::Values("reference", "L7T9"));

}  // namespace tolvar_session_test
}  // namespace tolvar
