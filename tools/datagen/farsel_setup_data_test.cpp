// The tank game's campaign set up dry from the generated files, through the game's own set-up on the
// scene library's null device: every level 1-16 fits the object table with room to spare, its world's
// entries all spawn, and the hint it shows on the first pass uses only the stroke font's characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "farsel/collisions.h"
#include "farsel/game_state.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/level_setup.h"
#include "farsel/objects.h"
#include "farsel/testing/doubles.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/farsel_levels.h"

namespace farsel_setup_data_test {

using namespace datagen::testing;
namespace lv = datagen::farsel_levels;

// What a dry set-up of each level left, printed by the run.
int set_up_sixteen_levels(int, char**) {
  OvOpen("NullDevice", nullptr, 0, nullptr);
  OvSetShapePath(".", 1);
  farsel::load_matrix("basic.mat");
  farsel::load_matrix("central.mat");
  farsel::build_objects();
  for (int l = 0; l < 16; ++l) {
    farsel::level = l;
    farsel::setup_level_objects();
    const int world_objects = farsel::first_world_object < 0 ? 0 : farsel::last_world_object - farsel::first_world_object + 1;
    dos::printf("%d %d %d %d %s\n", l, farsel::object_count, world_objects, farsel::flag_count, farsel::level_text.data());
  }
  farsel::release_object_clumps();
  OvClose();
  return 0;
}

TEST(FarselData, EveryCampaignLevelSetsUpDryWithin150ObjectsAndAllItsWorld) {
  pc::Machine m(pc::Config::headless().drive('D', (data_dir() / "farsel-disk").string(), "ro").cwd("D:\\").argv0("D:\\FARSEL_M.EXE"));
  farsel::reset_program_state();
  const pc::RunResult r = m.run(set_up_sixteen_levels, {});
  farsel::reset_program_state();
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  std::istringstream lines(r.console);
  const std::vector<lv::Resource> central = lv::central();
  for (int l = 0; l < 16; ++l) {
    SCOPED_TRACE(l);
    int level = -1, objects = 0, world_objects = 0, flags = 0;
    lines >> level >> objects >> world_objects >> flags;
    std::string hint;
    std::getline(lines, hint);
    if (!hint.empty()) hint.erase(0, 1);  // the blank before it
    ASSERT_EQ(level, l);
    EXPECT_LE(objects, 150);
    EXPECT_EQ(flags, lv::kFlagCounts[size_t(std::min(l, 7))]);
    EXPECT_EQ(world_objects, lv::world_objects(l % 8 + 1, flags));
    EXPECT_TRUE(lv::stroke_font_text(hint)) << hint;
    EXPECT_EQ(hint.empty(), l == 0 || l >= 8) << hint;
  }
}

}  // namespace farsel_setup_data_test
