// A scripted viewing session of the whole program on both boards: rotate, spin, drag, drag in depth, orbit,
// tilt, turn the light, destroy and load by the prompt. The test follows the session with its own model of
// the viewer (clump, camera and light matrices from the handlers' formulas, the pick by a ray through the
// pixel) and compares the named captures with an independent rendering of the scene it computes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/common/testing/vectors.h"
#include "demos/varnel/varnel.h"
#include "orvane/orvane.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "platform/dos/host_run.h"
#include "testing/wav_probe.h"
#include "testing/scene_reference.h"
#include "testing/host_file.h"

namespace varnel {
namespace varnel_session_test {

using demos::testing::DemoMachine;
using V3 = demos::testing::V3;

using demos::testing::add, demos::testing::scale, demos::testing::dot, demos::testing::cross, demos::testing::unit,
    demos::testing::turn;

// A matrix acting on row vectors: p' = p L + t.
struct Affine {
  std::array<V3, 3> rows{V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}};
  V3 t{0, 0, 0};
  V3 vector(V3 p) const { return add(add(scale(rows[0], p[0]), scale(rows[1], p[1])), scale(rows[2], p[2])); }
  V3 point(V3 p) const { return add(vector(p), t); }
  // This, then b.
  Affine then(const Affine& b) const {
    Affine r;
    for (int i = 0; i < 3; ++i) r.rows[size_t(i)] = b.vector(rows[size_t(i)]);
    r.t = b.point(t);
    return r;
  }
  static Affine rotation(V3 axis, double degrees) {
    Affine r;
    for (int i = 0; i < 3; ++i) r.rows[size_t(i)] = turn(r.rows[size_t(i)], axis, degrees);
    return r;
  }
  static Affine translation(V3 d) {
    Affine r;
    r.t = d;
    return r;
  }
};

// One model file as the library reads it: geometry, finish and counts.
struct ModelData {
  std::vector<V3> vertices;
  std::vector<std::vector<int32_t>> polygons;
  ov_scene::Finish finish;
  bool sprite = false;
};

std::map<std::string, ModelData> g_models;

int readModels(int argc, char** argv) {
  // The device tells the materials' samplings apart by its draw routines.
  OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
  if (!OvOpen("KVX", nullptr, 3, options) || !OvSetShapePath(".", 1)) return 1;
  for (int i = 1; i < argc; ++i) {
    OvClump* c = OvReadShape(argv[i]);
    if (!c) return 2;
    ModelData m;
    for (int32_t v = 1; v <= OvGetClumpNumVertices(c); ++v) {
      const OvVertex* p = OvVertexAt(c->vertices, v);
      m.vertices.push_back({p->x, p->y, p->z});
    }
    OvForAllPolygonsInClumpPointer(c, [](OvPolygon* p, void* out) {
      auto& m = *static_cast<ModelData*>(out);
      std::vector<int32_t> indices(size_t(OvGetPolygonNumVertices(p)));
      OvGetPolygonVertexIndices(p, indices.data());
      m.polygons.push_back(indices);
      if (m.polygons.size() == 1) {
        OvVector colour;
        OvGetPolygonColor(p, &colour);
        m.finish.colour = {colour.x, colour.y, colour.z};
        m.finish.ambient = int32_t(std::lround(OvGetPolygonAmbient(p) * 256));
        m.finish.diffuse = int32_t(std::lround(OvGetPolygonDiffuse(p) * 256));
        m.finish.vertexLit = OvGetPolygonLightSampling(p) == OvVertexLit;
      }
      return p;
    }, &m);
    g_models[argv[i]] = m;
    OvDestroyClump(c);
  }
  OvClose();
  return 0;
}

// The viewer as the test follows it.
struct Clump {
  std::string file;
  Affine joint, modelling;
  Affine world() const { return joint.then(modelling); }
};

struct Model {
  int32_t width, height;  // screen
  V3 position{0, 0, 0}, at{0, 0, -1}, up{0, 1, 0};
  double pivot = -7, tilt = 0;
  V3 light = unit({-1, -1, -1});  // the way it shines
  std::vector<Clump> clumps;
  int selected = -1;
  int mode = 0;
  int32_t mouseX = 0, mouseY = 0, lastX = 0, lastY = 0;
  Affine spin;
  bool spinning = false;
  int shift = 0;

  V3 right() const { return cross(at, up); }
  int32_t viewportHeight() const { return height - 24; }

  void move(double dz) { position = add(position, scale(at, dz)); }
  void pan(double a) { at = unit(turn(at, up, a)); }
  void tiltBy(double a) {
    const V3 axis = unit(cross(up, at));
    at = unit(turn(at, axis, a));
    up = unit(turn(up, axis, a));
  }

  // The clump whose polygon the ray through the pixel meets first, or -1.
  int pick(int32_t px, int32_t py) const {
    const double w = width, h = viewportHeight();
    const double vx = double(float(1.0 / 0.6)), vy = double(float(1.0 / (h / w * 0.6)));
    const double sx = (2.0 * px - (w - 1.0)) / (w * vx), sy = ((h - 1.0) - 2.0 * py) / (h * vy);
    const V3 dir = add(at, add(scale(up, sy), scale(right(), sx)));
    double best = 1e30;
    int hit = -1;
    for (size_t k = 0; k < clumps.size(); ++k) {
      const ModelData& m = g_models.at(clumps[k].file);
      std::vector<V3> world;
      for (const auto& tri : triangles(k, world)) {
        const V3 e1 = add(tri[1], scale(tri[0], -1)), e2 = add(tri[2], scale(tri[0], -1));
        const V3 p = cross(dir, e2);
        const double det = dot(e1, p);
        if (std::abs(det) < 1e-12) continue;
        const V3 s = add(position, scale(tri[0], -1));
        const double u = dot(s, p) / det;
        const V3 q = cross(s, e1);
        const double v = dot(dir, q) / det, t = dot(e2, q) / det;
        if (u < 0 || v < 0 || u + v > 1 || t <= 0) continue;
        if (t < best) best = t, hit = int(k);
      }
      (void)m;
    }
    return hit;
  }

  // The clump's polygons in world space as fans of triangles.
  std::vector<std::array<V3, 3>> triangles(size_t k, std::vector<V3>& world) const {
    const ModelData& m = g_models.at(clumps[k].file);
    world.clear();
    std::vector<std::array<V3, 3>> out;
    if (m.sprite) {
      const V3 c = clumps[k].world().t, r = right();
      for (const auto& [a, b] : {std::pair{0.5, 0.5}, std::pair{-0.5, 0.5}, std::pair{-0.5, -0.5}, std::pair{0.5, -0.5}})
        world.push_back(add(c, add(scale(r, a), scale(up, b))));
      out.push_back({world[0], world[1], world[2]});
      out.push_back({world[0], world[2], world[3]});
      return out;
    }
    const Affine w = clumps[k].world();
    for (const V3& v : m.vertices) world.push_back(w.point(v));
    for (const auto& poly : m.polygons)
      for (size_t i = 1; i + 1 < poly.size(); ++i)
        out.push_back({world[size_t(poly[0] - 1)], world[size_t(poly[i] - 1)], world[size_t(poly[i + 1] - 1)]});
    return out;
  }

  // A pick that the next pixels in every direction agree with; the test's points are chosen so.
  int robustPick(int32_t x, int32_t y) const {
    const int hit = pick(x, y);
    for (int dx : {-3, 0, 3})
      for (int dy : {-3, 0, 3}) EXPECT_EQ(pick(x + dx, y + dy), hit) << "the pick at " << x << "," << y << " is on an edge";
    return hit;
  }

  // ---- The handlers --------------------------------------------------------------------------------
  void leftPress() {
    spinning = false;
    const int hit = robustPick(mouseX, mouseY);
    if (hit < 0) {
      mode = 0;
      selected = -1;
    } else if ((shift & 2) && (shift & 4)) {
      clumps.erase(clumps.begin() + hit);
      mode = 0;
      selected = -1;
    } else {
      selected = hit;
      mode = (shift & 2) ? 4 : (shift & 4) ? 5 : 3;
    }
    if (mode) lastX = mouseX, lastY = mouseY;
  }
  void rightPress() {
    mode = (shift & 4) ? 6 : (shift & 2) ? 2 : 1;
    lastX = mouseX, lastY = mouseY;
  }
  void release() { mode = 0; }
  void motion() {
    const double dx = mouseX - lastX, dy = mouseY - lastY;
    switch (mode) {
      case 1:
        move(-pivot);
        tiltBy(-tilt);
        pan(-dx);
        pivot += -dy * 0.1;
        tiltBy(tilt);
        move(pivot);
        break;
      case 2:
        move(-pivot);
        tiltBy(-tilt);
        tilt += -dy;
        tiltBy(tilt);
        move(pivot);
        break;
      case 3:
        spin = Affine::rotation(up, dx).then(Affine::rotation(right(), dy));
        clumps[size_t(selected)].joint = clumps[size_t(selected)].joint.then(spin);
        spinning = true;
        break;
      case 4:
        clumps[size_t(selected)].modelling = clumps[size_t(selected)].modelling.then(
            Affine::translation(add(scale(right(), dx * 0.02), scale(up, -dy * 0.02))));
        break;
      case 5:
        clumps[size_t(selected)].modelling =
            clumps[size_t(selected)].modelling.then(Affine::translation(scale(at, -dy * 0.02)));
        break;
      case 6:
        light = unit(turn(turn(light, {0, 1, 0}, -dx), {1, 0, 0}, -dy));
        break;
      default: break;
    }
    lastX = mouseX, lastY = mouseY;
  }
  void spinFor(int n) {
    for (int i = 0; i < n; ++i) clumps[size_t(selected)].joint = clumps[size_t(selected)].joint.then(spin);
  }

  ov_scene::SceneDescription describe() const {
    ov_scene::SceneDescription d;
    d.width = width;
    d.height = height;
    d.camera.position = position;
    d.camera.right = right();
    d.camera.up = up;
    d.camera.at = at;
    d.viewWindowWidth = 0.6;
    d.viewWindowHeight = double(viewportHeight()) / width * 0.6;
    d.viewport = {0, 0, width, viewportHeight()};
    d.lightDirection = light;
    d.lightBrightness = 1.0;
    d.backColour = {0, 0, 0.3};
    for (size_t k = 0; k < clumps.size(); ++k) {
      const ModelData& m = g_models.at(clumps[k].file);
      if (m.sprite) {
        ov_scene::Sprite s;
        const V3 c = clumps[k].world().t;
        s.centre = {float(c[0]), float(c[1]), float(c[2])};
        s.finish.colour = {0, 0, 0};
        s.finish.ambient = 0;
        s.finish.diffuse = 0;
        d.sprites.push_back(s);
        continue;
      }
      ov_scene::Shape s;
      s.finish = m.finish;
      const Affine w = clumps[k].world();
      for (const V3& v : m.vertices) {
        const V3 p = w.point(v);
        s.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
      }
      s.polygons = m.polygons;
      if (m.finish.vertexLit) {
        // The mean of the unit normals of the polygons at a vertex, turned with the clump.
        std::vector<V3> sum(m.vertices.size(), V3{0, 0, 0});
        for (const auto& poly : m.polygons) {
          const V3 a = m.vertices[size_t(poly[0] - 1)], b = m.vertices[size_t(poly[1] - 1)],
                   c = m.vertices[size_t(poly[2] - 1)];
          const V3 n = unit(cross(add(b, scale(a, -1)), add(c, scale(a, -1))));
          for (int32_t i : poly) sum[size_t(i - 1)] = add(sum[size_t(i - 1)], n);
        }
        for (const V3& n : sum) {
          const V3 t = unit(w.vector(unit(n)));
          s.normals.push_back({float(t[0]), float(t[1]), float(t[2])});
        }
      }
      d.shapes.push_back(s);
    }
    return d;
  }
};

// ---- The session ------------------------------------------------------------------------------------------

// One step of the script and what the model does with it.
struct Step {
  std::string line;
  std::function<void(Model&)> apply;
};

std::vector<Step> session(int32_t w, int32_t h) {
  const int32_t vh = h - 24, cx = w / 2, cy = vh / 2;
  // Points of the picture as offsets from the middle on the reference board's 800 pixels across; the
  // smaller screen shows the same view scaled.
  auto sx = [w](int32_t v) { return v * w / 800; };
  int32_t px = 0, py = 0;  // where the pointer is
  std::vector<Step> s;
  // The driver counts two mickeys a pixel across and one down.
  auto moveBy = [&](int32_t dx, int32_t dy) {
    px += dx, py += dy;
    s.push_back({"+250ms mouse move " + std::to_string(2 * dx) + " " + std::to_string(dy), [dx, dy](Model& m) {
                   m.mouseX += dx, m.mouseY += dy;
                   m.motion();
                 }});
  };
  auto to = [&](int32_t x, int32_t y) { moveBy(x - px, y - py); };
  auto plain = [&](const std::string& line, std::function<void(Model&)> f = {}) { s.push_back({line, std::move(f)}); };
  auto key = [&](const char* what, int bit) {
    plain(std::string("+100ms ") + what, [what, bit](Model& m) {
      if (std::string(what).starts_with("down"))
        m.shift |= bit;
      else
        m.shift &= ~bit;
    });
  };
  // Zoom out and orbit.
  to(cx, cy);
  plain("+250ms mouse press R", [](Model& m) { m.rightPress(); });
  moveBy(0, 60);
  moveBy(20, 0);
  plain("+250ms mouse release R", [](Model& m) { m.release(); });
  plain("+500ms capture zoomed");
  // Tilt.
  key("down lshift", 2);
  plain("+250ms mouse press R", [](Model& m) { m.rightPress(); });
  moveBy(0, -15);
  plain("+250ms mouse release R", [](Model& m) { m.release(); });
  key("up lshift", 2);
  plain("+500ms capture tilted");
  // Rotate the torus by 30 degrees and let it spin.
  to(cx + sx(10), cy + sx(45));
  plain("+250ms mouse press L", [](Model& m) { m.leftPress(); });
  moveBy(30, 0);
  plain("+250ms mouse release L", [](Model& m) { m.release(); });
  plain("spin");  // the frames until the next press spin it
  // Shift drag of the torus.
  to(cx - sx(150), cy - sx(40));
  key("down lshift", 2);
  plain("+250ms mouse press L", [](Model& m) { m.leftPress(); });
  moveBy(20, 0);
  moveBy(0, -10);
  plain("+250ms mouse release L", [](Model& m) { m.release(); });
  key("up lshift", 2);
  // Ctrl drag in depth of the banana.
  to(cx, cy + sx(95));
  key("down lctrl", 4);
  plain("+250ms mouse press L", [](Model& m) { m.leftPress(); });
  moveBy(0, -25);
  plain("+250ms mouse release L", [](Model& m) { m.release(); });
  // Ctrl right drag: the light.
  plain("+250ms mouse press R", [](Model& m) { m.rightPress(); });
  moveBy(16, 0);
  moveBy(0, 10);
  plain("+250ms mouse release R", [](Model& m) { m.release(); });
  key("up lctrl", 4);
  plain("+500ms capture moved");
  // Shift + Ctrl click: destroy the torus.
  to(cx + sx(180), cy - sx(60));
  key("down lshift", 2);
  key("down lctrl", 4);
  plain("+250ms mouse press L", [](Model& m) { m.leftPress(); });
  plain("+250ms mouse release L", [](Model& m) { m.release(); });
  key("up lctrl", 4);
  key("up lshift", 2);
  // The prompt: a click on the status line, a name with a slip mended by Backspace.
  to(16, h - 4);
  plain("+250ms mouse press L");
  plain("wait type \"C.OVXX\\b\\n\"", [](Model& m) { m.clumps.push_back({"C.OVX", {}, {}}); });
  plain("+250ms mouse release L", [](Model& m) { m.release(); });
  to(w - 60, 20);  // the pointer off the text lines
  plain("+500ms capture final");
  plain("+250ms key esc");
  return s;
}

struct Session {
  pc::RunResult result;
  std::map<std::string, pc::Frame> captures;
  int32_t spins = 0;
};

std::string scriptOf(const std::vector<Step>& steps) {
  // The pointer starts wherever the driver put it: first to the top left corner.
  std::string text = "wait mouse move -3000 -3000\n";
  for (const Step& s : steps)
    if (!s.line.empty() && s.line != "spin") text += s.line + "\n";
  return text + "limit 120s\n";
}

Session runSession(const std::string& card, const std::string& script) {
  DemoMachine m(card);
  m.config.set("capture.frames", "script");
  m.config.set("capture.dir", (m.drive.path() / "pics").string());
  Session s;
  s.result = m.run(varnel_main, {"TORUS.OVX", "BANANA.OVX", "FRAMES.BMP"}, script, {},
                   [&](pc::Machine& machine) { s.captures = machine.capture().named(); });
  s.spins = viewer().spinCount;
  return s;
}

void expectPicture(const pc::Frame& f, const Model& model, const std::string& name) {
  const ov_scene::SceneDescription d = model.describe();
  const ov_scene::testing::SceneReference ref(d);
  ASSERT_EQ(f.width, ref.width()) << name;
  ASSERT_EQ(f.height, ref.height()) << name;
  std::filesystem::create_directories("varnel_session_output");
  pc::write_png("varnel_session_output/" + name + ".png", f);
  pc::write_png("varnel_session_output/" + name + "-reference.png", ov_scene::testing::referencePicture(ref));
  // The pointer is drawn over the picture by the card.
  const int32_t mx = model.mouseX, my = model.mouseY;
  const auto c = ov_scene::testing::compare(
      f, ref, [mx, my](int x, int y) { return x >= mx - 2 && x < mx + 34 && y >= my - 2 && y < my + 34; },
      model.viewportHeight());
  for (const std::string& w : c.firstWrong) ADD_FAILURE() << name << " " << w;
  EXPECT_EQ(c.wrong, 0) << name;
  EXPECT_LT(c.free, ref.width() * model.viewportHeight() / 50) << name;
}

class VarnelSession : public ::testing::TestWithParam<std::string> {};

TEST_P(VarnelSession, CapturesEqualTheReferenceOfTheSceneTheHandlersFormulasGive) {
  const std::string card = GetParam();
  const int32_t w = card == "L7T9" ? 640 : 800, h = card == "L7T9" ? 400 : 600;
  {
    DemoMachine m;
    g_models.clear();
    ASSERT_EQ(m.run(readModels, {"TORUS.OVX", "BANANA.OVX", "C.OVX"}, "").exit_code, 0);
    g_models["FRAMES.BMP"].sprite = true;
  }
  const std::vector<Step> steps = session(w, h);
  const Session run = runSession(card, scriptOf(steps));
  ASSERT_EQ(run.result.status, pc::RunStatus::Exited) << run.result.diagnostic;
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.result.leaks.none()) << run.result.leaks.items.front();
  ASSERT_LT(run.spins, 128);
  EXPECT_GT(run.spins, 0);

  Model model{w, h};
  model.move(-7);
  for (const char* f : {"TORUS.OVX", "BANANA.OVX", "FRAMES.BMP"}) model.clumps.push_back({f, {}, {}});
  model.mouseX = model.mouseY = 0;
  for (const Step& s : steps) {
    if (s.line == "spin") {
      model.spinFor(run.spins);
    } else if (s.line.find("capture ") != std::string::npos) {
      const std::string name = s.line.substr(s.line.find("capture ") + 8);
      ASSERT_TRUE(run.captures.count(name)) << name;
      const pc::Frame& f = run.captures.at(name);
      expectPicture(f, model, card + "-" + name);
      // The text lines below the viewport, read back with the font.
      auto line = [&](int32_t y) {
        std::string t = demos::testing::read_text(f, 0, y, w / 8);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
      };
      EXPECT_EQ(line(h - 16), "Orvane(tm) V1.3 KVX Only Float") << name;
      EXPECT_EQ(line(h - 24), "") << name;
      std::string status;
      if (model.selected >= 0) {
        const ModelData& d = g_models.at(model.clumps[size_t(model.selected)].file);
        status = std::to_string(d.polygons.size()) + " polygons, " + std::to_string(d.vertices.size()) + " vertices";
      }
      EXPECT_EQ(line(h - 8), status) << name;
    }
    if (s.apply) s.apply(model);
  }
  // The drags and the destroy found the clumps the session aims at: the torus went, the others stay.
  std::vector<std::string> left;
  for (const Clump& c : model.clumps) left.push_back(c.file);
  EXPECT_EQ(left, (std::vector<std::string>{"BANANA.OVX", "FRAMES.BMP", "C.OVX"}));
}

// Every file below a folder by its relative path, with its bytes.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = suite_testing::read_file(e.path());
  return out;
}

TEST_P(VarnelSession, FromItsRunProfileTwice_TheSameCapturesSilentSoundAndWritesOnlyBelowItsDriveC) {
  const std::string card = GetParam();
  const int32_t w = card == "L7T9" ? 640 : 800, h = card == "L7T9" ? 400 : 600;
  const std::string script = scriptOf(session(w, h));
  const std::filesystem::path bin = demos::testing::build_dir() / "bin";
  const auto dataBefore = tree(demos::testing::demos_data());
  pc::testing::TestFolder tmp;
  tmp.write("session.scr", script);
  std::vector<std::string> outputs;
  for (const char* run : {"run-1", "run-2"}) {
    pc::testing::HostRunOptions o;
    o.cwd = tmp.str();
    o.env = {"PC_CONFIG=" + (bin / "varnel.pcfg").string(), "XDG_DATA_HOME=" + tmp.str() + "/xdg",
             "PC_OPTIONS=frontend=headless;script=" + tmp.str() + "/session.scr;capture.frames=script;capture.audio=1;"
             "capture.console=1;capture.dir=" + tmp.str() + "/" + run + ";card=" + card};
    o.args = {"TORUS.OVX", "BANANA.OVX", "FRAMES.BMP"};
    o.timeout_s = 300;
    const pc::testing::HostRun r = pc::testing::run_host((bin / "varnel").string(), o);
    ASSERT_EQ(r.exit_code, 0) << run << " " << r.err;
    outputs.push_back(r.out);
  }
  const auto first = tree(tmp.path() / "run-1"), second = tree(tmp.path() / "run-2");
  EXPECT_TRUE(first == second) << "two stepped runs differ";
  EXPECT_EQ(outputs[0], outputs[1]);
  for (const char* name : {"zoomed.png", "tilted.png", "moved.png", "final.png", "audio.wav", "console.txt"})
    EXPECT_TRUE(first.count(name)) << name;
  // The console at the end: the program writes nothing on it.
  EXPECT_EQ(first.count("console.txt") ? first.at("console.txt").find_first_not_of(" \r\n") : 0, std::string::npos);
  // The demonstrations make no sound: the capture holds only silence.
  const pc::wav_probe::Wav wav = pc::wav_probe::parse_wav(
      std::vector<uint8_t>(first.at("audio.wav").begin(), first.at("audio.wav").end()));
  ASSERT_TRUE(wav.riff);
  EXPECT_GT(wav.data.size(), 0u);
  EXPECT_TRUE(std::all_of(wav.data.begin(), wav.data.end(), [](uint8_t b) { return b == 0; }));
  // The program's pictures are those of the run the reference checks.
  const Session checked = runSession(card, script);
  for (const auto& [name, frame] : checked.captures) {
    const std::string png = (tmp.path() / (name + "-in-process.png")).string();
    ASSERT_TRUE(pc::write_png(png, frame));
    EXPECT_TRUE(tree(tmp.path()).at(name + "-in-process.png") == first.at(name + ".png")) << name;
  }
  // Writes: only the program's drive C and its seed record; the data set is as the build left it.
  for (const auto& [path, bytes] : tree(tmp.path() / "xdg")) EXPECT_TRUE(path.starts_with("kvx-suite/run/varnel/")) << path;
  EXPECT_TRUE(tree(demos::testing::demos_data()) == dataBefore);
}

INSTANTIATE_TEST_SUITE_P(Boards, VarnelSession, ::testing::Values("reference", "L7T9"));

}  // namespace varnel_session_test
}  // namespace varnel
