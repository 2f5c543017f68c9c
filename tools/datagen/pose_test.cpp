// The moves' own checks, and the reach of each blow as the key poses' angles and the skeleton's lengths
// give it, which pins the angle conventions (pitch, yaw and roll, their order, the trunk split over two
// parts) to the worked values.
#include <gtest/gtest.h>

#include <cmath>

#include "dravik/moves.h"
#include "tools/datagen/pose.h"

namespace pose_test {

namespace pose = datagen::pose;

TEST(Pose, EveryFightersMovesPassTheirChecks) {
  for (char l : {'a', 's', 'b', 'h'}) EXPECT_NO_THROW(pose::check(l)) << l;
}

TEST(Pose, EachBlowReachesAsFarAsItsKeyPoseGives) {
  const struct {
    char moves;
    const char* group;
    double reach;
  } cases[] = {{'a', "rb1", 0.737}, {'b', "rb2", 0.737}, {'a', "rb3", 0.722}, {'s', "rb1", 0.793},
               {'h', "rb2", 0.793}, {'s', "rb3", 0.758}, {'b', "DB", 0.857},  {'a', "JA", 0.793},
               {'h', "DJA", 0.793}, {'s', "PKB", 0.793}, {'b', "SKB", 0.793}};
  for (const auto& c : cases) {
    const dravik::MoveGroup& g = *dravik::findMove(c.group);
    const pose::Posed p = pose::frame(c.moves, g, g.hitFrame);
    const pose::Vec3 tip = pose::furthest_ahead(p, pose::striking_part(c.moves, g));
    EXPECT_NEAR(tip.z, c.reach, 0.0015) << c.moves << c.group;
    EXPECT_LE(std::abs(tip.x), 0.30) << c.moves << c.group;
  }
}

TEST(Pose, RestPoseStandsOnTheFloorWithEveryJointWhereTheSkeletonPutsIt) {
  const pose::Posed r = pose::rest();
  EXPECT_NEAR(pose::lowest_sole(r), 0.0, 1e-12);
  for (const pose::Part& p : pose::kParts) {
    EXPECT_NEAR(r[p.tag].origin.x, p.joint.x, 1e-12) << p.name;
    EXPECT_NEAR(r[p.tag].origin.y, p.joint.y, 1e-12) << p.name;
    EXPECT_NEAR(r[p.tag].origin.z, p.joint.z, 1e-12) << p.name;
  }
}

TEST(Pose, MoveFramesHoldTwentyThreeRecordsByAscendingTag) {
  for (const dravik::MoveGroup& g : dravik::kMoves) {
    const auto frames = pose::move('h', g);
    ASSERT_EQ(int(frames.size()), g.frames) << g.part;
    for (int f = 0; f < g.frames; ++f) {
      EXPECT_EQ(frames[size_t(f)].index, f);
      ASSERT_EQ(frames[size_t(f)].records.size(), 23u);
      for (int t = 1; t <= 23; ++t) EXPECT_EQ(frames[size_t(f)].records[size_t(t - 1)].tag, t);
    }
  }
}

TEST(Pose, AFrameOutsideTheMoveIsRefusedByName) {
  try {
    pose::frame('a', dravik::kMoves[0], 11);
    FAIL() << "frame 11 of an 11-frame move";
  } catch (const pose::PoseError& e) {
    EXPECT_NE(std::string(e.what()).find("aps frame 11"), std::string::npos) << e.what();
  }
}

}  // namespace pose_test
