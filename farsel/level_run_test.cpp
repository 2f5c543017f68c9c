// Levels set up on the virtual card from the generated data: the campaign's sixteen levels against the data
// set's recipe with a picture of each banner's last frame and of each overhead map, the broken variants of
// world 1, missing resources, and the level loop driven by scripted play-loop results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "farsel/collisions.h"
#include "farsel/keyboard.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/level_setup.h"
#include "farsel/level_writer.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "orvane/orvane.h"
#include "platform/core/png.h"

namespace farsel {
namespace level_run_test {

namespace fs = std::filesystem;
using testing::ViewMachine;

// ---- The data set's campaign as its design gives it ------------------------------------------------------

// Per world: object type and count past the flag ring (a gate is three objects: the wall of kind 40 and
// two posts of kind 0).
const std::map<int, std::vector<std::pair<int, int>>> kWorlds = {
    {1, {{3, 6}, {1, 6}, {4, 4}}},
    {2, {{2, 4}, {1, 6}, {15, 6}, {17, 1}}},
    {3, {{4, 12}, {40, 2}, {16, 3}}},
    {4, {{1, 8}, {3, 4}, {19, 2}, {39, 2}}},
    {5, {{3, 4}, {15, 4}, {36, 1}, {37, 1}}},
    {6, {{1, 10}, {10, 6}, {18, 2}, {16, 2}}},
    {7, {{4, 10}, {40, 4}, {2, 2}, {19, 2}}},
    {8, {{1, 6}, {3, 6}, {4, 6}, {2, 2}, {15, 4}, {16, 2}, {19, 2}}},
};
// Per enemy list: type, minimum, maximum.
const std::map<int, std::vector<std::array<int, 3>>> kEnemies = {
    {1, {{7, 2, 2}}},
    {2, {{7, 2, 2}, {20, 1, 1}}},
    {3, {{7, 2, 2}, {8, 1, 1}}},
    {4, {{7, 1, 2}, {22, 2, 2}}},
    {5, {{7, 1, 1}, {21, 2, 2}, {8, 1, 1}}},
    {6, {{23, 1, 1}, {25, 1, 2}, {7, 2, 2}}},
    {7, {{8, 2, 2}, {20, 2, 2}, {35, 1, 1}}},
    {8, {{7, 2, 2}, {8, 1, 1}, {22, 1, 1}, {25, 1, 1}, {45, 1, 1}}},
};
// Strength (value A) of the first value set; set n adds n - 1 to every kind but 5 and 6.
const std::map<int, int> kStrength = {{6, 1}, {7, 3}, {8, 6}, {20, 4}, {21, 3}, {22, 2},
                                      {23, 4}, {25, 3}, {35, 2}, {45, 2}};
constexpr std::array<int, 8> kValueSet = {1, 1, 2, 2, 3, 3, 4, 4};

// Where the pictures go: beside the test program.
fs::path picture_dir() {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "farsel-levels";
  fs::create_directories(dir);
  return dir;
}

// The last two pictures the card presented.
struct LastFrames {
  pc::Frame previous, last;
};
LastFrames& last_frames() {
  static LastFrames f;
  return f;
}
void keep_presented_frames() {
  last_frames() = {};
  pc::Machine::current().display().on_present([](uint64_t) {
    last_frames().previous = std::move(last_frames().last);
    last_frames().last = testing::shown_now();
  });
}

bool greenish(uint32_t p) { return (p >> 8 & 0xFF) > 0xC0 && (p >> 16) < 0x40 && (p & 0xFF) < 0x40; }
bool reddish(uint32_t p) { return (p >> 16) > 0xC0 && (p >> 8 & 0xFF) < 0x40 && (p & 0xFF) < 0x40; }
int count_pixels(const pc::Frame& f, bool (*test)(uint32_t)) {
  int n = 0;
  for (int y = 82; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) n += test(f.pixel(x, y));
  return n;
}

// The colours the map's dots take on the card, by colour index: each plotted once into a cleared view.
std::map<int, uint32_t> dot_colours(const std::vector<int>& indices) {
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  for (size_t k = 0; k < indices.size(); ++k) plot(4 * int(k) + 2, 300, indices[k]);
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
  const pc::Frame f = testing::shown_now();
  std::map<int, uint32_t> out;
  for (size_t k = 0; k < indices.size(); ++k) out[indices[k]] = f.pixel(4 * int(k) + 2, 300);
  return out;
}

// Every dot of the map is where the set-up put its object, in the object's colour (later ones drawn over
// earlier ones, each dot two pixels on a diagonal).
void expect_map_dots(const pc::Frame& map) {
  std::map<std::pair<int, int>, int> expected;
  std::vector<int> indices;
  for (int i = 0; i < object_count; ++i) {
    const ObjectRecord& o = objects[size_t(i)];
    if (!o.active) continue;
    const int x = int(o.x * 0.0625f + 160.0f), y = int(-0.0625f * o.y + 120.0f);
    const int colour = o.kind == 12 ? 32 : o.colour + 12;
    expected[{x, y}] = expected[{x + 1, y + 1}] = colour;
    indices.push_back(colour);
  }
  const std::map<int, uint32_t> rgb = dot_colours(indices);
  int checked = 0;
  for (const auto& [at, colour] : expected) {
    if (at.second < 82) continue;  // under the status strip
    EXPECT_EQ(map.pixel(at.first, at.second), rgb.at(colour)) << "dot at " << at.first << ", " << at.second;
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

std::map<int, int> kinds_of(int from, int to) {
  std::map<int, int> kinds;
  for (int i = from; i < to; ++i) ++kinds[objects[size_t(i)].kind];
  return kinds;
}

TEST(FarselLevels, TheCampaignsSixteenLevelsSetUpAsTheDataSetsRecipeWithPicturesOfEachBannerAndMap) {
  testing::expect_clean_run(testing::run_with_game([] {
    install_handlers();  // the banners count ticks
    keep_presented_frames();
    const fs::path pictures = picture_dir();
    dos::srand(1);
    for (int l = 0; l < 16; ++l) {
      SCOPED_TRACE(::testing::Message() << "level " << l);
      level = l;
      const int world = l % 8 + 1, bonus = l / 8;
      setup_level_objects();
      const int flags = l < 6 ? 3 + l / 2 : 6;
      EXPECT_EQ(flag_count, flags);
      EXPECT_EQ(flags_left, flags);
      EXPECT_LE(object_count, 150);

      // The pools: 16 flags, 10 pickups, 45 shots; the warp markers at level 0 only.
      EXPECT_EQ(kinds_of(0, 16), (std::map<int, int>{{12, 16}}));
      for (int i = 0; i < 16; ++i) {
        const ObjectRecord& f = objects[size_t(flag_indices[size_t(i)])];
        EXPECT_EQ(f.active, i < flags ? 1 : 0) << "flag " << i;
        // On the ring of radius 700.
        if (i < flags) {
          EXPECT_NEAR(std::hypot(f.x, f.y), 700.0f, 3.0f) << "flag " << i;
        }
      }
      int pickups = 0;
      for (int i : pickup_indices) {
        const int k = objects[size_t(i)].kind;
        pickups += k == 13 || (k >= 249 && k <= 251);
        EXPECT_EQ(objects[size_t(i)].active, 1);
      }
      EXPECT_EQ(pickups, 10);
      EXPECT_EQ(kinds_of(26, 71), (std::map<int, int>{{9, 45}}));

      // The world past the flags, its surplus ring crates and its gates' posts included.
      std::map<int, int> world_kinds;
      world_kinds[1] += 6 - flags;
      for (const auto& [type, count] : kWorlds.at(world)) {
        world_kinds[type] += count;
        if (type == 40) world_kinds[0] += 2 * count;
      }
      if (world_kinds[1] == 0) world_kinds.erase(1);
      ASSERT_GE(first_world_object, 0);
      EXPECT_EQ(kinds_of(first_world_object, last_world_object + 1), world_kinds);

      // The enemies: the player, then each group within its range, strength from the level's value set.
      std::map<int, std::array<int, 2>> ranges{{6, {1, 1}}};
      for (const auto& [type, low, high] : kEnemies.at(world)) {
        ranges[type][0] += low;
        ranges[type][1] += high;
      }
      std::map<int, int> enemy_kinds;
      for (int p = 0; p < participant_count; ++p) {
        const ParticipantRecord& r = participants[size_t(p)];
        const int kind = r.object->kind;
        ++enemy_kinds[kind];
        const int set_step = kind == 6 ? 0 : kValueSet[size_t(world - 1)] - 1;
        EXPECT_EQ(r.strength, kStrength.at(kind) + set_step + bonus) << "kind " << kind;
        EXPECT_EQ(r.object->active, 1);
      }
      EXPECT_EQ(local_participant, &participants[0]);
      for (const auto& [kind, range] : ranges) {
        EXPECT_GE(enemy_kinds[kind], range[0]) << "kind " << kind;
        EXPECT_LE(enemy_kinds[kind], range[1]) << "kind " << kind;
      }
      int warps = 0;
      for (int i = 0; i < object_count; ++i) warps += objects[size_t(i)].kind == 252;
      EXPECT_EQ(warps, l == 0 ? 2 : 0);
      if (l == 0) {
        EXPECT_STREQ(objects[size_t(warp_indices[0])].label, "Level 5");
        EXPECT_STREQ(objects[size_t(warp_indices[1])].label, "Level 10");
      }
      // A hint only on the first pass, for the levels that have one.
      EXPECT_EQ(level_text[0] != '\0', l > 0 && l < 8);
      for (int i = 0; i < object_count; ++i) {
        const ObjectRecord& o = objects[size_t(i)];
        if (!o.active) continue;
        EXPECT_LE(std::fabs(o.x), 1024.0f) << "object " << i;
        EXPECT_LE(std::fabs(o.y), 1024.0f) << "object " << i;
      }

      // The banner: its last frame holds the title (green) and the hint (red) where there is one.
      testing::played_now_rows().clear();
      level_banner();
      EXPECT_EQ(testing::played_now_rows(), (std::vector<int>{15, l % 8 == 0 ? 59 : 43}));
      const pc::Frame& banner = last_frames().previous;
      ASSERT_GT(banner.width, 0);
      EXPECT_GT(count_pixels(banner, greenish), 300);  // "LEVEL n" in one-pixel strokes
      EXPECT_EQ(count_pixels(banner, reddish) > 100, level_text[0] != '\0');
      EXPECT_EQ(count_pixels(last_frames().last, greenish), 0);  // the view cleared after it
      char name[64];
      std::snprintf(name, sizeof name, "level%02d-banner.png", l + 1);
      EXPECT_TRUE(pc::write_png((pictures / name).string(), banner));

      draw_overhead_map();
      const pc::Frame map = testing::shown_now();
      std::snprintf(name, sizeof name, "level%02d-map.png", l + 1);
      EXPECT_TRUE(pc::write_png((pictures / name).string(), map));
      expect_map_dots(map);
    }
  }));
}

TEST(FarselLevels, GroupsSpawnWithinTheirRangeOverSeeds_AMinimumAboveTheMaximumGivesTheMaximum) {
  testing::expect_clean_run(testing::run_with_game([] {
    struct Case {
      int type, minimum, maximum;
      std::set<int> counts;  // every count seen over the seeds
    };
    const Case cases[] = {{7, 1, 4, {1, 2, 3, 4}}, {6, 3, 3, {3}}, {8, 5, 2, {2}}, {247, 2, 2, {2}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.type);
      std::set<int> seen;
      for (unsigned seed = 1; seed <= 40; ++seed) {
        reset_objects();
        object_count = 0;
        participant_count = 0;
        dos::srand(seed);
        EXPECT_EQ(spawn_group(c.type, c.minimum, c.maximum, 4), 0);
        seen.insert(participant_count);
        for (int p = 0; p < participant_count; ++p) {
          const ParticipantRecord& r = participants[size_t(p)];
          EXPECT_EQ(r.object->kind, c.type);  // 247 keeps its own kind byte
          EXPECT_EQ(r.delay, 4);
          EXPECT_EQ(r.object->active, 1);
          EXPECT_EQ(r.object->heading, float(r.heading));
        }
      }
      EXPECT_EQ(seen, c.counts);
    }
    // Kind 247 spawns as the player's tank type, which also makes it the local participant's kind.
    EXPECT_EQ(participants[0].object->templ, &templates[kPlayerTank]);
  }));
}

// A level loaded with one more level file that replaces some resources.
void load_replacement(const std::vector<MatrixEntry>& resources) {
  ASSERT_EQ(write_matrix("EXTRA.MAT", resources), 0);
  load_matrix("EXTRA.MAT");
}

MatrixEntry res(const char (&type)[5], int id, MatrixBody body) { return {matrix_type(type), id, std::move(body)}; }

TEST(FarselLevels, WorldPlacementTurnsAndSinksItsSwitches_AndTheMultiplayerWorldFallsBackByModulus) {
  testing::expect_clean_run(testing::run_with_game([] {
    // World 40: two flags, then a windmill, an up switch, a sink switch and a type without a row.
    load_replacement({res("wrld", 40, MatrixBody().table({{1, 100, 200, 0}, {1, 300, 400, 0}, {2, 512, 512, 90},
                                                          {36, 400, 512, 0}, {37, 600, 512, 0}, {99, 0, 0, 0}})),
                      res("wrld", 776, MatrixBody().table({{3, 512, 512, 0}})),
                      res("wrld", 780, MatrixBody().table({{4, 512, 512, 0}}))});
    level = 0;
    setup_level_objects();  // level 0: 3 flags asked for
    // Three flags asked for, two entries: only two are placed and count.
    load_replacement({res("wrld", 41, MatrixBody().table({{1, 100, 200, 0}, {1, 300, 400, 0}}))});
    for (int f : flag_indices) objects[size_t(f)].active = 0;
    flag_count = 3;
    EXPECT_EQ(place_world(41), 0);
    EXPECT_EQ(flag_count, 2);
    EXPECT_EQ(first_world_object, -1);
    const int before = object_count;
    EXPECT_EQ(place_world(40), 0);
    EXPECT_EQ(flag_count, 2);
    const ObjectRecord& f0 = objects[size_t(flag_indices[0])];
    EXPECT_EQ(f0.x, 2 * (512 - 200));
    EXPECT_EQ(f0.y, 2 * (512 - 100));
    EXPECT_EQ(f0.active, 1);
    EXPECT_EQ(objects[size_t(flag_indices[2])].active, 0);
    ASSERT_EQ(first_world_object, before);
    EXPECT_EQ(last_world_object, before + 2);
    const ObjectRecord& windmill = objects[size_t(before)];
    EXPECT_EQ(windmill.kind, 2);
    EXPECT_EQ(windmill.turn, -2.0f);
    EXPECT_EQ(windmill.heading, 90.0f);
    const ObjectRecord& up = objects[size_t(before + 1)];
    EXPECT_EQ(up.turn, 3.0f);
    EXPECT_EQ(up.z, -20.0f);
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_EQ(up.y, 2.0f * (512 - 400));
    EXPECT_EQ(objects[size_t(before + 2)].turn, -3.0f);

    // Multiplayer: the session waves' entry of the game type, world base + level mod 99 first.
    load_replacement({res("wave", 777, MatrixBody().table({{790, 0, 0, 777, 0, 0, 59, 0}, {776, 0, 0, 777, 0, 0, 43, 0}})),
                      res("wrld", 792, MatrixBody().table({{4, 512, 512, 0}}))});
    game_flags = game_flags2 = 0;
    flag_count = 0;
    char out[256];
    EXPECT_EQ(setup_level(10000, 0, out, 2), 0);
    EXPECT_STREQ(out, "Crash into the enemy base");
    EXPECT_EQ(banner_sound_row, 43);
    EXPECT_EQ(objects[size_t(first_world_object)].kind, 3);  // world 776
    EXPECT_EQ(participant_count, 8);  // the player and seven remote tanks
    EXPECT_EQ(participants[0].object->kind, 6);
    EXPECT_EQ(participants[7].object->kind, 247);
    // Type 25 counts as 1, whose world 790 is missing: at level 0 that is the end of it.
    EXPECT_EQ(setup_level(10000, 0, out, 25), 1);
    // Level 5: 795, then moduli 5, 4 and 3: 790, 791 and 792, which is there.
    EXPECT_EQ(setup_level(10000, 5, out, 1), 0);
    EXPECT_EQ(objects[size_t(first_world_object)].kind, 4);
    EXPECT_STREQ(out, "Kill the other tanks");
    // With two goals: flag holders at (960, 960) in colour 16 and at (-960, -960) in colour 48, the second
    // the last world object.
    game_flags2 = 0x02;
    EXPECT_EQ(setup_level(10000, 5, out, 1), 0);
    game_flags2 = 0;
    ASSERT_GE(last_world_object, 1);
    for (const auto& [i, at, colour] : {std::tuple{last_world_object - 1, 960.0f, 16}, std::tuple{last_world_object, -960.0f, 48}}) {
      const ObjectRecord& goal = objects[size_t(i)];
      EXPECT_EQ((std::array<float, 2>{goal.x, goal.y}), (std::array<float, 2>{at, at}));
      EXPECT_EQ(goal.kind, 11);
      EXPECT_EQ(goal.colour, colour);
      EXPECT_EQ(goal.base_colour, colour);
    }
    // Level 1: 791, then modulus 1: 790; none is left to try.
    EXPECT_EQ(setup_level(10000, 1, out, 1), 1);
  }));
}

TEST(FarselLevels, TrainingSetUpsAndTheBonusOfTheSecondPassReachTheTanksStrength) {
  testing::expect_clean_run(testing::run_with_game([] {
    struct Case {
      int level;
      std::vector<int> kinds;  // of the participants
      int hint_marked, banner;
    };
    const Case cases[] = {{0, {6, 7, 7, 7, 23, 35}, 19, 20013}, {1, {6, 8, 21}, 15, 20006}, {5, {6, 7, 7, 27, 20, 20}, 16, 20011}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.level);
      reset_objects();
      object_count = 0;
      flag_count = 0;
      testing::unlocked_hints().clear();
      char out[256];
      EXPECT_EQ(setup_level(0, c.level, out, -1), 0);
      std::vector<int> kinds;
      for (int p = 0; p < participant_count; ++p) kinds.push_back(participants[size_t(p)].object->kind);
      EXPECT_EQ(kinds, c.kinds);
      // Every group but the player's counts its enemies.
      EXPECT_EQ(enemy_count, int(c.kinds.size()) - 1);
      EXPECT_EQ(local_participant, &participants[0]);
      EXPECT_EQ(testing::unlocked_hints(), std::vector<int>{c.hint_marked});
      EXPECT_EQ(banner_sound_row, c.banner);
      EXPECT_NE(out[0], '\0');
    }
    // Campaign level 9 of the eight-entry list: entry 1 with bonus 1, no hint.
    reset_objects();
    object_count = 0;
    level = 9;
    testing::unlocked_hints().clear();
    setup_level_objects();
    EXPECT_TRUE(testing::unlocked_hints().empty());
    EXPECT_EQ(level_text[0], '\0');
    EXPECT_EQ(find_bval_entry(7)->strength, 3 + 1);
    EXPECT_EQ(find_bval_entry(6)->strength, 1 + 1);
    EXPECT_EQ(participants[1].object->kind, 7);
    EXPECT_EQ(participants[1].strength, 4);
    EXPECT_EQ(enemy_count, participant_count - 1);
  }));
}

// ---- Broken variants and missing resources ----------------------------------------------------------------

int set_up_level_0(int, char**) {
  open_log();
  setup_scene();
  testing::load_game_files();
  level = 0;
  setup_level_objects();
  dos::printf("objects %d flags %d left %d\n", object_count, flag_count, flags_left);
  for (int i = 0; i < flag_count; ++i)
    if (!objects[size_t(flag_indices[size_t(i)])].active) dos::printf("flag %d not placed\n", i);
  shutdown_game();
  return 0;
}

TEST(FarselLevels, AShortWorldStaysWinnable_179ObjectsFit_The180thEndsTheGame) {
  struct Case {
    const char* fixture;
    int exit_code;
    std::string console;
  };
  const Case cases[] = {
      {"short-world", 0, "objects 76 flags 2 left 2\n"},  // the pools, the warps, three tanks, no world
      {"full179", 0, "objects 179 flags 3 left 3\n"},
      {"full180", 1, "add_object(): Cannot add object.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ViewMachine vm(testing::farsel_disk(c.fixture));
    const pc::RunResult r = vm.run(set_up_level_0);
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_THAT(r.console, ::testing::EndsWith(c.console));
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  }
}

// Runs the whole game over a central.mat made of `resources`.
pc::RunResult run_game_with_central(const std::vector<MatrixEntry>& resources) {
  static std::vector<MatrixEntry> central;
  central = resources;
  ViewMachine vm;
  return vm.run([](int argc, char** argv) {
    if (write_matrix("central.mat", central) != 0) return 3;
    return farsel_main(argc, argv);
  });
}

TEST(FarselLevels, AMissingWorldOrValueSetPrintsItsLineAndPlayGoesOn_NoEnemyListMeansNoPlayerAndEndsTheGame) {
  const pc::RunResult r = run_game_with_central({res("wave", 10000, MatrixBody().table({{99, 1, 0, 97, 0, 0, 59, 0}})),
                                                 res("enem", 1, MatrixBody().table({{7, 1, 1, 0}}))});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_THAT(r.console, ::testing::HasSubstr("Could not find world 99\nCould not find beastie 97\n"));
  EXPECT_THAT(r.console, ::testing::EndsWith("Thank you for playing FarselKVX by Quellix.\n"));
  EXPECT_EQ(testing::play_level_calls(), 1);
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);

  // The enemy list brings the player's own tank: without it the level cannot be played.
  const pc::RunResult e = run_game_with_central({res("wave", 10000, MatrixBody().table({{1, 98, 0, 1, 0, 0, 59, 0}}))});
  EXPECT_EQ(e.exit_code, 1);
  EXPECT_THAT(e.console, ::testing::EndsWith("Could not find enemy 98\nsetup_level(): Level 1 has no player tank.\n"));
  EXPECT_EQ(testing::play_level_calls(), 0);
  EXPECT_TRUE(e.leaks.none()) << ::testing::PrintToString(e.leaks.items);

  const pc::RunResult w = run_game_with_central({res("wave", 10001, MatrixBody().table({{1, 1, 0, 1, 0, 0, 59, 0}}))});
  EXPECT_EQ(w.exit_code, 1);
  EXPECT_THAT(w.console, ::testing::EndsWith("Could not find wave 0\n"));
  EXPECT_EQ(testing::play_level_calls(), 0);
  EXPECT_TRUE(w.leaks.none()) << ::testing::PrintToString(w.leaks.items);
}

// ---- The level loop with scripted play-loop results ---------------------------------------------------------

// What each call of the play loop found.
struct Round {
  int level;
  bool same_objects;       // the marker the previous round left is still there
  bool projectiles_clear;  // the shot the previous round left was freed
  int warps;
  std::string text;
};
struct LoopSeen {
  std::vector<Round> rounds;
  int tick_clock_at_start_sound = -1;
  int title_frames_after_last_round = 0;
  bool last_round_done = false;
  std::string errfile;
};
LoopSeen& seen() {
  static LoopSeen s;
  return s;
}

// The play-loop results of the next run.
std::vector<int>& scripted_results() {
  static std::vector<int> results;
  return results;
}
bool demo_run = false;

int run_loop(int argc, char** argv) {
  seen() = {};
  demo_mode = demo_run ? 1 : 0;
  testing::play_level_results() = {scripted_results().begin(), scripted_results().end()};
  testing::on_play_sound_now() = [](int row) {
    if (row == 58) seen().tick_clock_at_start_sound = tick_clock;
  };
  testing::on_play_level() = [] {
    Round r;
    r.level = level;
    r.same_objects = objects[0].timer == 777;
    r.projectiles_clear = projectiles[0].life == 0 && !projectiles[0].object->active;
    r.warps = 0;
    for (int i = 0; i < object_count; ++i) r.warps += objects[size_t(i)].kind == 252;
    r.text = level_text.data();
    seen().rounds.push_back(r);
    objects[0].timer = 777;
    projectiles[0].life = 9;
    projectiles[0].object->active = 1;
    seen().last_round_done = seen().rounds.size() == scripted_results().size();
  };
  pc::Machine::current().display().on_present([](uint64_t) {
    if (seen().last_round_done && count_pixels(testing::shown_now(), greenish) > 500) ++seen().title_frames_after_last_round;
  });
  return farsel_main(argc, argv);
}

// The game with the play loop answering `results` in turn.
pc::RunResult run_level_loop(std::vector<int> results, bool demo) {
  ViewMachine vm;
  scripted_results() = std::move(results);
  demo_run = demo;
  const pc::RunResult r = vm.run(run_loop);
  std::ifstream errfile(vm.game_dir() / "ERRFILE");
  std::stringstream text;
  text << errfile.rdbuf();
  seen().errfile = text.str();
  return r;
}

std::string phase_lines(int rounds) {
  std::string s;
  // The log is a DOS text file: each line ends with CR LF.
  for (int i = 0; i < rounds; ++i) s += "Calling play_level().\r\nReturned from play_level().\r\n";
  return s;
}

TEST(FarselLevelLoop, ReplayKeepsTheLevel_AWinSetsUpTheNext_TheEndShowsGameOver) {
  const pc::RunResult r = run_level_loop({1, 0, 1, 0, -1}, false);
  testing::expect_clean_run(r);
  const std::vector<Round>& rounds = seen().rounds;
  ASSERT_EQ(rounds.size(), 5u);
  const std::array<int, 5> levels = {0, 0, 1, 1, 2};
  const std::array<bool, 5> same = {false, true, false, true, false};
  for (size_t i = 0; i < rounds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rounds[i].level, levels[i]);
    EXPECT_EQ(rounds[i].same_objects, same[i]);
    EXPECT_TRUE(rounds[i].projectiles_clear);  // freed on a replay, new on a new level
    EXPECT_EQ(rounds[i].warps, levels[i] == 0 ? 2 : 0);
  }
  EXPECT_EQ(rounds[2].text, "PIERCING SHELLS ONLINE - KEY 1");
  EXPECT_EQ(seen().errfile, phase_lines(5));
  // The splash waits 54 ticks of the virtual clock from the templates' loading.
  EXPECT_GE(seen().tick_clock_at_start_sound, 54);
  EXPECT_LE(seen().tick_clock_at_start_sound, 56);
  EXPECT_GT(seen().title_frames_after_last_round, 5);  // Game Over
  EXPECT_EQ(testing::played_now_rows().front(), 58);
}

TEST(FarselLevelLoop, TheDemoCyclesItsFourLevelsAndEndsWithoutGameOver_AFifthStartOfALevelGoesBackTo0) {
  struct Case {
    std::vector<int> results;
    std::vector<int> levels;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 1, 2, 3}},
      {{0, 1, 1, 1, 1, 0, -1}, {0, 1, 1, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    const pc::RunResult r = run_level_loop(c.results, true);
    testing::expect_clean_run(r);
    std::vector<int> levels;
    for (const Round& round : seen().rounds) {
      levels.push_back(round.level);
      EXPECT_EQ(round.warps, 0);
      EXPECT_EQ(round.text, "");  // the demo's waves carry no hints
    }
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(seen().title_frames_after_last_round, 0);
    EXPECT_EQ(seen().errfile, phase_lines(int(c.levels.size())));
  }
}

}  // namespace level_run_test
}  // namespace farsel
