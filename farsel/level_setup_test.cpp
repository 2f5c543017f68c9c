// The level set-up's rules that need no models: the flag count, the per-kind values with the campaign's
// bonus and the game values, the hints of a wave list, the touch handlers, collect values, the flag-goers'
// targets, drift positions, and the wave list a set-up cannot do without. Small level files come from the
// game's own writer; objects are filled in by hand.
#include "farsel/level_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "farsel/collisions.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/level_writer.h"
#include "farsel/startup.h"
#include "farsel/testing/farsel_test.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"

namespace farsel {
namespace level_setup_test {

using testing::played_rows;

MatrixEntry res(const char (&type)[5], int id, MatrixBody body) { return {matrix_type(type), id, std::move(body)}; }

// A "bval" body from rows of kind, A..K (I and J take 32 bits in the file).
MatrixBody bval_body(const std::vector<std::vector<int>>& rows) {
  MatrixBody b;
  b.u16(int(rows.size()));
  for (const std::vector<int>& r : rows)
    for (size_t f = 0; f < r.size(); ++f) (f == 9 || f == 10) ? b.u32(uint32_t(r[f])) : b.u16(r[f]);
  return b;
}

struct LevelSetup : testing::FarselTest {
  void load(const std::vector<MatrixEntry>& resources) {
    ASSERT_EQ(write_matrix("C:\\TEST.MAT", resources), 0);
    load_matrix("C:\\TEST.MAT");
  }
  static ObjectRecord& put(int i, float x, float y, uint8_t kind, float heading = 0) {
    ObjectRecord& o = objects[size_t(i)];
    o = {};
    o.x = x;
    o.y = y;
    o.kind = kind;
    o.heading = heading;
    o.active = 1;
    object_count = std::max(object_count, i + 1);
    return o;
  }
};

TEST_F(LevelSetup, FlagCountByLevelAndGameType) {
  struct Case {
    int net, flags, level, count;
  };
  const Case cases[] = {{0, 0, 0, 3},  {0, 0, 1, 3},   {0, 0, 2, 4},     {0, 0, 3, 4},    {0, 0, 4, 5},
                        {0, 0, 5, 5},  {0, 0, 6, 6},   {0, 0, 7, 6},     {0, 0x08, 40, 6}, {11, 0x08, 0, 16},
                        {3, 0x08, 0, 6}, {16, 0x18, 5, 6}, {11, 0x80, 0, 0}, {3, 0, 0, 0}};
  for (const Case& c : cases) {
    net_game_type = c.net;
    game_flags = uint8_t(c.flags);
    level = c.level;
    count_flags();
    EXPECT_EQ(flag_count, c.count) << "type " << c.net << " flags " << c.flags << " level " << c.level;
  }
}

TEST_F(LevelSetup, PerKindValuesTakeTheBonusOnANonZeroStrength_Kind5And23SetTheGameValues) {
  load({res("bval", 9,
            bval_body({{7, 3, 0, 40, 50, 0, 120, 7, 4, 100, 50, 0},
                       {8, 0, 1, 50, 60, 0, 90, 6, 3, 250, 100, 12},
                       {5, 7, 3, 4, 0, 0, 0, 0, 0, 0, 0, -1},
                       {23, 4, -5, 40, 20, 0, 200, 5, 4, 150, 50, 2},
                       {60, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                       {9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0}}))});
  const size_t before = m().con().transcript().size();
  const auto printed = [&] { return m().con().transcript().substr(before); };
  EXPECT_EQ(apply_beastie_values(9, 2), 0);
  EXPECT_EQ(find_bval_entry(7)->strength, 5);
  EXPECT_EQ(find_bval_entry(7)->fire_rate, 120);
  EXPECT_EQ(find_bval_entry(8)->strength, 0);  // no strength, no bonus
  EXPECT_EQ(find_bval_entry(23)->strength, 6);
  EXPECT_EQ(game_values, (std::array<int, 4>{7, 3, 4, 0}));
  EXPECT_EQ(pickup_weights, (std::array<int, 3>{3, 4, 0}));
  EXPECT_EQ(pad_amount, -5);
  // The walk stops at a kind of 50 or more: kind 9 after it is not in the table.
  EXPECT_EQ(kind_value_set[9], 0);
  EXPECT_EQ(printed(), "Too many enemy types\n");

  // A missing resource: the defaults, and the set-up goes on.
  EXPECT_EQ(apply_beastie_values(4, 0), 1);
  EXPECT_EQ(game_values, (std::array<int, 4>{5, 2, 1, 2}));
  EXPECT_EQ(pickup_weights, (std::array<int, 3>{2, 1, 2}));
  EXPECT_EQ(pad_amount, 10);
  EXPECT_EQ(printed(), "Too many enemy types\nCould not find beastie 4\n");
}

TEST_F(LevelSetup, WaveHintsWrapAroundTheListAndStopOnceEveryWeaponIsThere) {
  load({res("wave", 50, MatrixBody().table({{1, 1, 0, 1, 0, 0, 59, 0}, {2, 2, 10, 1, 0, 0, 43, 0},
                                             {3, 3, 15, 1, 0, 0, 43, 0}, {4, 4, 0, 1, 0, 0, 43, 0}}))});
  mark_wave_hints(50, 0);
  mark_wave_hints(51, 9);
  EXPECT_TRUE(testing::unlocked_hints().empty());
  mark_wave_hints(50, 10);  // entries 0-3, 0-3, 0-1
  EXPECT_EQ(testing::unlocked_hints(), (std::vector<int>{10, 15, 10, 15, 10}));
  testing::unlocked_hints().clear();
  testing::completing_hints() = {15};
  mark_wave_hints(50, 10);
  EXPECT_EQ(testing::unlocked_hints(), (std::vector<int>{10, 15}));
}

TEST_F(LevelSetup, TeleportersGoToTheNextOneWrappingAndNotBackToTheOneJustUsed) {
  // World objects 2-8 with teleporters at 3, 5 and 7.
  first_world_object = 2;
  last_world_object = 8;
  for (int i = 2; i <= 8; ++i) put(i, float(10 * i), float(-10 * i), 1, float(30 * i));
  for (int i : {3, 5, 7}) objects[size_t(i)].kind = 19;
  ObjectRecord& tank = put(0, 0, 0, 6);
  struct Step {
    int touched, result, lands_on;
  };
  const Step steps[] = {{5, 1, 7}, {7, 3, 7}, {3, 1, 5}, {7, 1, 3}, {3, 3, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.touched);
    played_rows().clear();
    EXPECT_EQ(touch_special(tank, objects[size_t(s.touched)], s.touched, 0, 0), s.result);
    const ObjectRecord& to = objects[size_t(s.lands_on)];
    if (s.result == 1) {
      EXPECT_EQ(tank.x, to.x);
      EXPECT_EQ(tank.y, to.y);
      EXPECT_FLOAT_EQ(tank.heading, degrees(to.heading - 90));
      EXPECT_EQ(played_rows(), std::vector<int>{8});
    } else {
      EXPECT_TRUE(played_rows().empty());
    }
    EXPECT_EQ(last_teleporter, s.lands_on);
  }
  // A teleporter alone goes nowhere.
  objects[3].kind = objects[5].kind = 1;
  reset_pad_state();
  EXPECT_EQ(touch_special(tank, objects[7], 7, 0, 0), 3);
}

TEST_F(LevelSetup, PadsAndSwitches_RepeatedTouchesCountDownTheirSounds) {
  ObjectRecord& tank = put(0, 100, 100, 6, 44.6f);
  ObjectRecord& pad = put(1, 0, 0, 17, 0);
  // Holding pad: the first touch remembers step and heading; later ones undo the step.
  EXPECT_EQ(touch_special(tank, pad, 1, 3.4f, -1.6f), 1);
  EXPECT_EQ(played_rows(), std::vector<int>{36});
  tank.heading = 80;
  EXPECT_EQ(touch_special(tank, pad, 1, 9, 9), 2);
  EXPECT_EQ(tank.heading, 45);
  EXPECT_EQ(tank.x, 97);
  EXPECT_EQ(tank.y, 102);
  EXPECT_EQ(played_rows().size(), 1u);

  // A conveyor moves 18 across its own heading and lets go of the holding pad.
  pad.kind = 39;
  pad.heading = 90;
  EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 2);
  EXPECT_NEAR(tank.x, 115, 1e-4);
  EXPECT_NEAR(tank.y, 102, 1e-4);
  EXPECT_EQ(pad_held, 0);

  // Push pad: back by a quarter of the step; its sound on the first touch and then every 9th.
  pad.kind = 18;
  played_rows().clear();
  for (int n = 1; n <= 19; ++n) EXPECT_EQ(touch_special(tank, pad, 1, 8, -4), 2);
  EXPECT_NEAR(tank.x, 115 - 19 * 2, 1e-3);
  EXPECT_NEAR(tank.y, 102 + 19, 1e-3);
  EXPECT_EQ(played_rows(), (std::vector<int>{35, 35, 35}));  // touches 1, 10 and 19

  // Damage pad: every 3rd touch adds the pad amount, and a negative amount repairs down to 0.
  struct Damage {
    int amount, before, after;
    std::vector<int> rows;
  };
  const Damage cases[] = {{10, 0, 10, {29, 29}}, {10, 25, 35, {29, 9}}, {-15, 5, 0, {29, 29}}, {-15, 40, 25, {29, 29}}};
  pad.kind = 23;
  local_slot = 4;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.before);
    reset_pad_state();
    pad_amount = c.amount;
    damage = c.before;
    played_rows().clear();
    last_attacker = -1;
    for (int n = 0; n < 3; ++n) EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 1);
    EXPECT_EQ(damage, c.after);
    EXPECT_EQ(played_rows(), c.rows);
    EXPECT_EQ(last_attacker, 4);
    EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 1);  // the 4th touch starts the next round
    EXPECT_EQ(played_rows().size(), 4u);
  }

  // Switches: 37 sinks, 36 raises; only a change sounds.
  played_rows().clear();
  pad.kind = 37;
  EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 3);
  EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 3);
  EXPECT_EQ(sunk, 1);
  pad.kind = 36;
  EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 3);
  EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 3);
  EXPECT_EQ(sunk, 0);
  EXPECT_EQ(played_rows(), (std::vector<int>{41, 12}));
  pad.kind = 3;
  EXPECT_EQ(touch_special(tank, pad, 1, 0, 0), 0);
}

TEST_F(LevelSetup, CollectValuesByKind) {
  struct Case {
    int kind, b;
    bool entry;
    int before, after, result;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {7, 0, true, 12, 12, 0, {}},        {8, 5, true, 12, 17, 0, {}},      {27, -20, true, 12, 0, 0, {}},
      {24, 0, true, 12, 12, 1, {}},       {24, 4, true, 12, 16, 1, {3}},    {21, 2, true, 12, 14, 1, {25}},
      {13, -10, true, 4, 0, 1, {3}},      {20, 1, true, 29, 30, 1, {9}},    {20, 1, true, 28, 29, 1, {3}},
      {40, 0, false, 29, 29, 1, {3}},     {40, 0, false, 30, 30, 1, {9}},
  };
  ObjectRecord& o = put(0, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " B " << c.b << " damage " << c.before);
    kind_value_set.fill(0);
    kind_values[size_t(c.kind)] = {};
    kind_values[size_t(c.kind)].kind = c.kind;
    kind_values[size_t(c.kind)].retreat_flag = c.b;
    kind_value_set[size_t(c.kind)] = c.entry ? 1 : 0;
    o.kind = uint8_t(c.kind);
    damage = c.before;
    played_rows().clear();
    EXPECT_EQ(collect_value(o), c.result);
    EXPECT_EQ(damage, c.after);
    EXPECT_EQ(played_rows(), c.rows);
  }
}

TEST_F(LevelSetup, FlagTargetsGoRoundTheFlagsEvenly60TowardsTheCentre) {
  flag_count = 3;
  flag_indices = {0, 1, 2};
  put(0, 100, -50, 12);
  put(1, 0, 200, 12);
  put(2, -300, 0.5f, 12);
  ParticipantRecord r{};
  const std::array<std::array<float, 2>, 5> goals = {{{40, 10}, {60, 140}, {-240, -59.5f}, {40, 10}, {60, 140}}};
  for (const auto& g : goals) {
    assign_flag_target(r);
    EXPECT_EQ(r.goal_x, g[0]);
    EXPECT_EQ(r.goal_y, g[1]);
  }
  // Counts 2, 2, 1: the third flag is below the largest count.
  assign_flag_target(r);
  EXPECT_EQ(r.goal_x, -240);
  flag_count = 0;
  assign_flag_target(r);
  EXPECT_EQ(r.goal_x, 0);
  EXPECT_EQ(r.goal_y, 0);
}

TEST_F(LevelSetup, DriftPositionsLieInTheOuterBandsOrAtTheCentreInTheBallGame) {
  ObjectRecord& o = put(0, 7, 7, 36);
  dos::srand(3);
  bool low = false, high = false;
  for (int n = 0; n < 200; ++n) {
    o.dx = o.dy = 5;
    random_drift_position(o);
    for (float v : {o.x, o.y}) {
      EXPECT_TRUE((v >= -1024 && v < -512) || (v >= 512 && v < 1024)) << v;
      low = low || v < 0;
      high = high || v > 0;
    }
    EXPECT_EQ(o.dx, 0);
    EXPECT_EQ(o.dy, 0);
  }
  EXPECT_TRUE(low && high);
  game_flags = 0x40;
  o.z = 9;
  random_drift_position(o);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  EXPECT_EQ(o.z, 0);
}

// A set-up of wave 60 at level 6, which the run cannot do without.
int setup_wave_60(int, char**) {
  setup_level(60, 6, level_text.data(), 0);
  return 0;
}

TEST_F(LevelSetup, AMissingOrEmptyWaveListEndsTheGameNamingTheLevel) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    reset_matrix();
    if (empty) load({res("wave", 60, MatrixBody().table({}))});
    testing::fatal_messages().clear();
    const pc::RunResult r = m().run(setup_wave_60, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.console.ends_with("Could not find wave 6\n")) << r.console;
    EXPECT_EQ(testing::fatal_messages(), std::vector<std::string>{"Could not find wave 6\n"});
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  }
}

}  // namespace level_setup_test
}  // namespace farsel
