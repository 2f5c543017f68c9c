// The knight demonstration on the data set's broken variants: without knight 1's model, or with a damaged
// one, it ends with 255 after its message, which the console keeps; without the script the knights stand
// still; without the large backdrop it says so on its status area and runs on. Nothing leaks and nothing is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/tolvar/tolvar.h"
#include "testing/host_file.h"

namespace tolvar {
namespace tolvar_fixture_test {

namespace fs = std::filesystem;
using demos::testing::DemoMachine;

fs::path fixture(const std::string& folder) { return demos::testing::build_dir() / "fixtures" / folder / "demos"; }

struct Outcome {
  pc::RunResult result;
  std::vector<std::string> lines;  // the loader's line of every frame
  std::vector<std::vector<double>> arm;  // knight 1's right upper arm's matrix at every frame
  std::vector<std::string> before, after;  // the files of drive C
};

// A run on the data set's variant in `folder` ("" for the data set itself), changed by `change` first.
Outcome runOn(const std::string& folder, const std::string& script,
              const std::function<void(const fs::path& drive)>& change = {}) {
  const fs::path from = folder.empty() ? demos::testing::demos_data() : fixture(folder);
  EXPECT_TRUE(fs::exists(from)) << from;
  DemoMachine m("reference", from);
  if (change) change(m.drive.path() / "KVXDEMO");
  m.config.argv0("C:\\KVXDEMO\\TOLVAR.EXE");
  Outcome o;
  o.before = m.files();
  o.result = m.run(tolvar_main, {}, script, [&](pc::Machine& machine) {
    observe_frames([&o, &machine] {
      o.lines.push_back(demos::testing::read_text(demos::testing::shown(machine), 0, 600 - 24, 40));
      OvMatrix mat;
      std::vector<double> v;
      if (OvClump* k = demo().knights[0].clump) {
        OvGetClumpMatrix(OvFindTaggedClump(k, 10), &mat);
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 3; ++c) v.push_back(OvGetMatrixElement(&mat, r, c));
      }
      o.arm.push_back(v);
    });
  }, [&](pc::Machine& machine) {
    if (o.lines.empty()) o.lines.push_back(demos::testing::read_text(demos::testing::shown(machine), 0, 600 - 24, 40));
  });
  observe_frames({});
  o.after = m.files();
  EXPECT_TRUE(o.result.leaks.none()) << o.result.leaks.items.front();
  EXPECT_EQ(o.before, o.after) << "nothing written";
  return o;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The knight model's file as the data set has it, cut short or overwritten.
void damage_knight1(const fs::path& demos, size_t keep, const std::string& garbage) {
  for (const auto& e : fs::directory_iterator(demos)) {
    if (e.path().filename().string() != "knight1.ovx" && e.path().filename().string() != "KNIGHT1.OVX")
      continue;
    std::string bytes = suite_testing::read_file(e.path()).substr(0, keep) + garbage;
    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
    return;
  }
  ADD_FAILURE() << "no knight1.ovx in " << demos;
}

TEST(TolvarFixtures, WithoutAReadableKnight1ModelItSaysWhichFileAndEndsWith255) {
  struct Case {
    const char* what;
    const char* folder;
    std::function<void(const fs::path&)> change;
    const char* said;  // the loader's line, on the console
  } cases[] = {
      {"missing", "missing_demos_knight1.ovx", {}, "Error opening knight1.ovx\n"},
      {"cut short", "", [](const fs::path& d) { damage_knight1(d, 200, ""); }, "Error reading file knight1.ovx\n"},
      {"overwritten", "", [](const fs::path& d) { damage_knight1(d, 0, std::string(300, '\x07')); },
       "Error reading file knight1.ovx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = runOn(c.folder, "limit 60s\n", c.change);
    ASSERT_EQ(o.result.status, pc::RunStatus::Exited) << o.result.diagnostic;
    EXPECT_EQ(o.result.exit_code, 255);
    EXPECT_TRUE(o.arm.empty()) << "no frame is drawn";
    const std::string& console = o.result.console;
    const size_t at = console.find_first_not_of(" \r\n");
    ASSERT_NE(at, std::string::npos) << "nothing on the console";
    EXPECT_EQ(console.substr(at), c.said);
  }
}

TEST(TolvarFixtures, WithoutTheScriptTheKnightsStandStill) {
  const Outcome o = runOn("missing_demos_scripts_knight.ovv", "@8s key esc\nlimit 60s\n");
  ASSERT_EQ(o.result.status, pc::RunStatus::Exited) << o.result.diagnostic;
  EXPECT_EQ(o.result.exit_code, 0);
  ASSERT_GT(o.arm.size(), 20u);
  EXPECT_TRUE(std::all_of(o.arm.begin(), o.arm.end(), [&](const auto& m) { return m == o.arm.front(); }));
  EXPECT_EQ(trimmed(o.lines.back()), "Models and motion by Ostrane Inc.");
}

TEST(TolvarFixtures, WithoutTheLargeBackdropItSaysSoAndRunsOn) {
  // Through every view: knight 1's eyes and back, so that the offset step meets the missing backdrop.
  const Outcome o = runOn("missing_demos_textures_castleb.bmp",
                          "wait mouse move -3000 -3000\n@5s mouse move 160 596\n+100ms mouse press L\n"
                          "+100ms mouse release L\n+100ms mouse move 0 -300\n@20s key esc\nlimit 60s\n");
  ASSERT_EQ(o.result.status, pc::RunStatus::Exited) << o.result.diagnostic;
  EXPECT_EQ(o.result.exit_code, 0);
  ASSERT_FALSE(o.lines.empty());
  EXPECT_EQ(trimmed(o.lines.back()), "Error opening castleB.bmp");
  // The arm moves: the knights play on.
  EXPECT_NE(o.arm.front(), o.arm.back());
}

}  // namespace tolvar_fixture_test
}  // namespace tolvar
