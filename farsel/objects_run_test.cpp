// Object records on the generated data: shape numbers and their answers, spawning single and composite
// objects, the table's capacity, the ground clump, the splash picture's place and the fatal angle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "farsel/level_file.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/pc.h"

namespace farsel {
namespace objects_run_test {

using testing::ViewMachine;

using testing::expect_clean_run;
using testing::run_with_game;

// The level shape template that set_object_shape installs answers to its own box.
bool box_of_level_shape(const ObjectRecord& r, int id) {
  const pc::Lin<MatrixResource> node = find_resource(matrix.shaps, id);
  if (!node) return false;
  const ShapeModel m = pc::peek<ShapeModel>(node.addr + uint32_t(offsetof(ShapResource, model)));
  return r.templ && r.templ->clump == pc::ptr<OvClump>(m.clump) && r.box_max_x == m.box_max_x &&
         r.radius == m.radius;
}

TEST(FarselObjects, ShapeNumbersResolveThroughTheTableAndTheLevelAndRememberOnlyAFailedRequest) {
  expect_clean_run(run_with_game([] {
    ObjectRecord& r = objects[size_t(add_object(&templates[kBigBox], 0, 0, 0, 0, 80))];
    // A template entry: the record changes and forgets the number, so it can be asked for again.
    EXPECT_EQ(set_object_shape(r, 2), 0);
    EXPECT_EQ(r.templ, &templates[kPyramid]);
    EXPECT_EQ(r.shape, 0);
    EXPECT_EQ(r.moved, 1);
    EXPECT_FLOAT_EQ(r.box_max_z, templates[kPyramid].box_max_z);
    EXPECT_EQ(set_object_shape(r, 10087), 0);
    EXPECT_NE(r.templ, &templates[kPyramid]);
    EXPECT_EQ(set_object_shape(r, 2), 0);
    EXPECT_EQ(r.templ, &templates[kPyramid]);
    // Entries that name a level shape, directly or through 16 and 20.
    const std::pair<int, int> level[] = {{3, 10004}, {18, 10000}, {16, 10030}, {20, 10087}, {10087, 10087}};
    for (const auto& [n, id] : level) {
      EXPECT_EQ(set_object_shape(r, n), 0) << n;
      EXPECT_TRUE(box_of_level_shape(r, id)) << n;
    }
    // No template: 1, and the number stays, so the same request does nothing more.
    for (int n : {10, 21, 23, 0, 999, 5000}) {
      EXPECT_EQ(set_object_shape(r, n), 1) << n;
      EXPECT_EQ(r.shape, n);
    }
    EXPECT_EQ(set_object_shape(r, 5000), 0);
    // A level shape the files do not hold: 2; one whose model is not there: 3.
    EXPECT_EQ(set_object_shape(r, 10999), 2);
    const pc::Lin<MatrixResource> node = find_resource(matrix.shaps, 10004);
    pc::poke<uint32_t>(node.addr + uint32_t(offsetof(ShapResource, model) + offsetof(ShapeModel, clump)), 0);
    EXPECT_EQ(set_object_shape(r, 10004), 3);
    EXPECT_EQ(r.shape, 10004);
    EXPECT_TRUE(box_of_level_shape(r, 10087));
  }));
}

// A shape that was applied is forgotten, so asking for it again (as a flying shark does each update) gives
// the object a fresh duplicate; the one it had is destroyed, in the scene or not, so nothing grows.
TEST(FarselObjects, TheSameShapeAskedAgainAfterAChangeIsAFreshDuplicateAndRepeatsTakeNothing) {
  expect_clean_run(run_with_game([] {
    ObjectRecord& r = objects[size_t(add_object(&templates[kBigBox], 0, 40, 0, 0, 80))];
    r.active = 1;
    EXPECT_EQ(set_object_shape(r, 7), 0);
    ASSERT_EQ(r.templ, &templates[kPlayerTank]);
    EXPECT_EQ(r.shape, 0);
    OvClump* first = r.clump;
    r.moved = 0;
    EXPECT_EQ(set_object_shape(r, 7), 0);
    EXPECT_NE(r.clump, first);
    EXPECT_EQ(r.templ, &templates[kPlayerTank]);
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(r.shape, 0);

    // Each repeat meets the object's clump in the scene, where the frame before put it.
    render_view(0, 0, 10, 90, 0, 0);
    const size_t blocks = pc::Machine::current().heap().live_blocks();
    const int32_t in_scene = OvGetSceneNumClumps(game_scene);
    ASSERT_GT(in_scene, 1);  // the ground and the object at least
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(set_object_shape(r, 7), 0) << i;
      if (i % 10 == 9) render_view(0, 0, 10, 90, 0, 0);
    }
    EXPECT_EQ(pc::Machine::current().heap().live_blocks(), blocks);
    EXPECT_EQ(OvGetSceneNumClumps(game_scene), in_scene);
  }));
}

TEST(FarselObjects, SpawningMakesTheTypesShapeAndMountsAGroupsPartsOnItsFirst) {
  expect_clean_run(run_with_game([] {
    // A plain type: the pyramid, inactive, coloured by the parameter.
    const int pyramid = spawn_object(3, 100, 200, 0, 450, 80);
    ASSERT_EQ(pyramid, 0);
    EXPECT_EQ(objects[0].templ, &templates[kPyramid]);
    EXPECT_FLOAT_EQ(objects[0].heading, 90);
    EXPECT_EQ(objects[0].colour, 80);
    EXPECT_EQ(objects[0].active, 0);
    // The gate: a wall with two pyramid posts 60 to either side.
    const int gate = spawn_object(40, -300, 0, 0, 0, 80);
    ASSERT_EQ(gate, 1);
    EXPECT_EQ(object_count, 4);
    EXPECT_EQ(objects[1].templ, &templates[kWall]);
    for (int i : {2, 3}) {
      const ObjectRecord& post = objects[size_t(i)];
      EXPECT_EQ(post.templ, &templates[kPyramid]);
      EXPECT_EQ(post.parent, &objects[1]);
      EXPECT_EQ(post.kind, 0);
      EXPECT_EQ(post.active, 1);
      EXPECT_FLOAT_EQ(post.dx, 60);
      EXPECT_FLOAT_EQ(post.dz, 0);
    }
    EXPECT_FLOAT_EQ(objects[2].turn, 90);
    EXPECT_FLOAT_EQ(objects[3].turn, 270);
    // The random block chooses once and keeps its choice for the level.
    const int a = spawn_object(10, 0, 300, 0, 0, 80), b = spawn_object(10, 0, 400, 0, 0, 80);
    EXPECT_EQ(objects[size_t(a)].templ, objects[size_t(b)].templ);
    // The ball by its own number; a type the table lacks makes nothing.
    const int ball = spawn_object(245, 0, 0, 0, 0, 16);
    EXPECT_TRUE(box_of_level_shape(objects[size_t(ball)], 10053));
    const int before = object_count;
    EXPECT_EQ(spawn_object(99, 0, 0, 0, 0, 16), -1);
    EXPECT_EQ(object_count, before);
    // Resources that name themselves end the resolution instead of looping: a fresh level's random block
    // choosing itself, a group whose first part is the group.
    reset_objects();
    object_count = 0;
    const RshpResource block = pc::peek<RshpResource>(find_resource(matrix.rshps, 1001).addr);
    for (int i = 0; i < block.count; ++i) pc::poke<int32_t>(block.values + 4u * uint32_t(i), 1001);
    EXPECT_EQ(spawn_object(10, 0, 0, 0, 0, 80), -1);
    const MatrixResource group = pc::peek<MatrixResource>(find_resource(matrix.mshps, 2001).addr);
    pc::poke<int32_t>(group.entries, 2001);
    EXPECT_EQ(spawn_object(40, 0, 0, 0, 0, 80), -1);
    EXPECT_EQ(object_count, 0);
  }));
}

TEST(FarselObjects, The179thObjectFitsAndThe180thEndsTheGame) {
  for (int count : {179, 180}) {
    SCOPED_TRACE(count);
    static int wanted;
    wanted = count;
    const pc::RunResult r = run_with_game([] {
      for (int i = 0; i < wanted; ++i) add_object(&templates[kShot], float(i), 0, 0, 0, 32);
      EXPECT_EQ(object_count_max, 179);
    });
    if (count == 179) {
      expect_clean_run(r);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.console, ::testing::EndsWith("add_object(): Cannot add object.\n"));
      EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
    }
  }
}

TEST(FarselObjects, AnAngleTooFarOutEndsTheGame) {
  for (float angle : {-72001.0f, 73000.0f, std::nanf("")}) {
    SCOPED_TRACE(angle);
    static float given;
    given = angle;
    const pc::RunResult r = run_with_game([] { degrees(given); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, ::testing::EndsWith("Overflow in degrees().\n"));
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  }
}

TEST(FarselObjects, TheGroundIs529VerticesAnd968TrianglesFromMinus33To33) {
  expect_clean_run(run_with_game([] {
    ASSERT_NE(ground_clump, nullptr);
    EXPECT_EQ(OvGetClumpNumVertices(ground_clump), 529);
    EXPECT_EQ(OvGetClumpNumPolygons(ground_clump), 968);
    OvVector v{};
    OvGetClumpVertex(ground_clump, 1, &v);
    EXPECT_FLOAT_EQ(v.x, -33);
    EXPECT_FLOAT_EQ(v.z, -33);
    OvGetClumpVertex(ground_clump, 24, &v);
    EXPECT_FLOAT_EQ(v.x, -33);
    EXPECT_FLOAT_EQ(v.z, -30);
    OvGetClumpVertex(ground_clump, 529, &v);
    EXPECT_FLOAT_EQ(v.x, 33);
    EXPECT_FLOAT_EQ(v.z, 33);
    // Animated at a later tick, each vertex sits at the formula's height.
    tick_clock = 17;
    animate_ground();
    for (int i : {1, 250, 529}) {
      OvGetClumpVertex(ground_clump, i, &v);
      float h = 0;
      ground_height(v.x, &h, v.z);
      EXPECT_FLOAT_EQ(v.y, h) << i;
    }
  }));
}

pc::Frame splash_frame, second_frame;
std::vector<uint16_t> eyes_pixels;
int eyes_width = 0, eyes_height = 0, eyes_depth = 0;

// A 5:5:5 pixel as the card shows it: each channel's five bits widened to eight.
uint32_t shown_colour(uint16_t v) {
  auto widen = [](uint32_t c) { return c << 3 | c >> 2; };
  return widen(v >> 10 & 31) << 16 | widen(v >> 5 & 31) << 8 | widen(v & 31);
}

TEST(FarselObjects, TheSplashPictureSitsPixelForPixelWithItsTopLeftAt70_128) {
  ViewMachine vm;
  const pc::RunResult r = vm.run([](int, char**) {
    open_log();
    setup_scene();
    show_quellix();
    splash_frame = testing::shown_now();
    // The picture as the game read it, in the card's own pixels.
    OvRaster* eyes = OvReadRaster("eyes.bmp", 2);
    eyes_width = eyes->width;
    eyes_height = eyes->height;
    eyes_depth = eyes->depth;
    for (int y = 0; y < eyes->height; ++y)
      for (int x = 0; x < eyes->width; ++x)
        eyes_pixels.push_back(pc::peek<uint16_t>(pc::lin(eyes->pixels) + uint32_t(y * eyes->stride + 2 * x)));
    OvBeginCameraUpdate(BottomCamera);
    put_picture(eyes, 70, 128);
    OvEndCameraUpdate(BottomCamera);
    show_view(BottomCamera, 0, 0, 640, 318);
    second_frame = testing::shown_now();
    OvDestroyRaster(eyes);
    shutdown_game();
    return 0;
  });
  expect_clean_run(r);
  ASSERT_EQ(eyes_depth, 16);
  ASSERT_EQ(eyes_width, 500);
  ASSERT_EQ(eyes_height, 190);
  auto placed_at_70_128 = [](const pc::Frame& f) {
    for (int y = 0; y < eyes_height; ++y)
      for (int x = 0; x < eyes_width; ++x)
        if (f.pixel(70 + x, 128 + y) != shown_colour(eyes_pixels[size_t(y * eyes_width + x)])) {
          ADD_FAILURE() << "first difference at picture pixel (" << x << ", " << y << ")";
          return;
        }
  };
  // The picture read again and put where the splash puts it.
  placed_at_70_128(second_frame);
  placed_at_70_128(splash_frame);
  // Around it the view is cleared.
  for (const auto& [x, y] : {std::pair{69, 128}, {70, 127}, {570, 317}, {569, 318}})
    EXPECT_EQ(splash_frame.pixel(x, y), 0u) << x << ", " << y;
}

}  // namespace objects_run_test
}  // namespace farsel
