#include "tools/datagen/farsel_pictures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "tools/datagen/rng.h"

namespace datagen::farsel_pictures {

const std::array<const char*, 17> kPictures = {"sky",  "eyes", "header", "smallabc", "recap", "num0",
                                               "num1", "num2", "num3",   "num4",     "num5",  "num6",
                                               "num7", "num8", "num9",   "numb",     "weapons"};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kPanel{40, 44, 52}, kFrame{150, 160, 175},
    kLabel{230, 210, 120}, kDigit{40, 230, 70}, kDigitOff{10, 40, 16};

// 640 x 68: a dusk gradient over rows 0-65 with hills at the bottom, wrapping across the width; rows 66
// and 67 repeat row 0, where the view's small negative offsets land.
Canvas sky() {
  Canvas c(640, 68, kBlack, true);
  c.vertical_gradient(0, 66, {40, 70, 150}, {235, 170, 110});
  Rng rng("sky.bmp");
  const double p1 = rng.unit() * 2 * kPi, p2 = rng.unit() * 2 * kPi;
  std::vector<Point> hills;
  for (int x = 0; x <= 640; x += 4) {
    const double t = 2 * kPi * x / 640.0;
    hills.push_back({double(x), 52 - 6 * std::sin(3 * t + p1) - 4 * std::sin(7 * t + p2)});
  }
  hills.push_back({640, 66});
  hills.push_back({0, 66});
  c.polygon(hills, {50, 45, 70});
  c.periodic_noise(40, 66, 32, {30, 28, 45}, 0.4, "sky.bmp");
  for (int y = 66; y < 68; ++y)
    for (int x = 0; x < 640; ++x) c.set(x, y, c.at(x, 0));
  return c;
}

Canvas eyes() {
  Canvas c(500, 190, kBlack);
  c.vertical_gradient(0, 190, {10, 10, 30}, {60, 20, 20});
  c.text_centred(250, 12, "QUELLIX PRESENTS", 2, kLabel, kBlack);
  for (int side : {-1, 1}) {
    const double cx = 250 + side * 80, cy = 95;
    std::vector<Point> lid;
    for (int i = 0; i < 24; ++i) {
      const double a = 2 * kPi * i / 24;
      lid.push_back({cx + 60 * std::cos(a), cy + 22 * std::sin(a) * (std::sin(a) < 0 ? 1.0 : 0.8)});
    }
    c.polygon(lid, {230, 225, 210});
    c.circle(cx + side * 6, cy, 17, {200, 60, 20});
    c.circle(cx + side * 6, cy, 8, kBlack);
    c.line(cx - 62, cy - 30 + side * 4, cx + 62, cy - 30 - side * 4, 6, {120, 20, 20});
  }
  c.text_centred(250, 140, "FARSEL", 5, {240, 80, 30}, kBlack);
  return c;
}

// The status strip's art, laid out round the places where the game draws its values.
Canvas header() {
  Canvas c(640, 82, kPanel);
  c.frame(0, 0, 640, 82, 2, kFrame);
  const auto label = [&](int x, int y, const char* s) { c.text(x, y, s, 1, kLabel, kBlack); };
  label(8, 6, "LIVES");
  label(8, 38, "DAMAGE");
  label(8, 66, "AMMO");
  // The game puts the weapon icon at (281, 45)-(422, 76) and its numbers from x 424: score rows 4-19, level
  // 34-49, shots 64-79, above the border's two bottom rows. WEAPON sits over the icon, SCORE and LEVEL left of their numbers and clear of the
  // icon, SHOTS (whose left is the icon) over its number, between it and the level's.
  label(281, 35, "WEAPON");
  label(380, 9, "SCORE");
  label(380, 35, "LEVEL");
  label(424, 54, "SHOTS");
  label(522, 62, "JUMP");
  label(562, 62, "TIME");
  // Frames one pixel outside the bars, which the game redraws inside them.
  c.frame(113, 35, 265, 53, 1, kFrame);
  c.frame(149, 65, 265, 81, 1, kFrame);
  c.frame(535, 5, 549, 57, 1, kFrame);
  c.frame(575, 5, 589, 57, 1, kFrame);
  return c;
}

// Seven-segment digits 16 x 16, so that a number the game puts at y 64 ends on row 79, inside the strip's
// border; `lit` holds the segments a..g as bits 0..6. numb is blank.
Canvas digit(int lit) {
  Canvas c(16, 16, kBlack);
  const auto seg = [&](int bit, int x0, int y0, int x1, int y1) { c.rect(x0, y0, x1, y1, lit >> bit & 1 ? kDigit : kDigitOff); };
  if (lit < 0) return c;
  seg(0, 4, 1, 12, 3);    // a
  seg(1, 12, 3, 14, 7);   // b
  seg(2, 12, 9, 14, 13);  // c
  seg(3, 4, 13, 12, 15);  // d
  seg(4, 2, 9, 4, 13);    // e
  seg(5, 2, 3, 4, 7);     // f
  seg(6, 4, 7, 12, 9);    // g
  return c;
}
constexpr std::array<int, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// 38 cells of 8 x 12: A-Z, 0-9, '-' and a blank.
Canvas small_letters() {
  Canvas c(8, 456, kBlack);
  const std::string cells = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789- ";
  for (size_t i = 0; i < cells.size(); ++i) c.text(0, int(i) * 12 + 2, std::string(1, cells[i]), 1, kLabel, kBlack);
  return c;
}

// Nine icons of 32 rows, each a pictogram and the weapon's name.
Canvas weapons() {
  Canvas c(142, 288, kPanel);
  const char* names[9] = {"MAIN GUN", "PIERCING", "TRIPLE", "HOMING", "FAST MSL", "SPINNER", "MINES", "BOMBS", "CLIMBING"};
  for (int w = 0; w < 9; ++w) {
    const int top = kWeaponIconRow[size_t(w)];
    c.frame(0, top, 142, top + 32, 1, kFrame);
    const double cy = top + 16;
    switch (w) {
      case 2:
        for (int k = -1; k <= 1; ++k) c.line(8, cy, 34, cy + 8 * k, 2, kLabel);
        break;
      case 5:
        c.line(12, cy - 10, 30, cy + 10, 3, kLabel);
        c.line(12, cy + 10, 30, cy - 10, 3, kLabel);
        break;
      case 6: c.circle(21, cy, 8, {200, 60, 40}); break;
      case 7: c.circle(21, cy + 2, 7, kLabel); break;
      default: {
        std::vector<Point> shell = {{6, cy - 3}, {28, cy - 3}, {36, cy}, {28, cy + 3}, {6, cy + 3}};
        c.polygon(shell, w == 0 ? kFrame : kLabel);
      }
    }
    c.text(44, top + 12, names[w], 1, kWhite, kBlack);
  }
  return c;
}

Canvas recap() {
  Canvas c(64, 64, kPanel);
  c.frame(0, 0, 64, 64, 2, kFrame);
  c.text_centred(32, 28, "RECAP", 1, kLabel, kBlack);
  return c;
}

}  // namespace

Canvas picture(const std::string& stem) {
  if (stem == "sky") return sky();
  if (stem == "eyes") return eyes();
  if (stem == "header") return header();
  if (stem == "smallabc") return small_letters();
  if (stem == "recap") return recap();
  if (stem == "weapons") return weapons();
  if (stem == "numb") return digit(-1);
  if (stem.size() == 4 && stem.starts_with("num") && stem[3] >= '0' && stem[3] <= '9')
    return digit(kSegments[size_t(stem[3] - '0')]);
  throw std::invalid_argument("no tank-game picture named " + stem);
}

image_writer::Image image(const std::string& stem) {
  const Canvas c = picture(stem);
  return stem == "sky" || stem == "eyes" ? c.image24() : indexed(c);
}

image_writer::Image indexed(const Canvas& c) {
  image_writer::Image im{c.width(), c.height(), 8, {}, {}, {}};
  std::map<std::array<uint8_t, 3>, uint8_t> index;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const Rgb p = c.at(x, y);
      const std::array<uint8_t, 3> key{p.r, p.g, p.b};
      auto it = index.find(key);
      if (it == index.end()) {
        if (im.palette.size() == 256) throw std::runtime_error("a picture has more than 256 colours");
        it = index.emplace(key, uint8_t(im.palette.size())).first;
        im.palette.push_back(p);
      }
      im.indices.push_back(it->second);
    }
  return im;
}

}  // namespace datagen::farsel_pictures
