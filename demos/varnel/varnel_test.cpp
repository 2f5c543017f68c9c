// The viewer's handlers on a headless machine with the reference board: the press modes, the file-name
// prompt, the spin and its orthonormalisation, the camera's orbit, tilt and zoom about the pivot, and the
// texture frames.
#include "demos/varnel/varnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "platform/dos/capture.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_run.h"

namespace varnel {
namespace varnel_test {

using demos::skeleton;
using demos::testing::DemoMachine;

TEST(VarnelModes, PressAndShiftFlagsGiveTheMode) {
  struct Case {
    int shift, left, right;
  };
  constexpr int kShift = demos::kShiftLeft, kCtrl = demos::kShiftCtrl;
  const Case cases[] = {{0, kModeRotate, kModeOrbit},
                        {kShift, kModeDrag, kModeTilt},
                        {kCtrl, kModeDragDepth, kModeLight},
                        {kShift | kCtrl, kDestroy, kModeLight},
                        // Right Shift (bit 0) and the lock bits are not left Shift.
                        {1 | 0x10 | 0x20, kModeRotate, kModeOrbit},
                        {1 | kCtrl, kModeDragDepth, kModeLight}};
  for (const Case& c : cases) {
    EXPECT_EQ(left_press_mode(c.shift), c.left) << c.shift;
    EXPECT_EQ(right_press_mode(c.shift), c.right) << c.shift;
  }
}

// The viewer started as the program starts it, with its models; 0 when it could not start.
bool startViewer(int argc, char** argv) {
  demos::reset_skeleton();
  reset_viewer();
  return demos::demo_start(argv[0], viewer_setup()) && setup_objects(argc, argv) == nullptr;
}

void stopViewer() { demos::demo_shutdown(destroy_objects); }

// ---- The prompt ------------------------------------------------------------------------------------------

std::string g_name, g_line;

int promptProbe(int argc, char** argv) {
  if (!startViewer(argc, argv)) return -1;
  g_name = read_file_name();
  g_line = demos::testing::read_text(demos::testing::shown(pc::Machine::current()), 0, skeleton().height - 8, 40);
  stopViewer();
  return 0;
}

TEST(VarnelPrompt, KeepsTwentyFivePrintableCharactersAndEditsWithBackspace) {
  struct Case {
    std::string typed, name, line;
  };
  const std::vector<Case> cases = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\\n", "ABCDEFGHIJKLMNOPQRSTUVWXY", "Filename :  ABCDEFGHIJKLMNOPQRSTUVWXY@"},
      // Backspace on the empty prompt does nothing; later ones take one character each.
      {"\\b\\bAB\\bC\\n", "AC", "Filename :  AC@"},
      {"\\n", "", "Filename :  @"},
      // Only the codes 33 to 126 are stored: not the space, the tab or a control character.
      {"A B\\tC~\\n", "ABC~", "Filename :  ABC~@"},
  };
  for (const Case& c : cases) {
    DemoMachine m;
    const pc::RunResult r = m.run(promptProbe, {}, "wait type \"" + c.typed + "\"\nlimit 60s\n");
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << c.typed << r.diagnostic;
    EXPECT_EQ(g_name, c.name) << c.typed;
    std::string line = g_line;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_EQ(line, c.line) << c.typed;
  }
}

std::vector<int32_t> g_counts;

int loadByPromptProbe(int argc, char** argv) {
  if (!startViewer(argc, argv)) return -1;
  // A click in the status area opens the prompt.
  for (int i = 0; i < 3; ++i) {
    left_press(10, skeleton().height - 4, 0);
    g_counts.push_back(OvGetSceneNumClumps(skeleton().scene));
  }
  stopViewer();
  return 0;
}

TEST(VarnelPrompt, EnterOnAnEmptyPromptLoadsNothingAndANameLoadsTheModel) {
  g_counts.clear();
  DemoMachine m;
  const pc::RunResult r =
      m.run(loadByPromptProbe, {}, "wait type \"\\n\"\nwait type \"TORUS.OVX\\n\"\nwait type \"X\\b\\n\"\nlimit 60s\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(g_counts, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

std::string g_stripLine;
std::vector<uint32_t> g_stripColours;

int promptStripProbe(int argc, char** argv) {
  if (!startViewer(argc, argv)) return -1;
  const int32_t h = skeleton().height;
  // The title line's last row is not the status area; the row below it is.
  for (const int32_t y : {h - 16, h - 15}) {
    left_press(10, y, 0);
    g_counts.push_back(OvGetSceneNumClumps(skeleton().scene));
  }
  // The prompt clears what the status line held, all 40 cells of it.
  demos::draw_text_line(0, h - 8, std::string(40, '#').c_str(), skeleton().white);
  read_file_name();
  const pc::Frame f = demos::testing::shown(pc::Machine::current());
  g_stripLine = demos::testing::read_text(f, 0, h - 8, 40);
  for (int y = h - 8; y < h; ++y)
    for (int x = 0; x < 320; ++x)
      if (f.pixel(x, y) != 0) g_stripColours.push_back(f.pixel(x, y));
  stopViewer();
  return 0;
}

TEST(VarnelPrompt, OpensBelowTheTitleLineOverAWhollyBlankedStatusLineInWhite) {
  g_counts.clear();
  g_stripColours.clear();
  DemoMachine m;
  const pc::RunResult r =
      m.run(promptStripProbe, {}, "wait type \"TORUS.OVX\\n\"\nwait type \"AB\\n\"\nlimit 60s\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(g_counts, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(g_stripLine, "Filename :  AB@" + std::string(25, ' '));
  ASSERT_FALSE(g_stripColours.empty());
  for (uint32_t c : g_stripColours) ASSERT_EQ(c & 0xF8F8F8, 0xF8F8F8u) << std::hex << c;
}

// ---- The spin ------------------------------------------------------------------------------------------

struct SpinSeen {
  std::vector<double> lengths;  // of the joint matrix's first row, after each spin
  double angleError = 1;        // the joint against 30 degrees a step about the camera's up axis
  bool spinningAfterPress = true;
  bool movedAfterPress = true;
};
SpinSeen g_spin;

double rowLength(const OvMatrix& m, int r) {
  return std::sqrt(double(m.m[r][0]) * m.m[r][0] + double(m.m[r][1]) * m.m[r][1] + double(m.m[r][2]) * m.m[r][2]);
}

int spinProbe(int argc, char** argv) {
  if (!startViewer(argc, argv)) return -1;
  Viewer& v = viewer();
  const int32_t cx = skeleton().width / 2, cy = (skeleton().height - 24) / 2;
  left_press(cx, cy, 0);  // the torus fills the view
  if (v.mode != kModeRotate || !v.selected) return 2;
  // A joint matrix grown by 1 %: only the orthonormalisation takes the growth out again.
  OvMatrix* grown = OvCreateMatrix();
  OvScaleMatrix(grown, 1.01, 1.01, 1.01, OvReplace);
  OvTransformClumpJoint(v.selected, grown, OvReplace);
  OvDestroyMatrix(grown);
  motion(cx + 30, cy);
  release(true);
  OvMatrix joint;
  for (int i = 0; i < 130; ++i) {
    frame();
    OvGetClumpJointMatrix(v.selected, &joint);
    g_spin.lengths.push_back(rowLength(joint, 0));
  }
  // 131 steps of 30 degrees about the camera's up axis (+y): the joint is a turn of 131 x 30 degrees
  // about y.
  const double a = 131 * 30.0 * 3.14159265358979323846 / 180.0;
  const double expected[3][3] = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
  double worst = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(double(joint.m[r][c]) - expected[r][c]));
  g_spin.angleError = worst;
  // A left press stops the spin: the next frames leave the joint alone.
  left_press(0, 0, 0);
  g_spin.spinningAfterPress = v.spinning;
  OvMatrix before, after;
  OvClump* torus = nullptr;
  OvForAllClumpsInScenePointer(skeleton().scene, [](OvClump* c, void* out) {
    *static_cast<OvClump**>(out) = c;
    return c;
  }, &torus);
  OvGetClumpJointMatrix(torus, &before);
  frame();
  frame();
  OvGetClumpJointMatrix(torus, &after);
  g_spin.movedAfterPress = std::memcmp(before.m, after.m, sizeof before.m) != 0;
  stopViewer();
  return 0;
}

TEST(VarnelSpin, PersistsAfterTheReleaseAndIsOrthonormalisedEvery128Spins) {
  g_spin = {};
  DemoMachine m;
  const pc::RunResult r = m.run(spinProbe, {"TORUS.OVX"}, "");
  ASSERT_EQ(r.exit_code, 0) << r.diagnostic;
  ASSERT_EQ(g_spin.lengths.size(), 130u);
  // Spins 1 to 127 keep the growth; the 128th takes it out.
  EXPECT_NEAR(g_spin.lengths[0], 1.01, 1e-4);
  EXPECT_NEAR(g_spin.lengths[126], 1.01, 1e-3);
  EXPECT_NEAR(g_spin.lengths[127], 1.0, 1e-4);
  EXPECT_NEAR(g_spin.lengths[129], 1.0, 1e-4);
  EXPECT_LT(g_spin.angleError, 2e-3);
  EXPECT_FALSE(g_spin.spinningAfterPress);
  EXPECT_FALSE(g_spin.movedAfterPress);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

// ---- The camera about its pivot ------------------------------------------------------------------------

struct CameraSeen {
  double distance = 0;        // from the camera to the world origin (the first pivot)
  double alignment = 0;       // of the look-at axis with the direction to the origin
  double pivot = 0, tilt = 0;
};
std::vector<CameraSeen> g_camera;

void recordCamera() {
  float p[3], a[3];
  OvGetCameraPosition(skeleton().camera, p);
  OvGetCameraLookAt(skeleton().camera, a);
  const double d = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
  g_camera.push_back({d, -(p[0] * a[0] + p[1] * a[1] + p[2] * a[2]) / d, viewer().pivot, viewer().tilt});
}

int orbitProbe(int argc, char** argv) {
  if (!startViewer(argc, argv)) return -1;
  recordCamera();
  right_press(100, 100, 0);  // orbit
  motion(140, 100);
  recordCamera();
  motion(100, 100);
  motion(60, 100);
  recordCamera();
  release(false);
  right_press(60, 100, demos::kShiftLeft);  // tilt
  motion(60, 80);
  recordCamera();
  release(false);
  right_press(60, 80, 0);  // zoom: 30 pixels down moves the camera 3 units out
  motion(60, 110);
  recordCamera();
  stopViewer();
  return 0;
}

TEST(VarnelCamera, OrbitAndTiltKeepThePivotDistanceAndTheZoomChangesIt) {
  g_camera.clear();
  DemoMachine m;
  ASSERT_EQ(m.run(orbitProbe, {}, "").exit_code, 0);
  ASSERT_EQ(g_camera.size(), 5u);
  const double distances[] = {7, 7, 7, 7, 10};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(g_camera[i].distance, distances[i], 1e-4) << i;
    EXPECT_NEAR(g_camera[i].alignment, 1.0, 1e-5) << i;  // still looking at the pivot
  }
  EXPECT_DOUBLE_EQ(g_camera[3].tilt, 20.0);
  EXPECT_NEAR(g_camera[4].pivot, -10.0, 1e-9);
}

// ---- Texture frames ------------------------------------------------------------------------------------

std::vector<int32_t> g_frames;

int framesProbe(int argc, char** argv) {
  if (!startViewer(argc, argv)) return -1;
  OvTexture* t = OvGetTexture("FRAMES.BMP");
  if (!t) return 2;
  g_frames.push_back(OvGetTextureFrameCount(t));
  for (int i = 0; i < 4; ++i) {
    g_frames.push_back(OvGetTextureFrame(t));
    frame();
  }
  stopViewer();
  return 0;
}

TEST(VarnelTextures, EveryFrameStepsTheImagesTextureFrames) {
  g_frames.clear();
  DemoMachine m;
  ASSERT_EQ(m.run(framesProbe, {"FRAMES.BMP"}, "").exit_code, 0);
  // Two frames of 128 x 128; the current frame alternates.
  EXPECT_EQ(g_frames, (std::vector<int32_t>{2, 0, 1, 0, 1}));
}

}  // namespace varnel_test
}  // namespace varnel

namespace varnel {
namespace varnel_test {

using demos::testing::DemoMachine;

// ---- A model missing from the data set ---------------------------------------------------------------

TEST(VarnelData, AMissingModelIsNamedOnTheLoaderLineAndTheViewerRunsOn) {
  // The data set without torus.ovx, as the generator makes it from the build's data set for this case.
  pc::testing::TestFolder out;
  pc::testing::HostRunOptions o;
  o.args = {"--fixture", "missing:demos/torus.ovx", "--base", (demos::testing::build_dir() / "data").string(), "--out", out.str()};
  o.timeout_s = 120;
  const pc::testing::HostRun made = pc::testing::run_host((demos::testing::build_dir() / "bin/datagen").string(), o);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_FALSE(std::filesystem::exists(out.path() / "demos/torus.ovx"));
  DemoMachine m("reference", out.path() / "demos");
  m.config.set("capture.frames", "script");
  pc::Frame f;
  const pc::RunResult r = m.run(varnel_main, {"BANANA.OVX", "TORUS.OVX"}, "@3s capture loaded\n+500ms key esc\nlimit 60s\n",
                                {}, [&](pc::Machine& machine) { f = machine.capture().named().at("loaded"); });
  EXPECT_EQ(r.exit_code, 0) << r.diagnostic;
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  std::string line = demos::testing::read_text(f, 0, 600 - 24, 40);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  EXPECT_EQ(line, "Error opening TORUS.OVX");
  // The banana is shown: much of the view is not the background.
  int drawn = 0;
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 800; ++x) drawn += f.pixel(x, y) != f.pixel(0, 0);
  EXPECT_GT(drawn, 20000);
}

}  // namespace varnel_test
}  // namespace varnel
