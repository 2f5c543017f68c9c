// The tank game's 3D view and overlay on the reference card with the generated data: the heading and axis
// convention seen from above, the overlay's pixels against references drawn from the formulas, and the
// object tables worked by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cctype>
#include <functional>
#include <map>
#include <utility>
#include <numbers>

#include "farsel/level_file.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/palette.h"
#include "farsel/testing/stroke_reference.h"
#include "farsel/testing/view_machine.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/orvane.h"
#include "vrek/draw2d.h"
#include "vrek/vrek.h"

namespace farsel {
namespace view_run_test {

using testing::ViewMachine;

void run_with_game(std::function<void()> body) { testing::expect_clean_run(testing::run_with_game(std::move(body))); }

// Draws into a camera's frame, shows it and returns the picture.
pc::Frame drawn(OvCamera* camera, const std::function<void()>& draw) {
  OvBeginCameraUpdate(camera);
  draw();
  OvEndCameraUpdate(camera);
  OvInvalidateCameraViewport(camera);
  OvShowCameraImage(camera, nullptr);
  return testing::shown_now();
}

// The strip's header picture alone, then the strip drawn over it with every value at its widest.
std::pair<pc::Frame, pc::Frame> header_and_widest_strip() {
  pc::Frame header = drawn(TopCamera, [] {
    fill_screen(254);
    put_picture(pictures[kHeaderPicture], 0, 0);
  });
  score = 123456;
  level = 11;
  shot_count = 8888;
  lives = 8;
  ammo = 88;
  heavy_weapon = 2;
  draw_status_strip();
  return {std::move(header), testing::shown_now()};
}

// The pixels of rows y0..y1 of two pictures are the same; the first difference is named.
void expect_same_rows(const pc::Frame& a, const pc::Frame& b, int y0, int y1) {
  ASSERT_EQ(a.width, b.width);
  for (int y = y0; y <= y1; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << std::hex << a.pixel(x, y) << " against "
                      << b.pixel(x, y);
        return;
      }
}

// ---- Headings and axes ------------------------------------------------------------------------------------

// Screen point of a vertex after the last render, from the clump's own numbering.
std::array<int, 2> screen_point(OvClump* clump, int vertex) {
  int32_t x = 0, y = 0, inside = 0;
  OvGetVertexScreenPoint(clump, vertex, BottomCamera, &x, &y, &inside);
  EXPECT_EQ(inside, 1);
  return {x, y};
}

// The vertices at the model's front (largest scene z) or back: the gun's muzzle and the hull's rear face,
// each centred on the model's axis.
std::vector<int> end_vertices(OvClump* clump, bool front) {
  float far = -1e9f;
  const int n = OvGetClumpNumVertices(clump);
  for (int i = 1; i <= n; ++i) {
    OvVector v{};
    OvGetClumpVertex(clump, i, &v);
    far = std::max(far, front ? v.z : -v.z);
  }
  std::vector<int> out;
  for (int i = 1; i <= n; ++i) {
    OvVector v{};
    OvGetClumpVertex(clump, i, &v);
    if ((front ? v.z : -v.z) > far - 1e-4f) out.push_back(i);
  }
  return out;
}

// The mean screen point of some vertices.
std::array<float, 2> screen_mean(OvClump* clump, const std::vector<int>& vertices) {
  std::array<float, 2> sum{};
  for (int v : vertices) {
    const auto p = screen_point(clump, v);
    sum[0] += float(p[0]) / float(vertices.size());
    sum[1] += float(p[1]) / float(vertices.size());
  }
  return sum;
}

TEST(FarselView, FromAboveATankAtHeading0_90_180PointsItsNoseAlongPlusX_PlusY_MinusX) {
  run_with_game([] {
    view_mode = 2;
    OvClump* model = templates[kTank].clump;
    const std::vector<int> nose = end_vertices(model, true), tail = end_vertices(model, false);
    struct Case {
      float heading, dx, dy;  // the world direction the nose must take
    };
    for (const Case c : {Case{0, 1, 0}, Case{90, 0, 1}, Case{180, -1, 0}}) {
      SCOPED_TRACE(c.heading);
      reset_objects();
      object_count = 0;
      // The tank, and a second one moved 60 units along the world direction: the screen vector between
      // them is that direction as the overhead view shows it.
      ObjectRecord& tank = objects[size_t(add_object(&templates[kTank], 0, 0, 0, c.heading, 16))];
      ObjectRecord& moved = objects[size_t(add_object(&templates[kTank], 60 * c.dx, 60 * c.dy, 0, c.heading, 16))];
      tank.active = moved.active = 1;
      render_view(0, 0, 750, 0, 180, 0);
      const auto t = screen_mean(tank.clump, nose), m = screen_mean(moved.clump, nose),
                 r = screen_mean(tank.clump, tail);
      const float vx = m[0] - t[0], vy = m[1] - t[1];  // the world direction on screen
      const float fx = t[0] - r[0], fy = t[1] - r[1];  // tail to nose on screen
      const float v = std::hypot(vx, vy), f = std::hypot(fx, fy);
      ASSERT_GT(v, 10.0f);
      ASSERT_GT(f, 10.0f);
      EXPECT_GT((vx * fx + vy * fy) / (v * f), 0.98f) << "direction (" << vx << ", " << vy << "), nose (" << fx
                                                        << ", " << fy << ")";
    }
  });
}

// ---- Overlay against references drawn from the formulas -------------------------------------------------

// The raw card calls the overlay's primitives stand for.
void ref_colour(int colour) {
  cvnSelectRC(orvane::kvx::device().frameContext);
  cvnSetColor(testing::kPalette[size_t(colour)]);
}
void ref_line(int x0, int y0, int x1, int y1, int colour) {
  ref_colour(colour);
  cvnDrawLine(x0, y0, x1, y1);
}
void ref_fill(int x0, int y0, int x1, int y1, int colour) {
  ref_colour(colour);
  cvnFillRect(x0, y0, x1, y1);
}

using testing::ref_text;

TEST(FarselOverlay, StrokeTextAtSeveralAnglesAndSizesIsTheFontGridTurnedAndCentred) {
  run_with_game([] {
    struct Case {
      const char* text;
      int x, y;
      float angle;
      int size;
      bool medium;
      int colour;
    };
    const Case cases[] = {{"LEVEL 10", 320, 200, 0, 64, false, 47},   {"GAME OVER", 320, 240, 37.5f, 120, false, 16},
                          {"Paused", 320, 240, 90, 256, false, 32},   {"q-m%w&7", 300, 300, -20, 54, true, 26},
                          {"BJKZ 0123456789", 320, 330, 180, 40, true, 255}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const pc::Frame shown = drawn(BottomCamera, [&] {
        clear_arena_view();
        if (c.medium)
          draw_medium_text(c.text, c.x, c.y, c.angle, c.colour, c.size);
        else
          draw_big_text(c.text, c.x, c.y, c.angle, c.colour, c.size);
      });
      const int advance = c.medium ? c.size * 56 / 54 : c.size;
      const pc::Frame reference = drawn(BottomCamera, [&] {
        ref_fill(0, 82, 640, 400, 0);
        ref_text(c.text, c.x, c.y, c.angle, float(c.size), advance, c.colour);
      });
      expect_same_rows(shown, reference, 82, 399);
    }
    // A character the font lacks draws nothing and says so; a small letter is its capital.
    OvBeginCameraUpdate(BottomCamera);
    EXPECT_EQ(draw_stroke_char('%', 320, 240, 0, 64, 16), 1);
    EXPECT_EQ(draw_stroke_char('a', 320, 240, 0, 64, 16), 0);
    OvEndCameraUpdate(BottomCamera);
  });
}

TEST(FarselOverlay, NumbersAndScoresPutTheirDigitPicturesRightToLeftWithBlanksAfter) {
  run_with_game([] {
    struct Case {
      int value, digits;
      bool score;
      std::vector<int> pictures;  // slot per position from x on (10 = blank)
    };
    const Case cases[] = {{7, -4, false, {7, 10, 10, 10}},
                          {7, 3, false, {0, 0, 7}},
                          {123456, -1, true, {1, 2, 3, 4, 5, 6}},
                          {0, -1, true, {0}},
                          {99999, -2, false, {9, 9, 9, 9, 9}},
                          {123456, -1, false, {2, 3, 4, 5, 6}},
                          {42, 2, false, {4, 2}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      const pc::Frame shown = drawn(TopCamera, [&] {
        fill_screen(48);
        (c.score ? draw_score : draw_number)(100, 20, c.value, c.digits);
      });
      const pc::Frame reference = drawn(TopCamera, [&] {
        ref_fill(0, 0, 640, 400, 48);
        for (size_t k = 0; k < c.pictures.size(); ++k) put_picture(pictures[size_t(c.pictures[k])], 100 + 16 * int(k), 20);
      });
      expect_same_rows(shown, reference, 0, 81);
    }
  });
}

TEST(FarselOverlay, TheStripBarsEndWhereTheFormulasPutThemAtAndAroundTheirLimits) {
  run_with_game([] {
    struct Case {
      int damage, limit, damage_end;
      int ammo, ammo_max, ammo_end, ammo_colour;
      int jump, jump_top, time, time_top;
    };
    const Case cases[] = {
        {0, 0, 114, 30, 30, 264, 64, 25, 6, 0, 55},       // no limit: a thousandth; full ammunition
        {50, 50, 263, 6, 30, 173, 64, 0, 55, 1350, 6},    // at the limits; a fifth is still orange
        {25, 50, 189, 5, 30, 169, 16, 10, 35, 675, 31},   // halfway; under a fifth turns red
        {80, 50, 263, 0, 30, 150, 16, 40, 6, 5000, 6},    // beyond the limits: held at full
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.damage);
      damage = c.damage;
      damage_limit = c.limit;
      ammo = c.ammo;
      ammo_max = c.ammo_max;
      jump_energy = c.jump;
      time_bonus = c.time;
      draw_status_strip();
      const pc::Frame shown = testing::shown_now();
      const pc::Frame reference = drawn(TopCamera, [&] {
        for (int row = 36; row <= 51; ++row) {
          ref_line(114, row, c.damage_end, row, 16);
          ref_line(c.damage_end, row, 263, row, 254);
        }
        for (int row = 66; row <= 79; ++row) {
          ref_line(150, row, c.ammo_end, row, c.ammo_colour);
          ref_line(c.ammo_end, row, 263, row, 0);
        }
        for (int x = 536; x <= 547; ++x) {
          ref_line(x, 6, x, c.jump_top, 254);
          ref_line(x, c.jump_top, x, 55, 64);
        }
        for (int x = 576; x <= 587; ++x) {
          ref_line(x, 6, x, c.time_top, 254);
          ref_line(x, c.time_top, x, 55, 48);
        }
      });
      for (int y = 0; y < 82; ++y)
        for (int x = 0; x < 640; ++x) {
          const bool bar = (y >= 36 && y <= 51 && x >= 114 && x <= 263) || (y >= 66 && y <= 79 && x >= 150 && x <= 263) ||
                           (y >= 6 && y <= 55 && ((x >= 536 && x <= 547) || (x >= 576 && x <= 587)));
          if (bar && shown.pixel(x, y) != reference.pixel(x, y)) {
            ADD_FAILURE() << "bar pixel (" << x << ", " << y << ") differs";
            return;
          }
        }
    }
  });
}

// The strip's labels come from header.bmp; the game draws its values over it at the places its formulas
// give. Drawn with every value at its widest, the strip keeps every label pixel of the header (no value or
// icon lies over a label), the labels stay apart as nine words, and every value has a label beside it.
TEST(FarselOverlay, TheStripsLabelsStayWholeApartAndBesideTheirValues) {
  run_with_game([] {
    const auto [header, strip] = header_and_widest_strip();
    // The label colour: the top of the L of LIVES, placed at (8, 6).
    const uint32_t ink = header.pixel(8, 6);
    ASSERT_NE(ink, header.pixel(4, 4));
    struct Box {
      int x0, y0, x1, y1;
    };
    std::vector<Box> words;
    for (int y = 0; y < 82; ++y)
      for (int x = 0; x < 640; ++x) {
        if (header.pixel(x, y) != ink) continue;
        if (strip.pixel(x, y) != ink) {
          ADD_FAILURE() << "label pixel (" << x << ", " << y << ") is drawn over";
          return;
        }
        // Letters of one word are a few pixels apart; words further.
        std::vector<Box> near_words;
        Box joined{x, y, x, y};
        for (auto it = words.begin(); it != words.end();) {
          if (x >= it->x0 - 6 && x <= it->x1 + 6 && y >= it->y0 - 2 && y <= it->y1 + 2) {
            joined = {std::min(joined.x0, it->x0), std::min(joined.y0, it->y0), std::max(joined.x1, it->x1),
                      std::max(joined.y1, it->y1)};
            it = words.erase(it);
          } else {
            ++it;
          }
        }
        words.push_back(joined);
      }
    EXPECT_EQ(words.size(), 9u) << "labels run together or are missing";
    // The values' places: lives, ammunition (its number and bar side by side), damage bar, score, level,
    // count, weapon icon and the two vertical bars.
    const Box values[] = {{112, 4, 127, 19},   {112, 64, 263, 79},  {114, 36, 263, 51},
                          {424, 4, 519, 19},   {424, 34, 455, 49},  {424, 64, 487, 79}, {281, 45, 422, 76},
                          {536, 6, 547, 55},   {576, 6, 587, 55}};
    const auto rows_meet = [](const Box& a, const Box& b) { return a.y0 <= b.y1 && a.y1 >= b.y0; };
    const auto columns_meet = [](const Box& a, const Box& b) { return a.x0 <= b.x1 && a.x1 >= b.x0; };
    for (const Box& v : values) {
      SCOPED_TRACE(::testing::Message() << "value at (" << v.x0 << ", " << v.y0 << ")");
      bool labelled = false;
      for (const Box& w : words) {
        EXPECT_FALSE(rows_meet(v, w) && columns_meet(v, w)) << "a label lies under it";
        // Beside: on its rows to its left with no other value between, or just above or below it.
        bool left = rows_meet(v, w) && w.x1 < v.x0;
        for (const Box& u : values)
          if (left && u.x0 > w.x1 && u.x1 < v.x0 && rows_meet(u, w)) left = false;
        const bool over = columns_meet(v, w) && ((v.y0 > w.y1 && v.y0 - w.y1 <= 12) || (w.y0 > v.y1 && w.y0 - v.y1 <= 12));
        labelled = labelled || left || over;
      }
      EXPECT_TRUE(labelled) << "no label beside it";
    }
  });
}

// The header's border runs round the strip's two outer rows and columns. The values drawn at their widest
// leave every pixel of it as the header has it: the shots box (four digits at (424, 64)) and the ammunition
// number beside it end on row 79, above the bottom border, and show their digits there.
TEST(FarselOverlay, TheStripsValuesLieInsideItsBorderWhichStaysWhole) {
  run_with_game([] {
    const auto [header, strip] = header_and_widest_strip();
    for (int y = 0; y < 82; ++y)
      for (int x = 0; x < 640; ++x) {
        const bool border = y < 2 || y >= 80 || x < 2 || x >= 638;
        if (border && strip.pixel(x, y) != header.pixel(x, y)) {
          ADD_FAILURE() << "border pixel (" << x << ", " << y << ") is drawn over";
          return;
        }
      }
    const pc::Frame boxes = drawn(TopCamera, [] {
      for (int k = 0; k < 4; ++k) put_picture(pictures[8], 424 + 16 * k, 64);
      for (int k = 0; k < 2; ++k) put_picture(pictures[8], 112 + 16 * k, 64);
    });
    for (int y = 64; y < 80; ++y)
      for (int x : {112, 127, 143, 424, 450, 487})
        EXPECT_EQ(strip.pixel(x, y), boxes.pixel(x, y)) << "(" << x << ", " << y << ")";
  });
}

TEST(FarselOverlay, TheMapPlotsActiveObjectsInsideItsFrame) {
  run_with_game([] {
    struct Placed {
      float x, y;
      int kind, colour, active;
    };
    const Placed placed[] = {{1024, -1024, 12, 80, 1}, {0, 0, 0, 4, 1}, {-512, 256, 7, 20, 1}, {300, 300, 0, 4, 0}};
    for (const Placed& p : placed) {
      ObjectRecord& o = objects[size_t(add_object(&templates[kShot], p.x, p.y, 0, 0, p.colour))];
      o.kind = uint8_t(p.kind);
      o.active = uint8_t(p.active);
    }
    draw_overhead_map();
    const pc::Frame shown = testing::shown_now();
    const pc::Frame reference = drawn(BottomCamera, [] {
      ref_fill(0, 82, 640, 400, 0);
      ref_line(95, 55, 225, 55, 15);
      ref_line(95, 185, 225, 185, 15);
      ref_line(95, 55, 95, 185, 15);
      ref_line(225, 55, 225, 185, 15);
      ref_line(224, 184, 225, 185, 32);  // the flag: (1024, -1024)
      ref_line(160, 120, 161, 121, 16);  // colour 4 + 12
      ref_line(128, 104, 129, 105, 32);  // colour 20 + 12
    });
    expect_same_rows(shown, reference, 82, 399);
  });
}

TEST(FarselView, A2DDrawAfterTheScenesTrianglesLandsOnTopOfThem) {
  run_with_game([] {
    view_mode = 0;
    ObjectRecord& box = objects[size_t(add_object(&templates[kBigBox], 60, 0, 0, 0, 80))];
    box.active = 1;
    // The render leaves triangles with the device; the line drawn next must still come after them.
    OvBeginCameraUpdate(BottomCamera);
    OvClearCameraViewport(BottomCamera);
    OvForAllClumpsInScene(game_scene, RemoveClump);
    OvSetCameraPosition(BottomCamera, 0, 0, 0);
    OvSetCameraLookAt(BottomCamera, 0, 0, 1);
    OvSetCameraLookUp(BottomCamera, 0, 1, 0);
    OvMatrix m;
    OvTranslateMatrix(&m, 0, -0.3, 60 * kWorldScale, OvReplace);
    OvTransformClump(box.clump, &m, OvReplace);
    OvAddClumpToScene(game_scene, box.clump);
    OvRenderScene(game_scene);
    draw_hline(0, 241, 639, 255);
    OvEndCameraUpdate(BottomCamera);
    show_view(BottomCamera, 0, 0, 640, 318);
    const pc::Frame f = testing::shown_now();
    EXPECT_NE(f.pixel(320, 230), 0u);         // the box is there
    EXPECT_EQ(f.pixel(320, 241), 0xFFFFFFu);  // and the line over it
  });
}

TEST(FarselView, ALabelIsDrawnInSmallLettersBelowItsObjectsFifthVertex) {
  run_with_game([] {
    view_mode = 0;
    ObjectRecord& flag = objects[size_t(add_object(&templates[kFlag], 150, 0, 0, 0, 160))];
    flag.active = 1;
    flag.kind = 12;
    flag.base_colour = 160;
    flag.label = "A7";
    render_view(0, 0, 9, 0, 90, 0);
    int32_t x = 0, y = 0, inside = 0;
    OvGetVertexScreenPoint(flag.clump, 5, BottomCamera, &x, &y, &inside);
    ASSERT_EQ(inside, 1);
    show_view(BottomCamera, 0, 0, 640, 318);
    const pc::Frame with = testing::shown_now();
    // The same letters put by hand where the label must be.
    const pc::Frame reference = drawn(BottomCamera, [&] {
      put_picture_rows(small_letters, x, y + 62, 0, 12);
      put_picture_rows(small_letters, x + 8, y + 62, 33 * 12, 12);
    });
    for (int row = y + 62; row < y + 74; ++row)
      for (int col = x; col < x + 16; ++col)
        ASSERT_EQ(with.pixel(col, row), reference.pixel(col, row)) << col << ", " << row;
  });
}

TEST(FarselView, AFlagsColourIsFullStrengthInEveryChannelItsPaletteEntryHas) {
  run_with_game([] {
    ObjectRecord& flag = objects[size_t(add_object(&templates[kFlag], 0, 0, 0, 0, 64))];
    flag.kind = 12;
    for (const auto& [entry, rgb] : {std::pair{64, OvVector{1, 1, 0}}, {48, OvVector{0, 0, 1}}, {7, OvVector{1, 1, 1}}}) {
      flag.base_colour = uint8_t(entry);
      apply_object_colour(flag);
      OvForAllPolygonsInClumpInt(
          flag.clump,
          [](OvPolygon* p, int32_t packed) -> OvPolygon* {
            OvVector c{};
            OvGetPolygonColor(p, &c);
            // Stored in steps of 1/256: full is just under 1.
            EXPECT_NEAR(c.x, float(packed >> 16 & 1), 0.005f);
            EXPECT_NEAR(c.y, float(packed >> 8 & 1), 0.005f);
            EXPECT_NEAR(c.z, float(packed & 1), 0.005f);
            return p;
          },
          int32_t(rgb.x) << 16 | int32_t(rgb.y) << 8 | int32_t(rgb.z));
    }
    // The level-warp marker takes entry 48 for good.
    flag.kind = 252;
    apply_object_colour(flag);
    EXPECT_EQ(flag.colour, 48);
    EXPECT_EQ(flag.base_colour, 48);
  });
}

}  // namespace view_run_test
}  // namespace farsel
