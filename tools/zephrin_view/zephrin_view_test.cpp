// zephrin-view on the flight game's data, stepped headless on an input script: each named capture equals
// a picture the test draws itself from the state the probe prints (its own double-precision transform,
// lighting, fog on clip depth, clipping and projection, pixels by the card's coverage rule with a
// less-or-equal depth test over a cleared 65535), with the text, boxes and cursor over it. Also the
// probe's stops without a mouse and without a card.
#include "tools/zephrin_view/zephrin_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/card_device.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "zephrin/display.h"
#include "zephrin/r3obj.h"
#include "zephrin/testing/reference_view.h"
#include "zephrin/testing/zeph_machine.h"

namespace zephrin_view {
namespace zephrin_view_test {

using namespace zephrin::testing;

// ---- The state the probe printed -------------------------------------------------------------------------

struct State {
  M34 camera, terrain;
  std::vector<M34> objects;
};

std::vector<State> parse_states(const std::string& console) {
  std::vector<State> out;
  std::istringstream in(console);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    if (label != "camera" && label != "terrain" && label != "object") continue;
    M34 m;
    for (auto& row : m.m)
      for (double& v : row) {
        std::string w;
        words >> w;
        v = std::strtod(w.c_str(), nullptr);
      }
    if (label == "camera") out.emplace_back().camera = m;
    else if (label == "terrain" && !out.empty()) out.back().terrain = m;
    else if (!out.empty()) out.back().objects.push_back(m);
  }
  return out;
}

Expected expected_picture(const Data& data, const State& s, const std::string& hud, Reference& ref) {
  const M34& cam = s.camera;
  ref.look_from(cam);
  const std::vector<Placement> placed = placements();
  const V3 yellow = {255, 255, 0};
  for (size_t i = 0; i < placed.size(); ++i)
    ref.object(data.sets[size_t(placed[i].set)][size_t(placed[i].frame)], s.objects.at(i),
               placed[i].set == 3 ? &yellow : nullptr, placed[i].frame > 0);
  // The camera's axes scale the clip-space corners back to the world (player matrix times the inverse
  // projection).
  ref.terrain(data, s.terrain, cam);

  Expected e;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool view = x >= kViewX0 && x <= kViewX1 && y >= kViewY0 && y <= kViewY1;
      const Reference::Pixel& rp = ref.px[size_t(y) * kW + size_t(x)];
      e.set(x, y, view ? rp.c : V3{0, 0, 0});
      if (view && rp.loose) e.free[size_t(y) * kW + size_t(x)] = 1;
    }
  box(e, 316, 149, 324, 157, {0x33, 0x33, 0x33});
  for (int y = 300; y < kH; ++y) hline(e, 0, kW - 1, y, {0, 0, 0});
  box(e, 4, 304, 635, 395, {0, 255, 0});
  text(e, 16, 316, hud);
  text(e, 16, 352, "zephrin-view \x80\xC1");
  // The cursor's crosshair, hot spot (15, 15) on the pointer; the inverted hot spot itself is left free.
  const CursorShape& cur = zephrin::cursor_shape();
  for (int cy = 0; cy < 32; ++cy)
    for (int cx = 0; cx < 32; ++cx) {
      const int v = cur.pixels[cy * 8 + cx / 4] >> (2 * (cx % 4)) & 3;
      const int x = 320 - 15 + cx, y = 153 - 15 + cy;
      if (v == 2) e.set(x, y, {0, 0, 255});
      if (v == 3) e.set(x, y, {255, 0, 0});
      if (v == 1) e.free[size_t(y) * kW + size_t(x)] = 1;
    }
  return e;
}

// Pixels whose 5-bit channels differ from the expected by more than one.
const std::string kScript =
    // The pointer to the viewport's centre: the camera holds still.
    "@3s mouse to 320 153\n"
    "@4s key v\n+500ms capture level\n"
    // A roll to the right while climbing, at speed 40, then level again with the speed back to 0.
    "+100ms key f4\n+100ms mouse to 420 100\n+1500ms mouse to 320 153\n+100ms key f1\n"
    "+1s key v\n+500ms capture turned\n"
    // Nose down towards the ground and the fog beyond it.
    "+100ms mouse to 300 240\n+1200ms mouse to 320 153\n+1s key v\n+500ms capture down\n"
    "+100ms key esc\nlimit 60s\n";

TEST(ZephrinView, CapturesEqualTheTestsOwnDrawingOfTheStateTheProbePrints) {
  Data data;
  reference_data() = &data;
  ZephMachine m;
  ASSERT_EQ(m.run(read_data, "").exit_code, 0);
  std::map<std::string, pc::Frame> captures;
  const pc::RunResult r = m.run(zephrin_view_main, kScript, [&](pc::Machine& mm) { captures = mm.capture().named(); });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.leaks.none());
  const std::vector<State> states = parse_states(r.console);
  const char* names[] = {"level", "turned", "down"};
  ASSERT_EQ(states.size(), 3u) << r.console;
  std::filesystem::create_directories("zephrin_view_output");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(captures.count(names[i]));
    const pc::Frame& f = captures.at(names[i]);
    ASSERT_EQ(f.width, kW);
    ASSERT_EQ(f.height, kH);
    pc::write_png(std::string("zephrin_view_output/") + names[i] + ".png", f);
    const int speed = 0;
    char hud[64];
    std::snprintf(hud, sizeof hud, "SPEED %3d  POINTER %3d %3d", speed, 320, 153);
    Reference ref;
    const Expected e = expected_picture(data, states[i], hud, ref);
    EXPECT_TRUE(ref.seam) << "the terrain drawn crosses where its grid repeats";
    if (i == 0) {
      // The nearest ship: its box crosses the near plane and the right one, and is still drawn.
      const auto [any, all] = ref.boxes.at(placements().size() - 2);
      EXPECT_EQ(any & 0x14, 0x14);
      EXPECT_EQ(all, 0);
    }
    std::vector<std::string> first;
    const int wrong = wrong_pixels(f, e, first);
    for (const std::string& w : first) ADD_FAILURE() << w;
    EXPECT_EQ(wrong, 0);
    int loose = 0;
    for (uint8_t v : e.free) loose += v;
    EXPECT_LT(loose, kW * kH / 20) << "too much of the picture left free";
  }
}

TEST(ZephrinView, StateLinesShowAxesToSixPlacesPositionsToTwoAndNoNegativeZero) {
  common::Mat4 m;
  m.m[0] = {1.0f, -0.0f, -4e-7f, -0.004f};            // each rounds to zero
  m.m[1] = {-6e-7f, 0.5f, -0.7071068f, -63999.996f};  // the smallest negative shown, a rounding up
  m.m[2] = {0.999999f, 0.25f, -1.0f, -0.006f};
  m.m[3] = {7, 7, 7, 7};  // the fourth row is not shown
  EXPECT_EQ(state_line("object", m),
            "object 1.000000 0.000000 0.000000 0.00 -0.000001 0.500000 -0.707107 -64000.00 0.999999 0.250000 "
            "-1.000000 -0.01");
}

TEST(ZephrinView, VPrintsEachMatrixAsThreeRowsOfPlainDecimals) {
  // The first V before any turn of the pointer, the second after a roll to the right.
  ZephMachine m;
  const pc::RunResult r = m.run(zephrin_view_main,
                                "@3s key v\n+100ms mouse to 420 100\n+1s mouse to 320 153\n"
                                "+500ms key v\n+100ms key esc\nlimit 30s\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  std::vector<std::string> lines;
  std::istringstream in(r.console);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("camera") || line.starts_with("terrain") || line.starts_with("object"))
      lines.push_back(line);
  ASSERT_EQ(lines.size(), 2 * (2 + placements().size())) << r.console;
  // A label, then per row three axis components to six places and a position to two; no exponents, no
  // hexadecimal, no negative zero.
  const std::string row = "( -?[0-9]\\.[0-9]{6}){3} -?[0-9]+\\.[0-9]{2}";
  const std::regex form("(camera|terrain|object)(" + row + "){3}");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(line.find(" -0.000000"), std::string::npos) << line;
    EXPECT_EQ((line + " ").find(" -0.00 "), std::string::npos) << line;
  }
  // The camera has only pitched (the pointer starts off the centre) and stays over the origin the world is
  // moved to, 2000 up; the shot, placed unturned 400 to the left of the camera's start, 100 below it and
  // 2500 ahead, is where the world's move put it.
  std::istringstream camera(lines[0]);
  std::vector<std::string> words{std::istream_iterator<std::string>(camera), {}};
  ASSERT_EQ(words.size(), 13u);
  EXPECT_EQ(words[1] + " " + words[2] + " " + words[3], "1.000000 0.000000 0.000000");
  EXPECT_EQ(words[4] + " " + words[8] + " " + words[12], "0.00 2000.00 0.00");
  EXPECT_EQ(lines[1 + placements().size()],
            "object 1.000000 0.000000 0.000000 -400.00 0.000000 1.000000 0.000000 1900.00 0.000000 0.000000 "
            "1.000000 2500.00");
  EXPECT_NE(lines[2 + placements().size()], lines[0]) << "the roll turned the camera";
}

TEST(ZephrinView, WithoutAMouseOrACardItStopsInTextModeWithTheGamesMessage) {
  struct Case {
    const char* option;
    const char* value;
    const char* message;
  };
  for (const Case& k : {Case{"mouse", "off", "\n\nNo mouse found.\n"}, Case{"card", "none", "\n\nNo KVX device found 1\n"}}) {
    SCOPED_TRACE(k.option);
    ZephMachine m;
    m.config.set(k.option, k.value);
    bool native = true;
    const pc::RunResult r = m.run(zephrin_view_main, "wait key space\nlimit 60s\n", [&](pc::Machine& mm) {
      native = !mm.cards().empty() && mm.cards().front()->active();
    });
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.console, k.message);
    EXPECT_FALSE(native) << "left in the card's own mode";
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  }
}

}  // namespace zephrin_view_test
}  // namespace zephrin_view
