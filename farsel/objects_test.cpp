// The tank game's small shared routines and the object record arithmetic, worked by hand: angles, the
// random draw, the ground grid, footprints, mounted parts, spins and the visibility limits.
#include <gtest/gtest.h>

#include <cmath>

#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/farsel_test.h"
#include "farsel/testing/palette.h"

namespace farsel {
namespace objects_test {

using testing::FarselTest;

TEST_F(FarselTest, DegreesBringsAnglesIntoZeroTo360) {
  const std::pair<float, float> cases[] = {{360, 0},    {-10, 350}, {725, 5},   {0, 0},       {10, 10},
                                           {359.5f, 359.5f}, {720, 0}, {-720, 0}, {-359, 1}, {71999, 359}};
  for (const auto& [in, out] : cases) EXPECT_FLOAT_EQ(degrees(in), out) << in;
}

TEST_F(FarselTest, RandomBelowDrawsNothingUnder1AndElseTheRunTimesNumberModuloN) {
  dos::srand(5);
  EXPECT_EQ(random_below(0), 0);
  EXPECT_EQ(random_below(-3), 0);
  // The run time's generator, written out: nothing was drawn above, so the next numbers are its first.
  uint32_t next = 5;
  auto reference = [&next] {
    next = next * 1103515245u + 12345u;
    return int((next >> 16) & 0x7FFF);
  };
  for (int n : {7, 1, 100, 32768, 2}) EXPECT_EQ(random_below(n), reference() % n) << n;
}

TEST_F(FarselTest, TheGroundGridIsNumberedRowByRowFromMinus33AndRollsWithTheTickClock) {
  EXPECT_EQ(ground_vertex(0, 0), 1);
  EXPECT_EQ(ground_vertex(0, 1), 2);
  EXPECT_EQ(ground_vertex(1, 0), 24);
  EXPECT_EQ(ground_vertex(22, 22), 529);
  EXPECT_FLOAT_EQ(ground_coordinate(0), -33);
  EXPECT_FLOAT_EQ(ground_coordinate(11), 0);
  EXPECT_FLOAT_EQ(ground_coordinate(22), 33);
  ground_amplitude = 0.2f;
  struct Case {
    int tick;
    float x, z, height;
  };
  // cos(2 pi (t / 50 + x / 20)) x cos(2 pi (t / 35 + z / 15)) x amplitude - 2.
  const Case cases[] = {{0, 0, 0, -1.8f}, {0, 5, 0, -2.0f}, {0, 10, 7.5f, -1.8f}, {0, 10, 0, -2.2f},
                        {25, 0, 0, -2.0f - 0.2f * float(std::cos(2 * 3.141592653589793 * 25 / 35))},
                        {35, 0, 0, -2.0f + 0.2f * float(std::cos(2 * 3.141592653589793 * 0.7))}};
  for (const Case& c : cases) {
    tick_clock = c.tick;
    float h = 0;
    ground_height(c.x, &h, c.z);
    EXPECT_NEAR(h, c.height, 1e-5f) << c.tick << " " << c.x << " " << c.z;
  }
  ground_amplitude = 2.0f;
  tick_clock = 0;
  float h = 0;
  ground_height(0, &h, 0);
  EXPECT_FLOAT_EQ(h, 0.0f);
}

ObjectRecord box_record(float heading) {
  ObjectRecord r{};
  r.box_min_x = -10;
  r.box_max_x = 10;
  r.box_min_y = -2;
  r.box_max_y = 2;
  r.heading = heading;
  return r;
}

TEST_F(FarselTest, TheFootprintIsTheBoxRectangleTurnedByTheHeading) {
  struct Case {
    float heading, min_x, max_x, min_y, max_y;
  };
  const float d = 10 * std::sqrt(0.5f) + 2 * std::sqrt(0.5f);
  const Case cases[] = {{0, -10, 10, -2, 2}, {90, -2, 2, -10, 10}, {180, -10, 10, -2, 2}, {45, -d, d, -d, d}};
  for (const Case& c : cases) {
    ObjectRecord r = box_record(c.heading);
    update_footprint(r);
    EXPECT_NEAR(r.foot_min_x, c.min_x, 1e-4f) << c.heading;
    EXPECT_NEAR(r.foot_max_x, c.max_x, 1e-4f) << c.heading;
    EXPECT_NEAR(r.foot_min_y, c.min_y, 1e-4f) << c.heading;
    EXPECT_NEAR(r.foot_max_y, c.max_y, 1e-4f) << c.heading;
  }
}

TEST_F(FarselTest, AMountedPartFollowsItsParentsPositionHeadingSpinAndTheTurret) {
  struct Case {
    float parent_heading, parent_spin, mount_angle;
    int kind;
    float turret;
    float heading, x, y;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 35, 0, 110, 50},      // ten ahead of the parent
      {90, 0, 0, 0, 35, 90, 100, 60},    // the parent turned: ten along +y
      {90, 0, 90, 0, 35, 90, 110, 50},   // a mount angle of 90 takes it back to +x
      {0, 23.7f, 0, 0, 35, 23, 0, 0},    // the parent's spin, truncated
      {0, 0, 0, 95, 35.9f, 325, 0, 0},   // kind 95 turns against the turret angle
      {0, 0, 0, 96, 35.9f, 35, 0, 0},    // kind 96 with it
  };
  for (const Case& c : cases) {
    ObjectRecord parent{};
    parent.x = 100;
    parent.y = 50;
    parent.z = 7;
    parent.heading = c.parent_heading;
    parent.spin = c.parent_spin;
    parent.active = 1;
    parent.dying = 3;
    ObjectRecord part{};
    part.parent = &parent;
    part.dx = 10;
    part.dz = 2.5f;
    part.turn = c.mount_angle;
    part.kind = uint8_t(c.kind);
    turret_angle = c.turret;
    place_object(part);
    EXPECT_FLOAT_EQ(part.heading, c.heading) << c.kind << " " << c.parent_heading;
    if (c.x != 0) {
      EXPECT_NEAR(part.x, c.x, 1e-4f);
      EXPECT_NEAR(part.y, c.y, 1e-4f);
    }
    EXPECT_FLOAT_EQ(part.z, 9.5f);
    EXPECT_EQ(part.active, 1);
    EXPECT_EQ(part.dying, 3);
    EXPECT_EQ(part.moved, 1);
  }
}

TEST_F(FarselTest, AFreeObjectTurnsAndSpinsUntilItsSpinTimeRunsOut_ThenTheLocalTanksMarkersClear) {
  participants[0].object = &objects[0];
  local_participant = &participants[0];
  ObjectRecord& r = objects[0];
  r = {};
  r.heading = 350;
  r.turn = -2;
  r.spin = 23.5f;
  r.spin_time = 1;
  r.tilt_rate = 10;
  spin_marker = spin_marker2 = 1;
  place_object(r);  // 350 - 2 + 23
  EXPECT_FLOAT_EQ(r.heading, 11);
  EXPECT_EQ(r.spin_time, 0);
  EXPECT_EQ(spin_marker, 1);
  place_object(r);  // the last spinning update: the spin still counts, then ends
  EXPECT_FLOAT_EQ(r.heading, 32);
  EXPECT_EQ(r.spin, 0.0f);
  EXPECT_EQ(r.spin_time, 0);
  EXPECT_EQ(spin_marker + spin_marker2, 0);
  place_object(r);
  EXPECT_FLOAT_EQ(r.heading, 30);
  EXPECT_FLOAT_EQ(r.tilt, 30);
}

TEST_F(FarselTest, VisibilityHoldsAt608AlongEitherAxisAndAtTheSquaredDistanceLimit) {
  struct Case {
    float x, y;
    uint8_t visible;
  };
  const Case cases[] = {{608, 0, 1},   {608.5f, 0, 0}, {-608, 0, 1}, {0, -608, 1},    {0, 608.5f, 0},
                        {445, 445, 1}, {446, 446, 0},  {100, 629.8f, 0}, {629.8f, 0, 0}};
  object_count = 0;
  for (const Case& c : cases) {
    ObjectRecord& r = objects[size_t(object_count++)];
    r = {};
    r.x = c.x + 1000;  // the viewpoint is at (1000, -50)
    r.y = c.y - 50;
    r.active = 1;
  }
  // A part takes its parent's answer, kind 248 the record's before it; a parked object is not looked at.
  ObjectRecord& part = objects[size_t(object_count++)];
  part = {};
  part.parent = &objects[1];
  part.active = 1;
  part.x = 1000;
  part.y = -50;
  ObjectRecord& follower = objects[size_t(object_count++)];
  follower = {};
  follower.kind = 248;
  follower.active = 1;
  follower.x = 1000;
  ObjectRecord& parked = objects[size_t(object_count++)];
  parked = {};
  parked.visible = 7;
  set_visibility(1000, -50);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(objects[i].visible, cases[i].visible) << i;
  EXPECT_FLOAT_EQ(objects[5].distance_sq, 445.0f * 445.0f * 2);
  EXPECT_EQ(part.visible, 0);
  EXPECT_EQ(follower.visible, 0);
  EXPECT_EQ(parked.visible, 7);
}

// Both colour tables, the overlay's (0x00BBGGRR) and the one polygons take (red, green, blue bytes),
// hold the 256 colours written down for the game, entry by entry.
TEST(FarselPalette, TheOverlayAndPolygonTablesHoldTheGamesColours) {
  for (size_t i = 0; i < 256; ++i) {
    const uint32_t c = testing::kPalette[i];
    EXPECT_EQ(colour_table[i], c) << "overlay entry " << i;
    const std::array<uint8_t, 3> rgb{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
    EXPECT_EQ(object_palette[i], rgb) << "polygon entry " << i;
  }
}

}  // namespace objects_test
}  // namespace farsel
