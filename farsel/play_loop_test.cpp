// The play loop: awards, the turn steps and the chase ring worked by hand; the controls on a tank filled
// by hand; and whole play_level runs on the generated data set for level completion, the time bonus, Esc
// during the float, death with and without lives left, firing cadence, weapon selection, jumps and
// hyperspace.
#include "farsel/play_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "farsel/level_loop.h"
#include "farsel/level_setup.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "farsel/weapons.h"
#include "platform/core/machine.h"
#include "platform/devices/kbc.h"

namespace farsel {
namespace play_loop_test {

using testing::expect_clean_run;
using testing::played_now_rows;
using testing::played_rows;
using testing::run_with_game;

TEST(FarselPlay, AnAwardComesOncePerCheckWithTheStepOfTheScoreLastChecked) {
  struct Case {
    int award_score, score, lives, lives_after;
    bool sound;
  };
  const Case cases[] = {
      {4900, 10100, 3, 4, true},   // 5000 and 10000 crossed at once: one life
      {4900, 4999, 3, 3, false},   {0, 5000, 3, 4, true},
      {59999, 60000, 3, 4, true},  // step 10000
      {60000, 79999, 3, 3, false}, // step 20000
      {60000, 80000, 3, 4, true},  {9000, 10000, 8, 9, true},   // up to 9
      {9000, 10000, 9, 9, false},  // capped at 9, no sound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.award_score << " -> " << c.score);
    award_score = c.award_score;
    score = c.score;
    lives = c.lives;
    played_rows().clear();
    played_now_rows().clear();
    check_award(false);
    EXPECT_EQ(lives, c.lives_after);
    EXPECT_EQ(award_score, c.score);
    EXPECT_EQ(played_rows(), c.sound ? std::vector<int>{42} : std::vector<int>{});
    // The tally's check plays the same row at once.
    award_score = c.award_score;
    lives = c.lives;
    check_award(true);
    EXPECT_EQ(played_now_rows(), c.sound ? std::vector<int>{42} : std::vector<int>{});
  }
  lives = 3;
  score = award_score = 0;
}

TEST(FarselPlay, TurnStepsBumpCooldownAndTheChaseRingsDelay) {
  reset_turn_step();
  EXPECT_EQ(turn_step(), 1);
  EXPECT_EQ(turn_step(), 1);
  EXPECT_EQ(turn_step(), 2);
  EXPECT_EQ(turn_step(), 2);
  reset_turn_step();
  EXPECT_EQ(turn_step(), 1);

  played_rows().clear();
  bump_cooldown = 0;
  bump_sound(5.0f, 7);  // moving forward: no sound
  bump_sound(0.0f, 7);
  bump_sound(-3.0f, 22);  // cooling down
  EXPECT_EQ(played_rows(), std::vector<int>{7});
  EXPECT_EQ(bump_cooldown, 2);
  bump_cooldown = 0;

  // Four points pre-filled: each later push comes out four pops after it, `distance` behind the tank.
  chase_write = chase_read = 0;
  for (int i = 0; i < 4; ++i) chase_push(0, 0, 30, 0, 120);
  float x = 0, y = 0, z = 0, h = 0;
  for (int i = 0; i < 8; ++i) {
    chase_push(float(i) * 100, 50, 40, 90, 200);
    chase_pop(&x, &y, &z, &h);
    if (i < 4) {
      EXPECT_FLOAT_EQ(x, -120) << i;
      EXPECT_FLOAT_EQ(z, 30) << i;
    } else {
      EXPECT_NEAR(x, float(i - 4) * 100, 1e-3) << i;
      EXPECT_NEAR(y, 50 - 200, 1e-3) << i;
      EXPECT_FLOAT_EQ(h, 90) << i;
    }
  }
}

struct Controls : testing::FarselTest {
  ObjectRecord tank{};
  float x = 0, y = 0, z = 5, heading = 90, speed = 0, vertical = 0;
  int fired = 0;
  void SetUp() override {
    FarselTest::SetUp();
    participants[0].object = &tank;
    local_participant = &participants[0];
    tank.kind = 6;
    tank.active = 1;
    reset_turn_step();
  }
  void read() { read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired); }
};

TEST_F(Controls, HeldKeysTurnAndDriveAndASpinHoldsTheTank) {
  struct Case {
    std::vector<int> held;
    float turn, speed;
  };
  const float v = 56.0f / 5.0f;
  const Case cases[] = {
      {{72}, 0, v},    {{80}, 0, -v},   {{75}, 2, 0},   {{77}, -2, 0},     {{71}, 2, v},  {{73}, -2, v},
      {{79}, 2, -v},   {{81}, -2, -v},  {{72, 75}, 2, v}, {{71, 80}, 2, v},  // the diagonal keys win
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.held));
    key_states.fill(0);
    for (int s : c.held) key_states[size_t(s)] = 2;
    heading = 90;
    reset_turn_step();
    read();
    EXPECT_FLOAT_EQ(heading, 90 + c.turn);
    EXPECT_FLOAT_EQ(speed, c.speed);
  }
  // A continuous turn: 2, 2, then 4 degrees a tick.
  key_states.fill(0);
  key_states[75] = 2;
  heading = 0;
  for (float expected : {2.0f, 4.0f, 8.0f, 12.0f}) {
    read();
    EXPECT_FLOAT_EQ(heading, expected);
  }
  // Hovering drives at 1.25 x the speed; a spin holds the tank where it is.
  key_states.fill(0);
  key_states[72] = 2;
  hover_time = 10;
  read();
  EXPECT_FLOAT_EQ(speed, 1.25f * v);
  hover_time = 0;
  tank.spin = 16;
  key_states[75] = 2;
  heading = 30;
  read();
  EXPECT_FLOAT_EQ(speed, 0);
  EXPECT_FLOAT_EQ(heading, 30);
}

TEST_F(Controls, AJumpNeedsTheGroundNoSinkingAndMoreThan5Energy) {
  struct Case {
    int energy, sunk;
    float z;
    int energy_after;
    float vertical_after;
  };
  const Case cases[] = {{25, 0, 5, 18, 12}, {6, 0, 5, 0, 12}, {5, 0, 5, 5, 0}, {25, 1, 5, 25, 0}, {25, 0, 6, 25, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.energy << " sunk " << c.sunk << " z " << c.z);
    key_states.fill(0);
    key_states[76] = 2;
    jump_energy = c.energy;
    sunk = c.sunk;
    z = c.z;
    vertical = 0;
    read();
    EXPECT_EQ(jump_energy, c.energy_after);
    EXPECT_FLOAT_EQ(vertical, c.vertical_after);
  }
  sunk = 0;
  jump_energy = 25;
}

TEST_F(Controls, CtrlCyclesTheHeavyWeaponsAndShowsTheirText) {
  key_states.fill(0);
  heavy_weapon = 7;
  for (int expected : {8, 1, 2}) {
    key_states[29] = 2;
    tick_clock = 100;
    read();
    EXPECT_EQ(heavy_weapon, expected);
    EXPECT_EQ(weapon_text_until, 154);
  }
  EXPECT_EQ(played_rows(), (std::vector<int>{34, 34, 34}));
  // The weapons game offers only 2, 5 and 6.
  net_game_type = 6;
  heavy_weapon = 0;
  for (int expected : {2, 5, 6, 2}) {
    key_states[29] = 2;
    read();
    EXPECT_EQ(heavy_weapon, expected);
  }
  net_game_type = 0;
  heavy_weapon = 0;
}

// ---- Runs on the generated data set ----------------------------------------------------------------------

// Level 1 of the campaign set up as the level loop does, with the handlers counting ticks.
void start_level() {
  install_handlers();
  level = 0;
  dos::srand(7);
  setup_level_objects();
  init_status_values();
  draw_status_strip();
  award_score = score;
}

// The errfile's lines.
std::vector<std::string> log_lines() {
  std::vector<std::string> lines;
  dos::FILE* f = dos::fopen("errfile", "r");
  if (!f) return lines;
  char line[256];
  while (dos::fgets(line, sizeof line, f)) lines.emplace_back(line);
  dos::fclose(f);
  return lines;
}

int count_of(const std::vector<std::string>& lines, const std::string& text) {
  return int(std::count(lines.begin(), lines.end(), text));
}

// The tick clock when the level banner has ended (its last sound).
int& banner_end() {
  static int t = -1;
  return t;
}
void at_banner_end(std::function<void()> then) {
  banner_end() = -1;
  testing::on_play_sound_now() = [then](int) {
    if (banner_end() < 0 && tick_clock > 0 && testing::played_now_rows().size() >= 2) {
      banner_end() = tick_clock;
      then();
    }
  };
}

TEST(FarselPlayLevel, TheLastFlagWinsTheLevel19TicksLaterWithTheTallyAndItsLogLines) {
  expect_clean_run(run_with_game([] {
    start_level();
    at_banner_end([] { flags_left = 0; });
    const int r = play_level();
    testing::on_play_sound_now() = nullptr;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(level, 1);
    const std::vector<std::string> lines = log_lines();
    const std::vector<std::string> expected = {"Entered play_level().\n", "Calling end_level().\n",
                                               "Entered end_level().\n",   "Leaving end_level().\n",
                                               "Returned from end_level().\n", "Leaving play_level().\n"};
    EXPECT_EQ(lines, expected);
    // The time bonus went to the score; the tally sound and its award check played at once.
    EXPECT_GT(score, 0);
    EXPECT_EQ(time_bonus, 0);
    EXPECT_NE(std::find(played_now_rows().begin(), played_now_rows().end(), 43), played_now_rows().end());
    // The float up ran more than 18 ticks (the tally takes its 16 and its wait after that).
    EXPECT_GE(end_count, 19);
    EXPECT_LE(end_count, 20);
    remove_handlers();
  }));
}

// Runs `then` at the first tick boundary after the play loop has started counting level ticks.
void once_playing(std::function<void()> then) {
  pc::Machine& m = pc::Machine::current();
  m.clock().schedule(m.clock().now() + testing::kTick, [then] {
    if (level_ticks > 0) {
      then();
    } else {
      once_playing(then);
    }
  });
}

// The bonus falls by 4 at every level tick that is a multiple of 18, never below 0, and the level's end
// adds what is left: a bonus run down adds nothing and never takes from the score.
TEST(FarselPlayLevel, TheTimeBonusFallsBy4Every18TicksToNoLessThan0_AndTheEndAddsWhatIsLeft) {
  for (int bonus : {6, 0, 1000}) {
    SCOPED_TRACE(::testing::Message() << "bonus " << bonus);
    expect_clean_run(run_with_game([bonus] {
      start_level();
      constexpr int kScore = 1234;
      int ticks_then = -1;
      once_playing([bonus, &ticks_then] {
        time_bonus = bonus;
        score = award_score = kScore;
        ticks_then = level_ticks;
        // The last flag taken 80 ticks on: at least four falls of the bonus before the level ends.
        pc::Machine& m = pc::Machine::current();
        m.clock().schedule(m.clock().now() + 80 * testing::kTick, [] { flags_left = 0; });
      });
      EXPECT_EQ(play_level(), 0);
      ASSERT_GE(ticks_then, 0);
      const int falls = level_ticks / 18 - ticks_then / 18;
      EXPECT_GE(falls, 4);
      EXPECT_EQ(score, kScore + std::max(bonus - 4 * falls, 0));
      EXPECT_EQ(time_bonus, 0);
      remove_handlers();
    }));
  }
}

// Takes the computer tanks off the field for good: nothing fires at the tank any more.
void clear_the_field() {
  for (int i = 0; i < participant_count && i < kParticipantCount; ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (i == local_slot || !p.object) continue;
    p.object->active = 0;
    p.respawns = 0;
  }
}

// The damage falls by 10 with row 52 each time the level ticks pass a multiple of 540, never below 0: 15
// taken as the level starts is 5 between the first fall and the second, and 0 after the second. Nothing
// else changes it: the tank stands still and the computer tanks are off the field.
TEST(FarselPlayLevel, TheDamageFallsBy10Every540TicksToNoLessThan0) {
  expect_clean_run(run_with_game([] {
    start_level();
    auto falls = [] { return int(std::count(played_rows().begin(), played_rows().end(), 52)); };
    int falls_before = -1, damage_between = -1, falls_between = -1, ticks_between = -1;
    once_playing([&] {
      damage = 15;
      falls_before = falls();
      clear_the_field();
      pc::Machine& m = pc::Machine::current();
      const uint64_t now = m.clock().now();
      m.clock().schedule(now + uint64_t(810 - level_ticks) * testing::kTick, [&] {
        damage_between = damage;
        falls_between = falls();
        ticks_between = level_ticks;
      });
      // The last flag taken just after the second fall.
      m.clock().schedule(now + uint64_t(1090 - level_ticks) * testing::kTick, [] { flags_left = 0; });
    });
    EXPECT_EQ(play_level(), 0);
    ASSERT_GE(falls_before, 0);
    EXPECT_GT(ticks_between, 540);
    EXPECT_LT(ticks_between, 1080);
    EXPECT_EQ(damage_between, 5);
    EXPECT_EQ(falls_between - falls_before, 1);
    EXPECT_GT(level_ticks, 1080);
    EXPECT_LT(level_ticks, 1620);
    EXPECT_EQ(damage, 0);
    EXPECT_EQ(falls() - falls_before, 2);
    remove_handlers();
  }));
}

TEST(FarselPlayLevel, EscDuringTheFloatStillEndsTheGame) {
  expect_clean_run(run_with_game([] {
    start_level();
    at_banner_end([] {
      flags_left = 0;
      // Esc typed five ticks into the float.
      pc::Machine& m = pc::Machine::current();
      m.clock().schedule(m.clock().now() + 5 * testing::kTick, [&m] {
        const std::vector<uint8_t> esc = {0x01, 0x81};
        m.kbc().feed(esc);
      });
    });
    EXPECT_EQ(play_level(), -1);
    testing::on_play_sound_now() = nullptr;
    EXPECT_EQ(level, 0);
    const std::vector<std::string> lines = log_lines();
    EXPECT_EQ(count_of(lines, "Leaving play_level().\n"), 1);
    EXPECT_EQ(count_of(lines, "Calling end_level().\n"), 0);
    EXPECT_EQ(played_now_rows().back(), 16);
    remove_handlers();
  }));
}

TEST(FarselPlayLevel, ADestroyedTankBurnsFor50TicksThenCostsALifeOrTheGame) {
  for (int lives_before : {2, 1}) {
    SCOPED_TRACE(lives_before);
    expect_clean_run(run_with_game([lives_before] {
      start_level();
      lives = lives_before;
      at_banner_end([] { damage = damage_limit + 1; });
      const int r = play_level();
      testing::on_play_sound_now() = nullptr;
      EXPECT_EQ(r, lives_before > 1 ? 1 : -1);
      EXPECT_EQ(lives, lives_before - 1);
      EXPECT_GE(tick_clock - banner_end(), 50);
      EXPECT_LE(tick_clock - banner_end(), 51);
      EXPECT_EQ(dying, 2500);
      EXPECT_NE(std::find(played_rows().begin(), played_rows().end(), 13), played_rows().end());
      int debris = 0;
      for (const ProjectileSlot& p : projectiles) debris += p.life > 0 && p.kind == 127;
      EXPECT_GT(debris, 0);
      EXPECT_EQ(count_of(log_lines(), "Leaving play_level().\n"), 1);
      remove_handlers();
    }));
  }
}

TEST(FarselPlayLevel, TheMainGunFiresAtTheReloadPaceAndSoundsItsAmmunition) {
  expect_clean_run(run_with_game([] {
    start_level();
    ammo = 30;
    game_values[0] = 5;
    float x = 0, y = 0, z = 5, heading = 0, speed = 0, vertical = 0;
    int fired = 0;
    key_states.fill(0);
    played_rows().clear();
    std::vector<int> shots;
    for (int t = 0; t < 13; ++t) {
      key_states[57] = 2;
      read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired);
      if (fired) shots.push_back(t);
    }
    EXPECT_EQ(shots, (std::vector<int>{0, 6, 12}));
    EXPECT_EQ(ammo, 27);
    EXPECT_EQ(played_rows(), (std::vector<int>{1, 1, 1}));
    // Releasing the key resets the countdown: the next press fires at once.
    key_states[57] = 0;
    read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired);
    played_rows().clear();
    struct Case {
      int ammo_before, ammo_after, row;
    };
    // Fewer than 6 left after the shot: row 10; nothing to pay with: row 6 and no shot.
    for (const Case& c : {Case{7, 6, 1}, Case{6, 5, 10}, Case{1, 0, 10}, Case{0, 0, 6}}) {
      ammo = c.ammo_before;
      fire_ticks = 0;
      key_states[57] = 2;
      played_rows().clear();
      read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired);
      EXPECT_EQ(ammo, c.ammo_after) << c.ammo_before;
      EXPECT_EQ(played_rows(), std::vector<int>{c.row}) << c.ammo_before;
    }
    remove_handlers();
  }));
}

TEST(FarselPlayLevel, AWeaponKeyFiresAnAvailableWeaponThatAmmoPaysForElseRow34) {
  expect_clean_run(run_with_game([] {
    start_level();
    struct Case {
      int mask, ammo, n, current, selected, ammo_after;
      std::vector<int> rows;
    };
    // Homing missile (3): kind 9 costs 4 and sounds row 28.
    const Case cases[] = {
        {1, 30, 3, 0, 0, 30, {34}},
        {1 | 8, 30, 3, 0, 3, 26, {28}},
        {1 | 8, 3, 3, 1, 3, 3, {34}},
        {0x1FF, 30, 2, 0, 2, 27, {38}},  // the triple shot: 3 shells for one cost of 3
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.n);
      weapon_mask = c.mask;
      ammo = c.ammo;
      played_rows().clear();
      shot_count = 0;
      tick_clock = 10;
      EXPECT_EQ(select_weapon(c.n, c.current, 0, 0, 0), c.selected);
      EXPECT_EQ(ammo, c.ammo_after);
      EXPECT_EQ(played_rows(), c.rows);
      EXPECT_EQ(weapon_text_until, 64);
      EXPECT_EQ(shot_count, c.rows == std::vector<int>{34} ? 0 : c.n == 2 ? 3 : 1);
    }
    weapon_mask = 1;
    remove_handlers();
  }));
}

TEST(FarselPlayLevel, HyperspaceMovesTheTankUnlessTheEnergyDrawFails) {
  expect_clean_run(run_with_game([] {
    start_level();
    float x = 10, y = 20, z = 5, heading = 0, speed = 0, vertical = 3;
    int fired = 0;
    // Energy 25 always passes the draw (0..24): a random free point, heading 0..254 or facing the centre.
    for (unsigned seed = 1; seed <= 20; ++seed) {
      dos::srand(seed);
      jump_energy = 25;
      damage = 0;
      played_rows().clear();
      key_states.fill(0);
      key_states[41] = 2;
      read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired);
      EXPECT_FLOAT_EQ(z, 80);
      EXPECT_FLOAT_EQ(vertical, 0);
      EXPECT_EQ(jump_energy, 0);
      EXPECT_EQ(damage, 0);
      EXPECT_EQ(played_rows(), std::vector<int>{60});
      EXPECT_LE(std::fabs(x), 1024);
      const bool corner = std::fabs(x) > 896 && std::fabs(y) > 896;
      if (!corner) {
        EXPECT_LE(heading, 254);
        EXPECT_EQ(heading, std::trunc(heading));
      }
    }
    // Energy -1 always fails: the tank is destroyed where it is.
    jump_energy = -1;
    x = 10;
    key_states[14] = 2;
    read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired);
    EXPECT_EQ(damage, damage_limit + 1);
    EXPECT_FLOAT_EQ(x, 10);
    jump_energy = 25;
    remove_handlers();
  }));
}

}  // namespace play_loop_test
}  // namespace farsel
