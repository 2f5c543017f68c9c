// A scripted session of the whole program on both boards, from a drive C that holds no file: the bodies
// fall, "7" follows body 7, left, right and both-button drags turn and move the camera, "t" runs the
// timed frames. The test reads the bodies' matrices and the camera back after each frame and compares the
// named captures with an independent rendering of the cage, the floor (from their defining numbers) and
// the bodies at those matrices; it follows the drags with its own camera model, and reads the text lines
// back from the pictures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/common/testing/vectors.h"
#include "demos/common/testing/profile_run.h"
#include "demos/nubrel/nubrel.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "testing/scene_reference.h"

namespace nubrel {
namespace nubrel_session_test {

using demos::testing::DemoMachine;
using V3 = demos::testing::V3;

using demos::testing::add, demos::testing::scale, demos::testing::dot, demos::testing::cross, demos::testing::unit,
    demos::testing::turn;

// One polygon of a body in its own space, with its finish as the library keeps it.
struct Face {
  std::vector<V3> points;
  ov_scene::Finish finish;
};

struct Camera {
  V3 position, at, up;
};

// What the test reads back after a frame: each body's matrix and the camera.
struct Snapshot {
  std::vector<std::array<float, 16>> bodies;
  Camera camera;
};

struct Seen {
  std::vector<std::vector<Face>> bodies;  // read once
  std::vector<Snapshot> frames;           // the last two frames drawn, newest last
  Snapshot first;                         // the first frame drawn
  // What a capture may show: the frame drawn last, or the one before while the last waits for its retrace.
  std::map<std::string, std::vector<Snapshot>> captures;
  std::vector<std::array<int32_t, 2>> timed;  // the clock in ms before and after each timed run
};
Seen g_seen;

V3 v3(const float* f) { return {f[0], f[1], f[2]}; }

void readBodies() {
  for (const Body& b : world().bodies) {
    std::vector<Face> faces;
    OvForAllPolygonsInClumpPointer(b.clump, [](OvPolygon* p, void* out) {
      Face f;
      std::vector<int32_t> indices(size_t(OvGetPolygonNumVertices(p)));
      OvGetPolygonVertexIndices(p, indices.data());
      OvClump* c = OvGetPolygonClump(p);
      for (int32_t i : indices) {
        const OvVertex* v = OvVertexAt(c->vertices, i);
        f.points.push_back({v->x, v->y, v->z});
      }
      OvVector colour;
      OvGetPolygonColor(p, &colour);
      f.finish.colour = {colour.x, colour.y, colour.z};
      f.finish.ambient = int32_t(std::lround(OvGetPolygonAmbient(p) * 256));
      f.finish.diffuse = int32_t(std::lround(OvGetPolygonDiffuse(p) * 256));
      f.finish.vertexLit = OvGetPolygonLightSampling(p) == OvVertexLit;
      static_cast<std::vector<Face>*>(out)->push_back(f);
      return p;
    }, &faces);
    g_seen.bodies.push_back(faces);
  }
}

Snapshot snapshot() {
  Snapshot s;
  for (const Body& b : world().bodies) {
    OvMatrix m{};
    OvGetClumpLTM(b.clump, &m);
    std::array<float, 16> f{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) f[size_t(4 * r + c)] = m.m[r][c];
    s.bodies.push_back(f);
  }
  float p[3], a[3], u[3];
  OvCamera* camera = demos::skeleton().camera;
  OvGetCameraPosition(camera, p);
  OvGetCameraLookAt(camera, a);
  OvGetCameraLookUp(camera, u);
  s.camera = {v3(p), v3(a), v3(u)};
  return s;
}

void noteCaptures() {
  for (const auto& [name, frame] : pc::Machine::current().capture().named())
    if (!g_seen.captures.count(name)) g_seen.captures[name] = g_seen.frames;
}

// The bodies' polygons, read in a run of their own: they are made the same way every time.
int readBodiesMain(int argc, char** argv) {
  demos::reset_skeleton();
  reset_world();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", nubrel_setup()) || setup_objects()) return 1;
  readBodies();
  demos::demo_shutdown(destroy_objects);
  return 0;
}

int observedNubrel(int argc, char** argv) {
  demos::reset_skeleton();
  reset_world();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", nubrel_setup())) return -1;
  demos::DemoHandlers h = nubrel_handlers();
  h.frame = [frame = h.frame] {
    noteCaptures();
    frame();
    g_seen.frames.push_back(snapshot());
    if (g_seen.first.bodies.empty()) g_seen.first = g_seen.frames.back();
    if (g_seen.frames.size() > 2) g_seen.frames.erase(g_seen.frames.begin());
  };
  h.key = [key = h.key](int code) {
    noteCaptures();
    const int32_t before = demos::elapsed_ms();
    key(code);
    if (code == 't') g_seen.timed.push_back({before, demos::elapsed_ms()});
  };
  return demos::run_demo(h);
}

// ---- The scene as the test builds it -------------------------------------------------------------------

ov_scene::Finish finish(V3 colour, V3 surface) {
  ov_scene::Finish f;
  f.colour = colour;
  f.ambient = int32_t(std::lround(surface[0] * 256));
  f.diffuse = int32_t(std::lround(surface[1] * 256));
  return f;
}

void addFace(ov_scene::SceneDescription& d, const std::vector<V3>& points, const ov_scene::Finish& f) {
  ov_scene::Shape s;
  s.finish = f;
  std::vector<int32_t> polygon;
  for (const V3& p : points) {
    s.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
    polygon.push_back(int32_t(s.vertices.size()));
  }
  s.polygons = {polygon};
  d.shapes.push_back(s);
}

ov_scene::SceneDescription describe(int32_t w, int32_t h, const Snapshot& s) {
  ov_scene::SceneDescription d;
  d.width = w;
  d.height = h;
  d.camera.position = s.camera.position;
  d.camera.at = s.camera.at;
  d.camera.up = s.camera.up;
  d.camera.right = cross(s.camera.at, s.camera.up);
  d.viewWindowWidth = 1.0;
  d.viewWindowHeight = double(h - 24) / w;
  // The camera's image is 17 rows short of the screen and centres the view; the text lines cover the
  // rows below the viewport's 24.
  d.viewport = {0, 0, w, h - 24};
  d.lightDirection = {-0.5, -1, -1};
  d.lightBrightness = 1.0;  // the program asks for 1.2; a light is at most 1
  d.backColour = {0, 0.8, 0.8};
  // The cage's walls and the checkered floor.
  const std::array<V3, 8> corner = {{{-1, -1.005, 1}, {1, -1.005, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1.005, -1},
                                     {1, -1.005, -1}, {1, 1, -1}, {-1, 1, -1}}};
  const struct {
    std::array<int, 4> quad;
    V3 surface;
  } walls[] = {{{2, 1, 4, 3}, {0.5, 0.5, 0.5}}, {{6, 2, 3, 7}, {0, 0, 0.7}}, {{5, 6, 7, 8}, {0, 0.7, 0}},
               {{1, 5, 8, 4}, {0.7, 0, 0}}, {{8, 7, 3, 4}, {0, 0.7, 0}}};
  for (const auto& wall : walls) {
    std::vector<V3> points;
    for (int i : wall.quad) points.push_back(corner[size_t(i - 1)]);
    addFace(d, points, finish({0.4, 0.6, 0}, wall.surface));
  }
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      auto at = [](int i, int j) { return V3{0.25 * (i - 4), -1, 0.25 * (j - 4)}; };
      const bool even = (r + c) % 2 == 0;
      addFace(d, {at(r, c), at(r, c + 1), at(r + 1, c + 1), at(r + 1, c)},
              even ? finish({0.5, 0.5, 0}, {0.5, 0.5, 0}) : finish({0.5, 0.2, 0}, {1.0, 0, 0}));
    }
  // The bodies at their matrices (row vectors: p' = p M).
  for (size_t k = 0; k < g_seen.bodies.size(); ++k) {
    const std::array<float, 16>& m = s.bodies[k];
    for (const Face& f : g_seen.bodies[k]) {
      std::vector<V3> points;
      for (const V3& p : f.points)
        points.push_back({p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12], p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
                          p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]});
      addFace(d, points, f.finish);
    }
  }
  return d;
}

// The frame the capture shows, of the candidates: the one the reference rendering matches.
Snapshot expectPicture(const pc::Frame& f, int32_t w, int32_t h, const std::vector<Snapshot>& candidates,
                       const std::string& name, int32_t mouseX, int32_t mouseY) {
  EXPECT_FALSE(candidates.empty()) << name;
  EXPECT_EQ(f.width, w) << name;
  EXPECT_EQ(f.height, h) << name;
  if (candidates.empty() || f.width != w || f.height != h) return {};
  std::filesystem::create_directories("nubrel_session_output");
  pc::write_png("nubrel_session_output/" + name + ".png", f);
  // The pointer is drawn over the picture by the card.
  auto skip = [&](int x, int y) { return x >= mouseX - 2 && x < mouseX + 34 && y >= mouseY - 2 && y < mouseY + 34; };
  size_t best = 0;
  std::vector<ov_scene::testing::Comparison> results;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const ov_scene::testing::SceneReference ref(describe(w, h, candidates[k]));
    results.push_back(ov_scene::testing::compare(f, ref, skip, h - 24));
    if (results[k].wrong < results[best].wrong) best = k;
    if (k + 1 == candidates.size() || results[k].wrong == 0)
      pc::write_png("nubrel_session_output/" + name + "-reference.png", ov_scene::testing::referencePicture(ref));
    if (results[k].wrong == 0) break;
  }
  const auto& c = results[best];
  for (const std::string& wrong : c.firstWrong) ADD_FAILURE() << name << " " << wrong;
  EXPECT_EQ(c.wrong, 0) << name;
  EXPECT_LT(c.free, w * (h - 24) / 50) << name;
  return candidates[best];
}

// ---- The session -----------------------------------------------------------------------------------------

// A capture and what its status line says; the pointer's place in pixels.
struct Shot {
  std::string name, status;
  int32_t mouseX, mouseY;
};

struct Session {
  std::string script;
  std::vector<Shot> shots;
};

Session session() {
  Session s;
  int32_t x = 0, y = 0;
  int frame = 150;  // the card's start shows no picture for its first hundred presents
  auto at = [&](const std::string& action) { s.script += "frame " + std::to_string(frame += 3) + " " + action + "\n"; };
  // The driver counts two mickeys a pixel across and one down.
  auto moveBy = [&](int32_t dx, int32_t dy) {
    x += dx, y += dy;
    at("mouse move " + std::to_string(2 * dx) + " " + std::to_string(dy));
  };
  auto capture = [&](const std::string& name, const std::string& status) {
    at("capture " + name);
    s.shots.push_back({name, status, x, y});
  };
  s.script = "wait mouse move -3000 -3000\n";
  capture("falling", "");
  at("key 7");
  frame += 20;
  capture("seven", "");
  moveBy(300, 200);
  at("mouse press L");
  capture("left", "Pan and Tilt Camera");
  moveBy(10, 10);
  moveBy(12, -4);
  capture("leftdrag", "Pan and Tilt Camera");
  at("mouse press R");
  capture("both", "Zoom Camera");
  moveBy(0, 20);
  capture("bothdrag", "Zoom Camera");
  at("mouse release L");
  capture("right", "Pan and Zoom Camera");
  moveBy(10, -15);
  capture("rightdrag", "Pan and Zoom Camera");
  at("mouse release R");
  capture("released", "");
  at("mouse press L");
  s.script += "mouse press R\n";  // both in one pass: the right press runs first
  capture("bothatonce", "Zoom Camera");
  at("mouse release R");
  capture("leftagain", "Pan and Tilt Camera");
  at("mouse release L");
  at("key t");
  frame += 200;  // the timed run presents its 150 frames inside the key's pass
  capture("timed", "DosNubrel took * ms for 150 frames");
  at("key esc");
  s.script += "limit 120s\n";
  return s;
}

// The camera as the handlers move it between two captures, from the first capture's camera.
Camera dragged(Camera c, int mode, int32_t dx, int32_t dy) {
  const double ax = -dx, ay = -dy;  // the handlers take the last position minus the new one
  if (mode == 1) {
    c.at = turn(c.at, c.up, ax);
    const V3 r2 = unit(cross(c.up, c.at));
    c.at = turn(c.at, r2, ay);
    c.up = turn(c.up, r2, ay);
  } else {
    c.position = add(c.position, scale(c.at, ay * 0.02));
    if (mode == 2) {
      c.at = turn(c.at, {0, 1, 0}, ax);
      c.up = turn(c.up, {0, 1, 0}, ax);
    }
  }
  return c;
}

void expectCamera(const Camera& got, const Camera& want, const std::string& what) {
  for (size_t a = 0; a < 3; ++a) {
    EXPECT_NEAR(got.position[a], want.position[a], 1e-4) << what;
    EXPECT_NEAR(got.at[a], want.at[a], 1e-4) << what;
    EXPECT_NEAR(got.up[a], want.up[a], 1e-4) << what;
  }
}

std::string textLine(const pc::Frame& f, int32_t y) {
  std::string t = demos::testing::read_text(f, 0, y, f.width / 8);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

class NubrelSession : public ::testing::TestWithParam<std::string> {};

TEST_P(NubrelSession, CapturesEqualTheReferenceAtTheMatricesReadBackAndTheTextLinesSayWhatHappened) {
  const std::string card = GetParam();
  const int32_t w = card == "L7T9" ? 640 : 800, h = card == "L7T9" ? 400 : 600;
  const Session plan = session();
  g_seen = Seen{};
  pc::testing::TestFolder empty;  // nothing on drive C: the program reads no file
  DemoMachine m(card, empty.path());
  m.config.argv0("C:\\KVXDEMO\\NUBREL.EXE");
  m.config.set("capture.frames", "script");
  ASSERT_EQ(m.run(readBodiesMain, {}, "").exit_code, 0);
  std::map<std::string, pc::Frame> captures;
  const pc::RunResult r = m.run(observedNubrel, {}, plan.script, {},
                                [&](pc::Machine& machine) { captures = machine.capture().named(); });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  ASSERT_EQ(g_seen.bodies.size(), size_t(kBodyCount));
  for (const auto& faces : g_seen.bodies)
    for (const Face& f : faces) ASSERT_FALSE(f.finish.vertexLit);

  std::map<std::string, Snapshot> shown;
  for (const Shot& s : plan.shots) {
    ASSERT_TRUE(captures.count(s.name) && g_seen.captures.count(s.name)) << s.name;
    const pc::Frame& f = captures.at(s.name);
    shown[s.name] = expectPicture(f, w, h, g_seen.captures.at(s.name), card + "-" + s.name, s.mouseX, s.mouseY);
    EXPECT_EQ(textLine(f, h - 24), "n-Body (Floating Point)") << s.name;
    EXPECT_EQ(textLine(f, h - 16), "Nubrel(tm) V1.3 KVX Only Float") << s.name;
    const std::string status = textLine(f, h - 8);
    if (s.name != "timed") {
      EXPECT_EQ(status, s.status) << s.name;
      continue;
    }
    // The time of the 150 frames, from the tick after the key to the tick after the last frame.
    ASSERT_EQ(g_seen.timed.size(), 1u);
    const int32_t took = g_seen.timed[0][1] - g_seen.timed[0][0] - 55;
    EXPECT_GT(took, 0);
    EXPECT_EQ(took % 55, 0);
    EXPECT_EQ(status, "DosNubrel took " + std::to_string(took) + " ms for 150 frames") << s.name;
  }

  // Bodies fall from their random places.
  auto meanHeight = [](const Snapshot& s) {
    double y = 0;
    for (const auto& b : s.bodies) y += b[13];
    return y / double(s.bodies.size());
  };
  EXPECT_LT(meanHeight(shown.at("falling")), meanHeight(g_seen.first) - 0.3);
  // "7": the camera looks at body 7 with (0, 1, 0) up.
  const Snapshot& seven = shown.at("seven");
  const V3 toSeven = unit(add({seven.bodies[7][12], seven.bodies[7][13], seven.bodies[7][14]},
                              scale(seven.camera.position, -1)));
  EXPECT_GT(dot(toSeven, seven.camera.at), 1 - 1e-4);
  EXPECT_NEAR(dot(seven.camera.up, {0, 1, 0}), std::sqrt(1 - seven.camera.at[1] * seven.camera.at[1]), 1e-4);
  // The drags, by the handlers' formulas: left pans and tilts, both zoom, right zooms and turns about y.
  const auto& c = shown;
  Camera want = dragged(dragged(c.at("left").camera, 1, 10, 10), 1, 12, -4);
  expectCamera(c.at("leftdrag").camera, want, "left drag");
  expectCamera(c.at("bothdrag").camera, dragged(c.at("both").camera, 3, 0, 20), "both-button drag");
  expectCamera(c.at("rightdrag").camera, dragged(c.at("right").camera, 2, 10, -15), "right drag");
}

TEST_P(NubrelSession, FromItsRunProfileTwice_TheSameCapturesSilentSoundAndWritesOnlyBelowItsDriveC) {
  const std::string card = GetParam();
  const std::string script = session().script;
  pc::testing::TestFolder work;
  const auto dataBefore = demos::testing::file_tree(demos::testing::demos_data());
  const auto first = demos::testing::run_from_profile("nubrel", {}, script, card, work.path(), "run-1");
  const auto second = demos::testing::run_from_profile("nubrel", {}, script, card, work.path(), "run-2");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(first.captures == second.captures) << "two stepped runs differ";
  EXPECT_EQ(first.out, second.out);
  for (const Shot& s : session().shots) EXPECT_TRUE(first.captures.count(s.name + ".png")) << s.name;
  ASSERT_TRUE(first.captures.count("audio.wav"));
  EXPECT_TRUE(demos::testing::silent_capture(first.captures.at("audio.wav")));
  // Nothing on the console, and the pictures are those of the in-process run from an empty drive.
  EXPECT_EQ(first.captures.count("console.txt") ? first.captures.at("console.txt").find_first_not_of(" \r\n") : 0,
            std::string::npos);
  pc::testing::TestFolder empty;
  DemoMachine m(card, empty.path());
  m.config.argv0("C:\\KVXDEMO\\NUBREL.EXE");
  m.config.set("capture.frames", "script");
  std::map<std::string, pc::Frame> captures;
  ASSERT_EQ(m.run(nubrel_main, {}, script, {}, [&](pc::Machine& machine) { captures = machine.capture().named(); })
                .exit_code,
            0);
  for (const auto& [name, frame] : captures) {
    const std::string png = (work.path() / (name + "-in-process.png")).string();
    ASSERT_TRUE(pc::write_png(png, frame));
    EXPECT_TRUE(demos::testing::file_tree(work.path()).at(name + "-in-process.png") == first.captures.at(name + ".png"))
        << name;
  }
  for (const auto& [path, bytes] : first.written) EXPECT_TRUE(path.starts_with("kvx-suite/run/nubrel/")) << path;
  EXPECT_TRUE(demos::testing::file_tree(demos::testing::demos_data()) == dataBefore);
}

INSTANTIATE_TEST_SUITE_P(Boards, NubrelSession, ::testing::Values("reference", "L7T9"));

}  // namespace nubrel_session_test
}  // namespace nubrel
