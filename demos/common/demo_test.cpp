// The skeleton on a headless machine with the KVX board: the button transitions of the loop, the console
// and BIOS keyboard, the shape path, the mode chosen by the board, the loader's messages and the
// start-up failures.
#include "demos/common/demo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "platform/dos/dos.h"

namespace demos {
namespace demo_test {

using testing::DemoMachine;

// ---- The transition table ------------------------------------------------------------------------------

std::string names(const Transition& t) {
  std::string out;
  for (int i = 0; i < t.count; ++i) {
    static const char* const kNames[] = {"LP", "LR", "RP", "RR"};
    out += (out.empty() ? "" : " ") + std::string(kNames[int(t.events[size_t(i)])]);
  }
  return out;
}

TEST(DemoTransitions, EverySixteenCodesGivesItsEventsInOrder) {
  const char* const expected[16] = {"",   "LR", "LP",    "",      "RR",    "RR LR", "RR LP", "RR",
                                    "RP", "LR RP", "RP LP", "RP", "", "LR", "LP", ""};
  for (int code = 0; code < 16; ++code) EXPECT_EQ(names(transition_events(code)), expected[code]) << code;
  // Bit 0 left was down, bit 1 left is down, bit 2 right was down, bit 3 right is down.
  EXPECT_EQ(transition_code(kLeftButton | kRightButton, 0), 5);
  EXPECT_EQ(transition_code(0, kLeftButton | kRightButton), 10);
  EXPECT_EQ(transition_code(kRightButton, kLeftButton), 6);
  EXPECT_EQ(transition_code(kLeftButton, kRightButton), 9);
}

// A demonstration that logs its events; Escape ends it.
std::vector<std::string> g_events;
int g_frames = 0;

int loggingDemo(int, char** argv) {
  reset_skeleton();
  DemoSetup setup;
  setup.title = "events";
  if (!demo_start(argv[0], setup)) return -1;
  DemoHandlers h;
  h.leftPress = [](int32_t, int32_t, int) { g_events.push_back("LP"); };
  h.rightPress = [](int32_t, int32_t, int) { g_events.push_back("RP"); };
  h.leftRelease = [] { g_events.push_back("LR"); };
  h.rightRelease = [] { g_events.push_back("RR"); };
  h.key = [](int key) { g_events.push_back("key " + std::to_string(key)); };
  h.frame = [] {
    ++g_frames;
    render_frame();
  };
  return run_demo(h);
}

TEST(DemoTransitions, BothButtonsChangingBetweenTwoPassesRunInTheTableOrder) {
  DemoMachine m;
  // Lines without a condition run at the same moment: both changes reach one pass.
  const pc::RunResult r = m.run(loggingDemo, {},
                                "wait mouse press L\nmouse press R\n"            // 10
                                "+300ms mouse release L\nmouse release R\n"      // 5
                                "+300ms mouse press R\n+300ms mouse release R\nmouse press L\n"  // 6
                                "+300ms mouse release L\nmouse press R\n"        // 9
                                "+300ms mouse release R\n+300ms key esc\nlimit 60s\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> expected = {"RP", "LP", "RR", "LR", "RP", "RR", "LP", "LR", "RP", "RR", "key 27"};
  EXPECT_EQ(g_events, expected);
  EXPECT_GT(g_frames, 5);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

// ---- Keyboard and clock --------------------------------------------------------------------------------

std::vector<int> g_keys;
int g_shift = 0;
int32_t g_ms[2] = {0, 0};

int keyProbe(int, char**) {
  g_keys.push_back(read_key());  // nothing typed yet
  g_ms[0] = elapsed_ms();
  for (int wanted = 0; wanted < 2;) {
    dos::delay(10);
    if (const int k = read_key()) {
      g_keys.push_back(k);
      if (k == 1) g_shift = shift_state();
      ++wanted;
    }
  }
  g_ms[1] = elapsed_ms();
  return 0;
}

TEST(DemoKeyboard, NoKeyIsZeroAnExtendedKeyGetsC8AndShiftFlagsAndTicksAreRead) {
  g_keys.clear();
  DemoMachine m;
  const pc::RunResult r = m.run(keyProbe, {}, "@500ms key up\n@1s down lctrl\nkey a\n+100ms up lctrl\nlimit 10s\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  // Ctrl+A is the control character 1.
  EXPECT_EQ(g_keys, (std::vector<int>{0, 0xC8, 1}));
  EXPECT_EQ(g_shift & kShiftCtrl, kShiftCtrl);
  // Whole BIOS ticks of 55 ms: about a second between the reads.
  EXPECT_EQ(g_ms[0] % 55, 0);
  EXPECT_GE(g_ms[1] - g_ms[0], 880);
  EXPECT_LE(g_ms[1] - g_ms[0], 1210);
}

// ---- Shape path and mode -------------------------------------------------------------------------------

std::string g_path;

int pathProbe(int, char** argv) {
  if (!OvOpen("NullDevice", nullptr, 0, nullptr)) return 1;
  set_demo_shape_path(argv[1]);
  char buffer[1100] = {};
  g_path = OvGetShapePath(buffer) ? buffer : "?";
  OvClose();
  return 0;
}

TEST(DemoStart, ShapePathForAProgramPathWithAndWithoutABackslash) {
  struct Case {
    const char* program;
    const char* path;
  };
  const Case cases[] = {{"C:\\KVXDEMO\\VARNEL.EXE", "TEXTURES;SCRIPTS;.;C:\\KVXDEMO\\TEXTURES;C:\\KVXDEMO\\SCRIPTS"},
                        {"C:\\VARNEL.EXE", "TEXTURES;SCRIPTS;.;C:\\TEXTURES;C:\\SCRIPTS"},
                        {"VARNEL.EXE", "TEXTURES;SCRIPTS;."}};
  for (const Case& c : cases) {
    DemoMachine m;
    ASSERT_EQ(m.run(pathProbe, {c.program}, "").exit_code, 0);
    EXPECT_EQ(g_path, c.path) << c.program;
  }
}

struct ModeSeen {
  int32_t width = 0, height = 0, freeLines = 0;
  bool large = false;
};
ModeSeen g_mode;

int modeProbe(int, char** argv) {
  reset_skeleton();
  if (!demo_start(argv[0], DemoSetup{})) return -1;
  g_mode = {skeleton().width, skeleton().height, 0, skeleton().largeMode};
  OvDeviceInfo(OvInfoOffscreenHeight, &g_mode.freeLines);
  demo_shutdown();
  return 0;
}

TEST(DemoStart, TheLargeModeOnlyWhenMoreThan460LinesAreFree) {
  struct Case {
    const char* card;
    int32_t width, height;
  };
  for (const Case& c : {Case{"reference", 800, 600}, Case{"L7T9", 640, 400}}) {
    DemoMachine m(c.card);
    const pc::RunResult r = m.run(modeProbe, {}, "");
    ASSERT_EQ(r.exit_code, 0) << c.card << " " << r.console << r.diagnostic;
    EXPECT_EQ(g_mode.width, c.width) << c.card;
    EXPECT_EQ(g_mode.height, c.height) << c.card;
    EXPECT_EQ(g_mode.large, c.width == 800) << c.card;
    // What the large mode leaves free, or what kept the small one.
    if (c.width == 640) {
      EXPECT_LE(g_mode.freeLines, 460) << c.card;
    }
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  }
}

// ---- The model loader ------------------------------------------------------------------------------------

struct Loaded {
  bool clump = false;
  int32_t polygons = 0;
  std::string line;  // the loader's line read back from the screen
};
Loaded g_loaded;

int loaderProbe(int, char** argv) {
  reset_skeleton();
  if (!demo_start(argv[0], DemoSetup{})) return -1;
  OvClump* c = LoadDemoModel(argv[1], std::string(argv[2]) == "knights" ? LoaderVariant::Knights : LoaderVariant::Viewer);
  g_loaded.clump = c != nullptr;
  g_loaded.polygons = c ? OvGetClumpNumPolygons(c) : 0;
  const pc::Frame f = testing::shown(pc::Machine::current());
  g_loaded.line = testing::read_text(f, 0, skeleton().height - 24, 48);
  while (!g_loaded.line.empty() && g_loaded.line.back() == ' ') g_loaded.line.pop_back();
  if (c) OvDestroyClump(c);
  demo_shutdown();
  return 0;
}

TEST(DemoLoader, EveryMessageOfTheTableFromARealFile) {
  const std::string longName(300, 'N');
  struct Case {
    std::string name, variant, file, contents;
    bool clump;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"TORUS.OVX", "viewer", "", "", true, ""},
      {"torus.ovx", "knights", "", "", true, "Models and motion by Ostrane Inc."},
      // An image: the library makes a flat sprite clump of its texture.
      {"FRAMES.BMP", "viewer", "", "", true, ""},
      {"NONE.OVX", "viewer", "", "", false, "Error opening NONE.OVX"},
      // Neither a model script nor an image.
      {"JUNK.TXT", "viewer", "JUNK.TXT", "hello there\r\n", false, "Error reading file JUNK.TXT"},
      // A script the reader refuses for a reason of its own: a polygon naming a vertex it does not have.
      {"BAD.OVX", "viewer", "BAD.OVX",
       "ModelBegin\r\nClumpBegin\r\nVertex 0 0 0\r\nVertex 1 0 0\r\nVertex 0 1 0\r\nTriangle 1 2 9\r\nClumpEnd\r\nModelEnd\r\n",
       false, "Error in file BAD.OVX <24>"},
      // The name comes from the command line: the message is cut after 40 characters.
      {longName, "viewer", "", "", false, ("Error opening " + longName).substr(0, 40)},
  };
  for (const Case& c : cases) {
    DemoMachine m;
    if (!c.file.empty()) m.drive.write("KVXDEMO/" + c.file, c.contents);
    g_loaded = {};
    const pc::RunResult r = m.run(loaderProbe, {c.name, c.variant}, "");
    ASSERT_EQ(r.exit_code, 0) << c.name << " " << r.diagnostic;
    EXPECT_EQ(g_loaded.clump, c.clump) << c.name;
    EXPECT_EQ(g_loaded.line, c.line) << c.name.substr(0, 40);
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  }
  // The sprite is one square.
  DemoMachine m;
  m.run(loaderProbe, {"FRAMES.BMP", "viewer"}, "");
  EXPECT_EQ(g_loaded.polygons, 1);
}

TEST(DemoLoader, EachAllocationOfALoadFailingInTurnGivesTheRowOfWhereItStruck) {
  struct Case {
    const char* file;
    std::set<std::string> allowed, needed;
  };
  const Case cases[] = {
      {"TORUS.OVX", {"Insufficient memory : TORUS.OVX"}, {"Insufficient memory : TORUS.OVX"}},
      // The image: the model read, then the texture, then its sprite clump.
      {"FRAMES.BMP",
       {"Insufficient memory : FRAMES.BMP", "No mem for texture FRAMES.BMP", "Error texture->decal clump  FRAMES"},
       {"No mem for texture FRAMES.BMP", "Error texture->decal clump  FRAMES"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> seen;
    for (uint64_t n = 1;; ++n) {
      ASSERT_LT(n, 400u) << c.file << " never loaded";
      DemoMachine m;
      g_loaded = {};
      const pc::RunResult r = m.run(loaderProbe, {c.file, "viewer"}, "", [&](pc::Machine& machine) {
        // Armed once the start is done.
        machine.faults().heap.fail_if(
            [n, count = uint64_t(0)](uint32_t) mutable { return skeleton().light && ++count == n; });
      });
      ASSERT_EQ(r.exit_code, 0) << n << " " << r.diagnostic;
      EXPECT_TRUE(r.leaks.none()) << n << " " << r.leaks.items.front();
      if (g_loaded.clump) break;  // past the load's last allocation
      EXPECT_TRUE(c.allowed.count(g_loaded.line)) << c.file << " " << n << ": " << g_loaded.line;
      seen.insert(g_loaded.line);
    }
    for (const std::string& line : c.needed) EXPECT_TRUE(seen.count(line)) << line;
  }
}

// ---- Start-up failures ---------------------------------------------------------------------------------

int startProbe(int, char** argv) {
  reset_skeleton();
  if (!demo_start(argv[0], DemoSetup{})) return -1;
  demo_shutdown();
  return 0;
}

TEST(DemoStart, EveryFailureOfTheStartPrintsItsTextAndExits255) {
  {
    DemoMachine m("none");
    const pc::RunResult r = m.run(startProbe, {}, "");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.console, "Unable to access orvane!!\n");
  }
  // Every allocation of the start after the open failing in turn: each run ends with one of the texts,
  // or starts.
  std::set<std::string> texts;
  for (uint64_t n = 1;; ++n) {
    DemoMachine m;
    const pc::RunResult r = m.run(startProbe, {}, "", [&](pc::Machine& machine) {
      machine.faults().heap.fail_if([n, count = uint64_t(0)](uint32_t) mutable {
        return skeleton().width > 0 && ++count == n;
      });
    });
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << n << " " << r.diagnostic;
    EXPECT_TRUE(r.leaks.none()) << n << " " << r.leaks.items.front();
    if (r.exit_code == 0) {
      // Past the light: the start needs no more memory.
      EXPECT_TRUE(r.console.empty()) << r.console;
      break;
    }
    EXPECT_EQ(r.exit_code, 255) << n;
    texts.insert(r.console);
      ASSERT_LT(n, 500u) << "the start never succeeded";
  }
  const std::set<std::string> allowed = {"Unable to access orvane!!\n",
                                         "Insufficient memory to create the Orvane(tm) camera\n",
                                         "Error creating the Orvane(tm) scene\n", "Error creating the Orvane(tm) light\n"};
  for (const std::string& t : texts) EXPECT_TRUE(allowed.count(t)) << t;
  EXPECT_TRUE(texts.count("Insufficient memory to create the Orvane(tm) camera\n"));
  EXPECT_TRUE(texts.count("Error creating the Orvane(tm) scene\n"));
  EXPECT_TRUE(texts.count("Error creating the Orvane(tm) light\n"));
}

}  // namespace demo_test
}  // namespace demos
