// The flight game's broken sets (datagen --fixture), each read headless the way the game reads its files at
// start-up: the stop's text in the console transcript, exit code 1, nothing left open and nothing written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "common/jmisc.h"
#include "platform/dos/test_folder.h"
#include "testing/headless_stop.h"
#include "tools/datagen/data_test_support.h"
#include "zephrin/r3obj.h"

namespace zeph_fixtures_test {

using namespace datagen::testing;

// The game's loads in its order: the five effects, the terrain, the 128 models, the three pictures, then
// the first 8192 bytes of the music.
int load_like_the_game(int, char**) {
  for (const char* effect : {"laser1", "laser2", "exploson", "hithi", "hitlo"}) {
    long size = 0;
    dos::free(common::load_file((std::string("exps/") + effect + ".raw").c_str(), &size));
  }
  static zephrin::Terrain terrain;
  zephrin::load_terrain(terrain, "exps/surf.srf");
  for (const char* set : {"ying", "yang", "yung", "shot"})
    for (int i = 0; i < 32; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "exps/%.6s%02d.exp", set, i);
      zephrin::R3Model model;
      zephrin::load_model(model, name);
    }
  for (const char* image : {"exps/title1.cvn", "exps/title2.cvn", "exps/cockpit.cvn"})
    dos::free(common::load_file(image, nullptr));
  const int fd = common::xopen("exps/tool.raw", dos::kORdOnly | dos::kOBinary);
  void* half = common::xmalloc(8192);
  common::xread(fd, half, 8192);
  common::xclose(fd);
  dos::free(half);
  return 0;
}

TEST(ZephrinSets, TheGeneratedSetLoadsAndEachBrokenOneStopsWithItsText) {
  const struct {
    fs::path set;
    int exit_code;
    const char* text;
  } cases[] = {
      {data_dir() / "zephrin", 0, ""},
      {build_dir() / "fixtures/missing_zephrin_exps_ying00.3ds/zephrin", 1,
       "exps/ying00.3ds: No such file or directory\n"},
      {build_dir() / "fixtures/zeph-short/zephrin", 1, "\n\n\n\nassertion failed : r3obj : 99 : res == 3\n"},
      {build_dir() / "fixtures/zeph-p0/zephrin", 1, "\n\n\n\nassertion failed : r3obj : 99 : res == 3\n"},
      {build_dir() / "fixtures/zeph-grid16/zephrin", 1,
       "\n\n\n\nassertion failed : r3obj : 574 : w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE\n"},
      {build_dir() / "fixtures/missing_zephrin_exps_title2.cvn/zephrin", 1,
       "\n\n\n\nassertion failed : ..\\common\\jmisc : 61 : fin != NULL\n"},
      {build_dir() / "fixtures/zeph-music/zephrin", 1, "\n\n\n\nassertion failed : ..\\common\\jmisc : 89 : 0\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.set.string());
    ASSERT_TRUE(fs::is_directory(k.set));
    pc::testing::TestFolder c;
    copy_tree(k.set, c.path());
    const pc::RunResult r = suite_testing::run_stopping(load_like_the_game, c.str());
    EXPECT_EQ(r.status, pc::RunStatus::Exited);
    EXPECT_EQ(r.exit_code, k.exit_code) << r.console;
    EXPECT_THAT(r.console, ::testing::HasSubstr(k.text));
    EXPECT_TRUE(r.leaks.none());
    EXPECT_TRUE(tree(c.path()) == tree(k.set));
  }
}

}  // namespace zeph_fixtures_test
