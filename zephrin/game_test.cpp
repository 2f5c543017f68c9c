// The flight game's options, its turn rates from the mouse and its head-up gauges.
#include "zephrin/game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/test_folder.h"
#include "testing/headless_stop.h"
#include "zephrin/display.h"
#include "zephrin/testing/board_run.h"

namespace zephrin {
namespace game_test {

TEST(Options, UsageUnknownOptionsAndTheThreeFlags) {
  const std::string long_option = "/" + std::string(299, 'q');
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string text;
    int sound, relative, unhittable;
  } cases[] = {
      {{"/?"}, 1, "usage : zephrin [options]\n/no_sound - disables all sound code.\n", 1, 0, 0},
      {{"/HELP"}, 1, "usage : zephrin [options]\n", 1, 0, 0},
      {{"/?", "/no_sound"}, 1, "\n\nunknown option : /?\n", 1, 0, 0},
      {{"/no_sound", "/help"}, 1, "\n\nunknown option : /help\n", 0, 0, 0},
      {{"/?X"}, 1, "unknown option : /?X\n", 1, 0, 0},
      {{}, 0, "", 1, 0, 0},
      {{"/No_Sound", "/STICK_IT", "/unHittable"}, 0, "", 0, 1, 1},
      {{"/stick_it"}, 0, "", 1, 1, 0},
      // The message is cut at its 256-byte buffer.
      {{long_option}, 1, "\n\nunknown option : " + long_option.substr(0, 255 - 17), 1, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.empty() ? "none" : k.args[0].substr(0, 20));
    pc::testing::TestFolder c;
    const pc::RunResult r = suite_testing::run_stopping(
        [](int argc, char** argv) {
          reset_world();
          read_options(argc, argv);
          return 0;
        },
        c.str(), k.args);
    EXPECT_EQ(r.exit_code, k.exit_code);
    EXPECT_THAT(r.console, ::testing::HasSubstr(k.text));
    if (k.args == std::vector<std::string>{long_option}) {
      EXPECT_THAT(r.console, ::testing::Not(::testing::HasSubstr(long_option.substr(0, 255 - 16))));
    }
    EXPECT_EQ(world.sound, k.sound);
    EXPECT_EQ(world.relative_mouse, k.relative);
    EXPECT_EQ(world.unhittable, k.unhittable);
  }
}

TEST(TurnRates, FiveDegreesAtTheViewportsEdgesAndAQuarterDegreeAMickeyDivided) {
  constexpr float d5 = 0.0872664638888889f;
  const struct {
    int16_t x, y, buttons, dx, dy;
    int relative;
    float pitch, yaw, roll;
  } cases[] = {
      {320, 153, 0, 0, 0, 0, 0, 0, 0},
      {8, 153, 0, 0, 0, 0, 0, -d5, d5},      // left edge: roll one way, yaw the other
      {632, 153, 0, 0, 0, 0, 0, d5, -d5},
      {320, 16, 0, 0, 0, 0, -d5, 0, 0},      // top edge
      {320, 289, 0, 0, 0, 0, d5 * 136 / 137, 0, 0},  // bottom edge, a line nearer the centre than the top
      {632, 289, 2, 0, 0, 0, d5 * 136 / 137, 0, -d5},  // right button held: no yaw
      {320, 153, 0, 256, -128, 1, 0.5f, 1.0f, -1.0f},  // relative: mickeys times -1/256
      {8, 16, 2, 256, -128, 1, 0.5f, 0, -1.0f},
  };
  for (const auto& k : cases) {
    InputState in;
    in.x = k.x, in.y = k.y, in.buttons = k.buttons, in.dx = k.dx, in.dy = k.dy;
    const TurnRates t = turn_rates(in, k.relative);
    EXPECT_FLOAT_EQ(t.pitch, k.pitch) << k.x << "," << k.y;
    EXPECT_FLOAT_EQ(t.yaw, k.yaw) << k.x << "," << k.y;
    EXPECT_FLOAT_EQ(t.roll, k.roll) << k.x << "," << k.y;
  }
}

TEST(Gauge, TwoTrianglesFromTheStartToTheValueHeldToOne) {
  const struct {
    float value;
    int x0, x1, xe;
    float v;
  } cases[] = {
      {0.0f, 271, 95, 271, 0.0f},  {0.5f, 271, 95, 183, 0.5f}, {1.5f, 271, 95, 95, 1.0f},
      {0.5f, 368, 544, 456, 0.5f}, {-1.0f, 368, 544, 368, 0.0f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    std::vector<testing::PacketTriangle> tris;
    uint32_t first = 0;
    const pc::RunResult r = testing::run_on_board([&] {
      init_display(kvx_cmd_buf);
      set_clip_rect(kvx_cmd_buf, 0, 0, 639, 399);
      draw_gauge(k.value, k.x0, 382, k.x1, 392);
      first = pc::peek<uint32_t>(kvx_cmd_buf.area);
      KvxCmdBuf after_switch = kvx_cmd_buf;
      after_switch.area += 12;  // the depth test switched off first
      tris = testing::triangles_in_area(after_switch, after_switch.area + 160);
      EXPECT_EQ(pc::peek<uint32_t>(after_switch.area + 160), kHeaderZBufferOn);
    });
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(first, kHeaderZBufferOff);
    ASSERT_EQ(tris.size(), 2u);
    const float start[3] = {float(0.97 * 255), 255, 0};
    const float end[3] = {255 * k.v, float(0.52 * 255) * k.v, 0};
    const testing::PacketVertex want[2][3] = {
        {{k.x0, 382, 0, start[0], start[1], start[2]}, {k.x0, 393, 0, start[0], start[1], start[2]}, {k.xe, 382, 0, end[0], end[1], end[2]}},
        {{k.x0, 393, 0, start[0], start[1], start[2]}, {k.xe, 382, 0, end[0], end[1], end[2]}, {k.xe, 393, 0, end[0], end[1], end[2]}},
    };
    for (size_t t = 0; t < 2; ++t)
      for (size_t i = 0; i < 3; ++i) {
        const testing::PacketVertex& g = tris[t][i];
        const testing::PacketVertex& w = want[t][i];
        EXPECT_EQ(g.x, w.x) << t << " " << i;
        EXPECT_EQ(g.y, w.y) << t << " " << i;
        EXPECT_EQ(g.depth, 0);
        EXPECT_FLOAT_EQ(g.r, w.r) << t << " " << i;
        EXPECT_FLOAT_EQ(g.g, w.g) << t << " " << i;
        EXPECT_EQ(g.b, 0);
      }
  }
}

TEST(Marker, A16PixelGreenBoxRoundTheProjectedPointInsideTheViewOnly) {
  // The player at the origin looking along +z; a point at (x, y, z) lands at 320 + 274 x / z, 153 - 274 y / z
  // (truncated), and is boxed only at a depth of 10 or more and inside x 8..632, y 16..289.
  const struct {
    float x, y, z;
    bool drawn;
    int sx, sy;
  } cases[] = {
      {100, 50, 1000, true, 347, 139},
      {-100, -50, 1000, true, 292, 166},
      {0, 0, 9.5f, false, 0, 0},         // too close to the eye
      {0, -500, 1000, false, 0, 0},      // 290: a line below the view
      {0, -496, 1000, true, 320, 288},   // its last line
      {-1140, 0, 1000, false, 0, 0},     // 7.6: left of the view
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x << "," << k.y << "," << k.z);
    std::vector<std::pair<int, int>> green;
    const pc::RunResult r = testing::run_on_board([&] {
      reset_world();
      reset_ship(world.ships[0]);  // at the origin, nose along +z
      init_display(kvx_cmd_buf);
      flip_buffers(kvx_cmd_buf);
      set_clip_rect(kvx_cmd_buf, kViewX0, kViewY0, kViewX1, kViewY1);
      clear_view(kvx_cmd_buf);
      post_buffer(kvx_cmd_buf);
      draw_target_marker(Vec4{{k.x, k.y, k.z, 1}}, 0x008000);
      post_buffer(kvx_cmd_buf);
      flip_buffers(kvx_cmd_buf);
      cvnShowCursor(0);
      const pc::Frame shown = pc::Machine::current().cards().front()->scanout();
      for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
          if ((shown.pixel(x, y) & 0xF8F8F8) == 0x008000) green.emplace_back(x, y);  // to 5 bits a channel
    });
    ASSERT_EQ(r.exit_code, 0) << r.console;
    if (!k.drawn) {
      EXPECT_TRUE(green.empty());
      continue;
    }
    // The outline of the square from (sx - 8, sy - 8) to (sx + 8, sy + 8), clipped to the view as the game
    // draws it.
    std::vector<std::pair<int, int>> want;
    for (int y = k.sy - 8; y <= k.sy + 8; ++y)
      for (int x = k.sx - 8; x <= k.sx + 8; ++x)
        if ((x == k.sx - 8 || x == k.sx + 8 || y == k.sy - 8 || y == k.sy + 8) && y <= kViewY1) want.emplace_back(x, y);
    std::sort(want.begin(), want.end());
    std::sort(green.begin(), green.end());
    EXPECT_EQ(green, want);
  }
}

}  // namespace game_test
}  // namespace zephrin
