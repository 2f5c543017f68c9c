// Distances, overlaps, the path test, the searches over the level's pools and random placement, on object
// records filled by hand (no models): tables worked out from the rules, at and around their limits.
#include "farsel/collisions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "farsel/objects.h"
#include "farsel/session.h"
#include "farsel/testing/farsel_test.h"
#include "platform/dos/dos.h"

namespace farsel {
namespace collisions_test {

using testing::played_rows;

struct Collisions : testing::FarselTest {
  // An active object in table slot i with a box of half sizes hx, hy and height 0..hz.
  static ObjectRecord& put(int i, float x, float y, float hx = 10, float hy = 5, float heading = 0, float hz = 10) {
    ObjectRecord& o = objects[size_t(i)];
    o = {};
    o.x = x;
    o.y = y;
    o.box_min_x = -hx;
    o.box_max_x = hx;
    o.box_min_y = -hy;
    o.box_max_y = hy;
    o.box_max_z = hz;
    o.radius = std::max(hx, hy);
    o.heading = heading;
    o.active = 1;
    update_footprint(o);
    object_count = std::max(object_count, i + 1);
    return o;
  }
};

TEST_F(Collisions, PathBlockedMeasuresFromBehindTheMoverAndFromTheBoxCornerOnBothSidesOfItsLimits) {
  // Mover at the origin; L 20, W 10. The reference point lies 22.5 behind, so the blocked stretch along
  // the path runs from x -52.5 to 27.5 for a box 20 long, and across from y -15 to 25 for one 10 wide.
  struct Case {
    float ox, oy, object_heading, path_heading;
    int blocked;
  };
  const Case cases[] = {
      {-30, 0, 0, 0, 1},        {100, 0, 0, 0, 0},          // behind is blocked, far ahead is not
      {-52.5f, 0, 0, 0, 0},     {-52.25f, 0, 0, 0, 1},      // the back limit
      {27.5f, 0, 0, 0, 0},      {27.25f, 0, 0, 0, 1},       // the front limit
      {0, 25, 0, 0, 0},         {0, 24.75f, 0, 0, 1},       // across, on the side the corner faces
      {0, -15, 0, 0, 0},        {0, -14.75f, 0, 0, 1},      // and on the other side
      {0, 30, 0, 0, 0},         {0, 30, 90, 0, 1},          // the box turned: its long side now lies across
      {0, 30, 0, 90, 0},        {0, 10, 0, 90, 1},          // the path turned to +y
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ox << ", " << c.oy << " heading " << c.object_heading << " path " << c.path_heading);
    const ObjectRecord& o = put(0, c.ox, c.oy, 10, 5, c.object_heading);
    EXPECT_EQ(path_blocked(o, 0, 0, c.path_heading, 20, 10), c.blocked);
  }
}

TEST_F(Collisions, TouchingEdgesOverlap_HeightAloneSeparatesBoxesButNotFootprints) {
  const ObjectRecord& a = put(0, 0, 0);
  ObjectRecord& b = put(1, 20, 10);  // corner to corner
  EXPECT_EQ(footprints_overlap(a, b), 1);
  EXPECT_EQ(boxes_overlap(a, b), 1);
  b.x = 20.01f;
  update_footprint(b);
  EXPECT_EQ(footprints_overlap(a, b), 0);
  b.x = 0;
  b.z = 10;  // resting on top: the ranges touch
  EXPECT_EQ(boxes_overlap(a, b), 1);
  b.z = 10.5f;
  EXPECT_EQ(footprints_overlap(a, b), 1);
  EXPECT_EQ(boxes_overlap(a, b), 0);
  // A box turned by 90 degrees takes its footprint across.
  ObjectRecord& c = put(2, 0, 14, 10, 5, 90);
  EXPECT_EQ(footprints_overlap(a, c), 1);
  c.heading = 0;
  update_footprint(c);
  EXPECT_EQ(footprints_overlap(a, c), 0);

  EXPECT_FLOAT_EQ(axis_distance(a, c), 14);
  EXPECT_FLOAT_EQ(distance_sq(a, c), 196);
  c.z = 30;
  EXPECT_FLOAT_EQ(axis_distance_3d(a, c), 30);
  EXPECT_EQ(within_axis(a, c, 14), 1);
  EXPECT_EQ(within_axis_3d(a, c, 29.9f), 0);
  // The marker distance is 608 squared on its limit, kept in the record.
  ObjectRecord& far = put(3, 608, 0);
  EXPECT_EQ(far_from_marker(far), 0);
  EXPECT_FLOAT_EQ(far.distance_sq, 369664);
  far.x = 608.5f;
  EXPECT_EQ(far_from_marker(far), 1);
}

// Footprints that only touch overlap, on every side and at every corner, and the answer does not depend on
// which object is asked about first; a quarter further apart they do not. The boxes differ in size and one
// stands away from the origin, so each of the four comparisons is the one that decides some row.
TEST_F(Collisions, FootprintsThatTouchOverlapWhicheverComesFirst) {
  // a: x 90..110, y 195..205. b: half sizes 4 by 3, placed by its centre's offset from a's.
  struct Case {
    const char* where;
    float dx, dy;
  };
  const Case touching[] = {{"right edge", 14, 0},         {"left edge", -14, 0},         {"top edge", 0, 8},
                           {"bottom edge", 0, -8},        {"top right corner", 14, 8},   {"top left corner", -14, 8},
                           {"bottom right corner", 14, -8}, {"bottom left corner", -14, -8}};
  for (const Case& c : touching) {
    for (const float apart : {0.0f, 0.25f}) {
      SCOPED_TRACE(::testing::Message() << c.where << (apart == 0 ? ", touching" : ", a quarter apart"));
      const float sx = c.dx > 0 ? 1.0f : c.dx < 0 ? -1.0f : 0.0f, sy = c.dy > 0 ? 1.0f : c.dy < 0 ? -1.0f : 0.0f;
      const ObjectRecord& a = put(0, 100, 200, 10, 5);
      const ObjectRecord& b = put(1, 100 + c.dx + sx * apart, 200 + c.dy + sy * apart, 4, 3);
      const int expected = apart == 0 ? 1 : 0;
      EXPECT_EQ(footprints_overlap(a, b), expected) << "a first";
      EXPECT_EQ(footprints_overlap(b, a), expected) << "b first";
    }
  }
}

TEST_F(Collisions, SearchesKeepToTheirPoolsAndSkipTheKindsTheirRulesName) {
  // Flags 0-1, pickup 2, world objects 3-6, participants' tanks 7-9.
  flag_indices.fill(-1);
  pickup_indices.fill(-1);
  warp_indices.fill(-1);
  flag_indices[0] = 0;
  flag_indices[1] = 1;
  put(0, 500, 500);
  put(1, -500, 500).active = 0;
  pickup_indices[3] = 2;
  put(2, 0, -300);
  first_world_object = 3;
  last_world_object = 6;
  put(3, 100, 0).kind = 16;    // a damage pad: flat, not in the way of ground paths
  put(4, 150, 0, 10, 5, 0, 0.5f).kind = 1;  // top below 1
  put(5, 200, 0).kind = 248;
  put(6, 400, 0).kind = 3;
  EXPECT_EQ(flag_near_point(515, 500, 0), 0);
  EXPECT_EQ(flag_near_point(516, 500, 0), -1);
  EXPECT_EQ(flag_near_point(-500, 500, 100), -1);  // inactive
  EXPECT_EQ(pickup_near_point(0, -295, 0), 3);
  EXPECT_EQ(pickup_near_point(0, -294, 0), -1);
  EXPECT_EQ(world_object_near_point(500, 500, 100), -1);  // a flag is no world object
  EXPECT_EQ(world_object_near_point(410, 0, 0), 6);
  EXPECT_EQ(object_near_point(510, 500, 0), 0);  // within its radius
  EXPECT_EQ(object_near_point(511, 500, 0), -1);

  // Paths: the tested stretch runs from 52.5 behind the start point to 27.5 ahead of it, so from x 130
  // both the tall pad at 100 and the low block at 150 lie in it.
  closest_hit = 1000;
  EXPECT_EQ(world_object_on_path(130, 0, 0, 20, 10), 4);       // ground paths pass over kind 16
  EXPECT_EQ(solid_on_path(130, 0, 0, 20, 10), 3);              // the low block is no obstacle here
  EXPECT_EQ(world_object_on_path_high(130, 0, 0, 20, 10), 3);  // nor for a flying tank
  EXPECT_EQ(world_object_on_path(210, 0, 0, 20, 10), -1);      // kind 248 is never in the way
  EXPECT_EQ(solid_on_path(210, 0, 0, 20, 10), -1);
  EXPECT_EQ(world_object_on_path(410, 0, 0, 20, 10), 6);
  closest_hit = 9;
  EXPECT_EQ(world_object_on_path(410, 0, 0, 20, 10), -1);  // farther than the target
  EXPECT_EQ(world_object_on_path_high(410, 0, 0, 20, 10), -1);
  EXPECT_EQ(solid_on_path(410, 0, 0, 20, 10), 6);  // which solid_on_path does not ask

  // Touching: the first active world object; participants but not the toucher itself, the ball, or a
  // dying tank outside a session.
  ObjectRecord& mover = put(10, 400, 10);
  EXPECT_EQ(world_object_touching(mover), 6);
  participant_count = 3;
  participants[0].object = &put(7, 0, 0);
  participants[1].object = &put(8, 0, 5);
  participants[2].object = &put(9, 0, 8);
  ObjectRecord& me = *participants[0].object;
  EXPECT_EQ(participant_touching(me), 1);
  ball_participant = 1;
  EXPECT_EQ(participant_touching(me), 2);
  participants[2].object->dying = 3;
  EXPECT_EQ(participant_touching(me), -1);
  net_game_type = 3;
  EXPECT_EQ(participant_touching(me), 2);
}

TEST_F(Collisions, WarpMarkersCountOnlyAtLevel0OfTheOnePlayerGame_TheTouchTestNotInDemoMode) {
  flag_indices.fill(-1);
  pickup_indices.fill(-1);
  warp_indices = {0, 1};
  put(0, 100, 100);
  put(1, -100, -100);
  const ObjectRecord& tank = put(2, 101, 101);
  struct Case {
    int level, net, demo, near, touching;
  };
  for (const Case c : {Case{0, 0, 0, 0, 0}, Case{1, 0, 0, -1, -1}, Case{0, 2, 0, -1, -1}, Case{0, 0, 1, 0, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.level << " " << c.net << " " << c.demo);
    level = c.level;
    net_game_type = c.net;
    demo_mode = c.demo;
    EXPECT_EQ(warp_near_point(100, 105, 0), c.near);
    EXPECT_EQ(warp_touching(tank), c.touching);
  }
}

TEST_F(Collisions, RandomFreePositionEndsInACrowdedArenaOnceTheClearanceIsDownTo1) {
  // A grid 200 apart of objects with radius 98: every point is within 100 of one, so it is free only at
  // a clearance below 2.
  int i = 0;
  for (int gx = -1000; gx <= 1000; gx += 200)
    for (int gy = -1000; gy <= 1000; gy += 200) {
      ObjectRecord& o = put(i++, float(gx), float(gy));
      o.radius = 98;
    }
  dos::srand(7);
  for (int n = 0; n < 3; ++n) {
    float x = 0, y = 0;
    random_free_position(&x, &y);
    EXPECT_EQ(object_near_point(x, y, 1), -1);
    EXPECT_GE(object_near_point(x, y, 2), 0) << x << ", " << y;
    EXPECT_LE(std::fabs(x), 1024.0f);
    EXPECT_LE(std::fabs(y), 1024.0f);
  }
}

TEST_F(Collisions, RandomPositionAwayTakesAPointExactly608FromThePlayerAndRefusesOneCloser) {
  flag_indices.fill(-1);
  pickup_indices.fill(-1);
  warp_indices.fill(-1);
  // The first point the generator gives from seed 11.
  dos::srand(11);
  const float x1 = 1024.0f - float(dos::rand()) / 32767.0f * 2047.0f;
  const float y1 = 1024.0f - float(dos::rand()) / 32767.0f * 2047.0f;
  participant_count = 1;
  local_participant = &participants[0];
  for (const float offset : {608.0f, 607.75f}) {
    SCOPED_TRACE(offset);
    participants[0].object = &put(0, x1 - offset, y1 + offset);
    ASSERT_EQ(std::min(std::fabs(x1 - participants[0].object->x), std::fabs(y1 - participants[0].object->y)), offset);
    dos::srand(11);
    float x = 0, y = 0;
    random_position_away(&x, &y);
    EXPECT_EQ(x == x1 && y == y1, offset == 608.0f);
    EXPECT_GE(std::min(std::fabs(x - participants[0].object->x), std::fabs(y - participants[0].object->y)), 608.0f);
  }
}

TEST_F(Collisions, PickupKindsFollowTheWeightsOverEveryDrawOfTen) {
  struct Case {
    std::array<int, 3> weights;
    std::array<int, 10> kind_by_draw;
  };
  const Case cases[] = {
      {{10, 0, 0}, {13, 13, 13, 13, 13, 13, 13, 13, 13, 13}},
      {{0, 0, 0}, {249, 249, 249, 249, 249, 249, 249, 249, 249, 249}},
      {{2, 1, 2}, {13, 13, 251, 250, 250, 249, 249, 249, 249, 249}},
      {{3, 3, 3}, {13, 13, 13, 251, 251, 251, 250, 250, 250, 249}},
      {{0, 10, 4}, {251, 251, 251, 251, 251, 251, 251, 251, 251, 251}},
  };
  const std::map<int, int> colour = {{13, 32}, {251, 176}, {250, 64}, {249, 96}};
  ObjectRecord& o = put(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.weights[0] << c.weights[1] << c.weights[2]);
    pickup_weights = c.weights;
    dos::srand(5);
    std::vector<int> draws;
    for (int n = 0; n < 60; ++n) draws.push_back(dos::rand() % 10);
    dos::srand(5);
    for (int draw : draws) {
      choose_pickup(o);
      EXPECT_EQ(o.kind, c.kind_by_draw[size_t(draw)]) << draw;
      EXPECT_EQ(o.base_colour, colour.at(o.kind));
    }
  }
}

TEST_F(Collisions, AvoidancePathsTakeTheFlyingPlayersHighSearchAndOtherParticipantsOnlyForComputerTanks) {
  // A low block at 100 in the stretch of a path from 130; participants' tanks at 0, 130 and 140.
  first_world_object = last_world_object = 3;
  put(3, 100, 0, 10, 5, 0, 0.5f).kind = 1;
  participant_count = 3;
  for (int p = 0; p < 3; ++p) participants[size_t(p)].object = &put(p, p == 0 ? 0.0f : 120.0f + 10 * float(p), 0);
  local_participant = &participants[0];
  closest_hit = 1000;
  struct Case {
    int participant;
    float own_z;
    bool block_there;
    int result;
  };
  const Case cases[] = {
      {0, 0, true, 3},     // on the ground the low block is in the way
      {0, 6, true, -1},    // flying above the base height it is not, and other tanks do not count
      {1, 0, true, 3},     // a computer tank: the world object first
      {1, 0, false, 2},    // then the other tanks, not its own
      {2, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.participant << " z " << c.own_z << " block " << c.block_there);
    objects[0].z = c.own_z;
    objects[3].active = c.block_there ? 1 : 0;
    EXPECT_EQ(participant_on_path(c.participant, participants[size_t(c.participant)].object, 130, 0, 0, 20, 10), c.result);
  }
  // The given object is passed over as well.
  objects[3].active = 0;
  EXPECT_EQ(participant_on_path(1, participants[2].object, 130, 0, 0, 20, 10), -1);
}

TEST_F(Collisions, SessionRoutines_WaitingMembersTheRandomMemberAndTheBallsTouchTimer) {
  SessionState& s = session();
  s.own_station = 0;
  s.entries[0].state = 2;
  s.entries[3].state = 1;
  EXPECT_EQ(timed_scoring_clear(), 1);
  s.entries[7].state = 6;
  EXPECT_EQ(timed_scoring_clear(), 1);  // not a timed-scoring game type
  game_flags = 0x02;
  EXPECT_EQ(timed_scoring_clear(), 0);
  s.entries[7].state = 1;
  EXPECT_EQ(timed_scoring_clear(), 1);

  // random_below(12) steps through the active entries 0, 3, 7, wrapping.
  const std::array<int, 3> active = {0, 3, 7};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    dos::srand(seed);
    const int steps = dos::rand() % 12;
    dos::srand(seed);
    played_rows().clear();
    const int chosen = pick_session_member();
    EXPECT_EQ(chosen, active[size_t(steps % 3)]) << seed;
    EXPECT_EQ(s.entries[size_t(chosen)].more[0], 1);
    EXPECT_EQ(played_rows(), chosen == 0 ? std::vector<int>{51} : std::vector<int>{});
  }
  s.entries = {};
  EXPECT_EQ(pick_session_member(), -1);

  // The ball: a touch sounds when its timer is below 22 and sets it to 26; it runs down by 1 an update.
  game_flags = 0x40;
  participant_count = 2;
  local_participant = &participants[0];
  participants[0].object = &put(0, 0, 0);
  participants[1].object = &put(1, 5, 0);
  ball_participant = 1;
  played_rows().clear();
  std::vector<int> timers;
  for (int n = 0; n < 7; ++n) {
    ball_touch_update();
    timers.push_back(participants[1].timer);
  }
  EXPECT_EQ(timers, (std::vector<int>{26, 25, 24, 23, 22, 26, 25}));
  EXPECT_EQ(played_rows(), (std::vector<int>{46, 46}));
  // While the ball is bursting its timer counts up and starts again past 10.
  participants[1].object->dying = 1;
  participants[1].timer = 9;
  timers.clear();
  for (int n = 0; n < 3; ++n) {
    ball_touch_update();
    timers.push_back(participants[1].timer);
  }
  EXPECT_EQ(timers, (std::vector<int>{10, 0, 1}));
}

}  // namespace collisions_test
}  // namespace farsel
