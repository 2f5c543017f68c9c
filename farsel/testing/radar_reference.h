// The gun sight and radar as their rules draw them, straight to the reference card (lines through the
// accelerator library, letters dot by dot from the small-letter sheet), for comparing with what the game
// drew. The marks to show are chosen by the test; this draws them where and how the rules place them.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "farsel/game_state.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/palette.h"
#include "farsel/testing/view_machine.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/orvane.h"
#include "platform/pc.h"
#include "vrek/draw2d.h"
#include "vrek/vrek.h"

namespace farsel::testing {

// What the radar is to show of an object: a plus, a goal cross ('+' / '#'), or a letter at an x offset.
// A goal cross's colour is the object's own (the cross adds 12); the others' colour is the one drawn.
struct Mark {
  const ObjectRecord* object;
  char shape;
  int dx, colour;
};

inline void card_line(int x0, int y0, int x1, int y1, int colour) {
  cvnSelectRC(orvane::kvx::device().frameContext);
  cvnSetColor(kPalette[size_t(colour)]);
  cvnDrawLine(int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1));
}
// A dot: the card's line from (x, y) to (x + 1, y + 1).
inline void card_dot(int x, int y, int colour) { card_line(x, y, x + 1, y + 1, colour); }

// A small letter: the lit pixels of its 8 x 12 cell in the small-letter sheet.
inline void card_letter(int x, int y, char c, int colour) {
  const int cell = c >= 'A' && c <= 'Z' ? c - 'A' : 26 + c - '0';
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 8; ++col) {
      const uint32_t at = pc::lin(small_letters->pixels) + uint32_t((cell * 12 + row) * small_letters->stride + col * 2);
      if (pc::peek<uint16_t>(at) != 0) card_line(x + col, y + row, x + col, y + row, colour);
    }
}

// The sight (view 0) and the radar with `marks`, for a tank at (tank_x, tank_y) facing `heading`, shifted by
// the jitter (jx, jy).
inline void radar_reference(float tank_x, float tank_y, float heading, int jx, int jy, int view,
                            const std::vector<Mark>& marks) {
  const int sx = -std::abs(jx), sy = std::abs(jy);
  if (view == 0) {
    card_line(320 + sx, 205 + sy, 320 + sx, 212 + sy, 15);
    card_line(280 + sx, 239 + sy, 290 + sx, 239 + sy, 15);
    card_line(350 + sx, 239 + sy, 360 + sx, 239 + sy, 15);
  }
  for (const int y : {102, 230}) card_line(511 + sx, y + sy, 513 + sx, y + sy, 11);
  for (const int x : {576, 448}) card_line(x + sx, 165 + sy, x + sx, 167 + sy, 11);
  const float t = heading * float(std::numbers::pi) / 180.0f;
  const float c = std::cos(t), s = std::sin(t);
  // The goal crosses come first, under everything else.
  std::vector<Mark> ordered;
  for (const bool crosses : {true, false})
    for (const Mark& m : marks)
      if ((m.shape == '#') == crosses) ordered.push_back(m);
  for (const Mark& m : ordered) {
    const float dx = tank_x - m.object->x, dy = tank_y - m.object->y;
    const int rx = int((dy * c - dx * s) / 16.0f), ry = int((dx * c + dy * s) / 16.0f);
    const int x = 512 + rx + sx, y = 166 + ry + sy;
    if (m.shape == '#') {
      const int plus[5][2] = {{-1, 0}, {0, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (const auto& [px, py] : plus)
        if (std::abs(rx + px) < 64 && std::abs(ry + py) < 64) card_dot(x + px, y + py, m.colour + 12);
      continue;
    }
    if (std::abs(rx) >= 64 || std::abs(ry) >= 64) continue;
    if (m.shape == '+') {
      for (const auto& [px, py] : {std::pair{-1, 0}, {0, 0}, {1, 0}, {0, -1}, {0, 1}}) card_dot(x + px, y + py, m.colour);
    } else {
      card_letter(x + m.dx, y - 3, m.shape, m.colour);
    }
  }
  for (int y = 165; y <= 167; ++y)
    for (int x = 511; x <= 513; ++x) card_dot(x + sx, y + sy, 47);
}

// Clears the 3D view, draws into it and returns the picture the card shows then.
inline pc::Frame view_with(const std::function<void()>& draw) {
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  draw();
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
  return shown_now();
}

}  // namespace farsel::testing
