// The gun sight and the radar on the reference card: scripted scenes drawn by the game and compared pixel for
// pixel with references drawn straight to the card from the rules (heading-up transform, range test, letters,
// crosses clipped dot by dot, blinking flags, jitter), each scene also written out as a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "farsel/autopilot.h"
#include "farsel/collisions.h"
#include "farsel/overlay.h"
#include "farsel/session.h"
#include "farsel/startup.h"
#include "farsel/testing/radar_reference.h"
#include "farsel/testing/view_machine.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/orvane.h"
#include "platform/core/png.h"
#include "vrek/draw2d.h"

namespace farsel {
namespace autopilot_run_test {

namespace fs = std::filesystem;
using testing::card_line;
using testing::Mark;
using testing::view_with;

// The overlay as the rules draw it, for the tank at the origin.
void reference(float heading, int jx, int jy, const std::vector<Mark>& marks) {
  testing::radar_reference(0.0f, 0.0f, heading, jx, jy, view_mode, marks);
}

// ---- The scene ----------------------------------------------------------------------------------------------

// Object slots: pickups 0-9, warps 10-11, the local tank 19, participants 20-31, flags 40-55, world 60-70.
ObjectRecord& put(int slot, float x, float y, int kind, int colour, int active = 1) {
  ObjectRecord& o = objects[size_t(slot)];
  o = {};
  o.x = x;
  o.y = y;
  o.kind = uint8_t(kind);
  o.colour = o.base_colour = uint8_t(colour);
  o.active = uint8_t(active);
  object_count = std::max(object_count, 100);
  return o;
}

// Items just inside (63 pixels) and just outside (64) along both axes, each kind of letter, the ball, a hidden
// and an inactive participant, the special world objects, four flags and two goal objects. Returns the marks
// every scene shows whatever the blink; the flags are left to the scenes.
std::vector<Mark> build_scene() {
  object_count = level = net_game_type = demo_mode = 0;
  game_flags = 0x40;   // kind 39 shows
  game_flags2 = 0x02;  // the goal crosses show
  std::vector<Mark> marks;
  const float pickups[4][2] = {{1008, 0}, {1024, 0}, {0, 1008}, {0, -1024}};
  for (int k = 0; k < 10; ++k) {
    ObjectRecord& o = put(k, k < 4 ? pickups[k][0] : 100, k < 4 ? pickups[k][1] : 100, 13, 32 + 16 * (k % 3), k < 4);
    pickup_indices[size_t(k)] = k;
    if (o.active) marks.push_back({&o, '+', 0, o.base_colour + 12});
  }
  warp_indices = {10, 11};
  marks.push_back({&put(10, 200, 300, 252, 48), '+', 0, 60});
  put(11, -200, 300, 252, 48, 0);

  participant_count = 12;
  participants[0].object = &put(19, 0, 0, 6, 32);
  local_participant = &participants[0];
  local_slot = 0;
  struct Tank {
    float x, y;
    int kind, colour, active;
    char shape;
    int dx;
  };
  const Tank tanks[] = {
      {160, 96, 20, 176, 1, 'G', -1},  {-160, 40, 21, 64, 1, 'S', -1},  {300, -200, 22, 64, 1, 'H', -1},
      {-300, -300, 23, 16, 1, 'A', -1}, {500, 500, 24, 48, 1, 'M', -1},  {-500, 200, 247, 32, 1, '7', -2},
      {400, -600, 8, 64, 1, '+', 0},    {-700, -100, 37, 16, 1, '0', -2}, {250, 0, 247, 255, 1, 0, 0},
      {-250, 0, 247, 32, 0, 0, 0},      {1100, 0, 20, 176, 1, 'G', -1},
  };
  ball_participant = 8;
  for (int i = 1; i <= 11; ++i) {
    const Tank& t = tanks[i - 1];
    participants[size_t(i)].object = &put(19 + i, t.x, t.y, t.kind, t.colour, t.active);
    if (t.shape) marks.push_back({participants[size_t(i)].object, t.shape, t.dx, i == 8 ? 190 : t.colour + 12});
  }

  first_world_object = 60;
  last_world_object = 68;
  struct World {
    float x, y;
    int kind;
    char shape;
    int colour;
  };
  const World world[] = {{-400, 500, 19, 'T', 60}, {-600, -500, 36, 'U', 60}, {600, 200, 37, 'D', 60},
                         {700, -300, 39, 'X', 108}, {-800, 300, 245, 'X', 28}, {100, -800, 3, 0, 0},
                         {0, -1008, 11, '#', 16},   {-1100, 0, 11, '#', 48},   {300, 900, 36, 'U', 60}};
  for (int k = 0; k < 9; ++k) {
    ObjectRecord& o = put(60 + k, world[k].x, world[k].y, world[k].kind, world[k].kind == 245 ? 16 : 80);
    if (world[k].shape) marks.push_back({&o, world[k].shape, world[k].shape == '#' ? 0 : -1, world[k].colour});
  }
  objects[66].colour = 16;
  objects[67].colour = 48;

  const float flags[4][2] = {{600, 600}, {-600, 600}, {600, -600}, {-600, -600}};
  for (int k = 0; k < 16; ++k) {
    put(40 + k, k < 4 ? flags[k][0] : 0, k < 4 ? flags[k][1] : 0, 12, 0, k < 4 || k == 9);
    flag_indices[size_t(k)] = 40 + k;
  }
  objects[49].x = objects[49].y = -300;  // flag 9
  const int flag_colours[5][2] = {{16, 16}, {48, 48}, {80, 80}, {32, 32}, {176, 176}};
  for (int k = 0; k < 4; ++k) {
    objects[size_t(40 + k)].colour = uint8_t(flag_colours[k][0]);
    objects[size_t(40 + k)].base_colour = uint8_t(flag_colours[k][1]);
  }
  objects[49].colour = objects[49].base_colour = 176;
  return marks;
}

// The flags' marks as the rules give them at these ticks and option bits.
std::vector<Mark> flag_marks(int ticks) {
  std::vector<Mark> marks;
  const uint8_t own_bits = uint8_t(session().entries[0].cleared[2]);
  for (int k = 0; k < 16; ++k) {
    const ObjectRecord& f = objects[size_t(40 + k)];
    if (!f.active) continue;
    bool own = false;
    if (game_flags & 0x10) own = k < 8 ? (own_bits >> k & 1) : (own_bits & 0x80);
    else if (game_flags & 0x80) own = f.colour == participants[0].object->colour;
    if (!(ticks & 12) && !own) continue;
    if ((game_flags & 0x80) && f.base_colour == 16) marks.push_back({&f, 'X', -1, 28});
    else if ((game_flags & 0x80) && f.base_colour == 48) marks.push_back({&f, 'O', -1, 60});
    else marks.push_back({&f, '+', 0, f.colour + 12});
  }
  return marks;
}

// ---- Comparing ----------------------------------------------------------------------------------------------

fs::path picture_dir() {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "farsel-radar";
  fs::create_directories(dir);
  return dir;
}

// The game's overlay against the reference; the picture written as NAME.png. Returns the number of pixels
// that differ from a cleared view (so a scene that draws nothing cannot pass unnoticed).
int compare_scene(const std::string& name, float heading, int jx, int jy, const std::vector<Mark>& marks) {
  const pc::Frame shown = view_with([&] { draw_sight_and_radar(heading, jx, jy); });
  EXPECT_TRUE(pc::write_png((picture_dir() / (name + ".png")).string(), shown));
  const pc::Frame expected = view_with([&] { reference(heading, jx, jy, marks); });
  const pc::Frame blank = view_with([] {});
  int drawn = 0;
  for (int y = 82; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      drawn += shown.pixel(x, y) != blank.pixel(x, y);
      if (shown.pixel(x, y) != expected.pixel(x, y)) {
        ADD_FAILURE() << name << ": first difference at (" << x << ", " << y << ")";
        return drawn;
      }
    }
  return drawn;
}

TEST(FarselRadar, ScenesInViews0And1AtTwoHeadingsWithJitterMatchTheRules) {
  testing::expect_clean_run(testing::run_with_game([] {
    const std::vector<Mark> fixed = build_scene();
    struct Scene {
      const char* name;
      int view;
      float heading;
      int jx, jy;
    };
    const Scene scenes[] = {{"view0-heading0", 0, 0, 0, 0}, {"view1-heading90-jitter", 1, 90, 3, -2},
                            {"view0-heading210-jitter", 0, 210, -4, 4}, {"view1-heading0", 1, 0, 0, 0}};
    level_ticks = 4;
    for (const Scene& s : scenes) {
      SCOPED_TRACE(s.name);
      view_mode = s.view;
      std::vector<Mark> marks = fixed;
      for (const Mark& m : flag_marks(level_ticks)) marks.push_back(m);
      EXPECT_GT(compare_scene(s.name, s.heading, s.jx, s.jy, marks), 300);
    }
    // Without the option bit kind 39 is not shown (its colour stays as it was set), nor are the goal crosses
    // without theirs, nor the warps outside level 0.
    game_flags = 0;
    game_flags2 = 0;
    level = 1;
    std::vector<Mark> marks;
    for (const Mark& m : fixed)
      if (m.object->kind != 39 && m.object->kind != 11 && m.object->kind != 252) marks.push_back(m);
    for (const Mark& m : flag_marks(level_ticks)) marks.push_back(m);
    view_mode = 0;
    compare_scene("options-off", 0, 0, 0, marks);
  }));
}

TEST(FarselRadar, FlagsBlinkOverAWholePeriodExceptThePlayersOwn) {
  testing::expect_clean_run(testing::run_with_game([] {
    std::vector<Mark> fixed = build_scene();
    view_mode = 1;
    struct Options {
      const char* name;
      uint8_t flags;
      uint8_t own_bits;
    };
    // Grey flags with letters, own by colour (flag 3 has the tank's colour); then own flags from the session
    // entry: flag 1, and flag 9 by bit 7.
    for (const Options o : {Options{"colour", 0x80, 0}, Options{"session", 0x90, 0x82}, Options{"plain", 0, 0}}) {
      game_flags = uint8_t(o.flags | 0x40);
      session().entries[0].cleared[2] = o.own_bits;
      int shown_ticks = 0;
      for (int ticks = 0; ticks < 16; ++ticks) {
        SCOPED_TRACE(::testing::Message() << o.name << " tick " << ticks);
        level_ticks = ticks + 32;
        std::vector<Mark> marks = fixed;
        const std::vector<Mark> flags = flag_marks(level_ticks);
        shown_ticks += flags.size() == 5;  // all five active flags
        for (const Mark& m : flags) marks.push_back(m);
        compare_scene(std::string("flags-") + o.name + "-" + std::to_string(ticks), 30, 0, 0, marks);
      }
      EXPECT_EQ(shown_ticks, 12) << o.name;
    }
    session().entries[0].cleared[2] = 0;
  }));
}

TEST(FarselRadar, MapLinesAreClippedToTheMapBoxAndShiftedByTheOffsets) {
  testing::expect_clean_run(testing::run_with_game([] {
    map_offset_x = 320;
    map_offset_y = 240;
    const pc::Frame shown = view_with([] {
      map_line(-400, -10, 400, -10);  // across the whole box: clipped at x +-320
      map_line(0, -300, 0, 100);      // clipped at y -175
      map_line(-400, 200, 400, 200);  // below the box: nothing
      map_line(330, -100, 500, 100);  // right of it: nothing
    });
    const pc::Frame expected = view_with([] {
      card_line(0, 230, 640, 230, 15);
      card_line(320, 65, 320, 340, 15);
    });
    int differing = 0;
    for (int y = 82; y < shown.height; ++y)
      for (int x = 0; x < shown.width; ++x) differing += shown.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differing, 0);
    reset_map_offsets();
    EXPECT_EQ(map_offset_x, 0);
    EXPECT_EQ(map_offset_y, 0);
  }));
}

}  // namespace autopilot_run_test
}  // namespace farsel
