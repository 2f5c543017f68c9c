/*
 * Paints the fighting game's 640 x 400 pages and slides, the arenas' panoramic backdrops and a 2D
 * fighter silhouette onto Canvas objects. picture and slide pick a page by exact stem match, fill
 * it with a vertical gradient, then add titles, centred text rows and fighters; an unknown stem
 * throws invalid_argument. Every fighter on a page goes through the local fighter helper, which
 * calls the FigurePainter when one is given and draw_fighter otherwise. Names, bios and colours
 * per letter come from the look table, and arena_backdrop draws each arena from an Rng seeded by
 * the backdrop file's name, not by its width.
 */
#include "tools/datagen/fighter_pictures.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/datagen/rng.h"

namespace datagen::fighter_pictures {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

// One fighter's palette and text: gi is the first costume's colour and gi2 the second's, chosen in
// draw_fighter; build scales both limb thickness and shoulder width; bio holds the two lines under
// the portrait on the fighter page.
struct Look {
  char letter;
  const char* name;
  Rgb gi, gi2, belt, skin, accent;
  double build;  // limb thickness
  const char* bio[2];
};

// A linear search over the four entries of a function-local static table, so the returned
// reference stays valid; any other letter throws invalid_argument naming it.
const Look& look(char letter) {
  static const Look looks[] = {
      {'a', "AUGHX", {200, 30, 30}, {235, 235, 235}, {20, 20, 20}, {214, 170, 130}, {40, 30, 20}, 1.25,
       {"A WRESTLER OF THE NORTH", "SLOW TO ANGER, HARD TO STOP"}},
      {'s', "SPIKE", {40, 80, 200}, {30, 150, 150}, {220, 200, 40}, {230, 190, 150}, {240, 220, 40}, 0.85,
       {"QUICK FEET, SHARPER TEMPER", "KICKS BEFORE HE THINKS"}},
      {'b', "BUZZ", {230, 200, 30}, {240, 130, 30}, {20, 20, 20}, {190, 140, 100}, {30, 30, 30}, 1.1,
       {"BUILT LIKE A BARREL", "STINGS LIKE A HORNET"}},
      {'h', "HOOD", {30, 110, 50}, {120, 50, 150}, {60, 40, 20}, {200, 160, 120}, {20, 70, 30}, 0.95,
       {"NOBODY HAS SEEN HIS FACE", "NOBODY HAS SEEN HIM COMING"}},
  };
  for (const Look& l : looks)
    if (l.letter == letter) return l;
  throw std::invalid_argument(std::string("fighter pictures: no fighter ") + letter);
}

// A ridge line periodic in the width: the horizon minus a sum of whole-cycle sines.
double ridge(const Canvas& c, double x, double horizon, double height, std::string_view seed) {
  // The Rng is reseeded with the same seed on every call, so every x gets the same five amplitudes
  // and phases and the columns join into one curve. Term k runs exactly k cycles over the width,
  // so x = 0 and x = width give the same y and the ridge wraps. Each term lies between 0 and its
  // amplitude, so y rises at most height x (1 + 1/2 + 1/3 + 1/4 + 1/5): for height 70, about 160
  // pixels above the horizon.
  Rng rng(seed);
  double y = horizon;
  for (int k = 1; k <= 5; ++k) {
    const double amp = height * rng.unit() / k, phase = 2 * kPi * rng.unit();
    y -= amp * (0.5 + 0.5 * std::sin(2 * kPi * k * x / c.width() + phase));
  }
  return q16(y);
}

void fill_ridge(Canvas& c, double horizon, double height, Rgb colour, std::string_view seed) {
  for (int x = 0; x < c.width(); ++x) {
    // One column per pixel, filled from the ridge's top down to and including the horizon row;
    // each column recomputes the whole ridge.
    const int top = int(std::lround(ridge(c, x, horizon, height, seed)));
    c.rect(x, top, x + 1, int(horizon) + 1, colour);
  }
}

// Four tiers, each 7 units narrower and 22 x scale higher than the one below; a body of half-width
// 0.35 w under a trapezoid roof flaring to 0.7 w. The top roof ends at base - 88 x scale, exactly
// where the spire starts.
void pagoda(Canvas& c, double x, double base, double scale, Rgb colour) {
  for (int tier = 0; tier < 4; ++tier) {
    const double w = scale * (40 - 7 * tier), y = base - scale * 22 * tier;
    c.rect(int(x - w * 0.35), int(y - scale * 14), int(x + w * 0.35), int(y), colour);
    const Point roof[] = {{x - w * 0.7, y - scale * 12}, {x + w * 0.7, y - scale * 12}, {x + w * 0.35, y - scale * 22},
                          {x - w * 0.35, y - scale * 22}};
    c.polygon(roof, colour);
  }
  c.line(x, base - scale * 88, x, base - scale * 108, 2 * scale, colour);
}

// Three stacked triangles, each higher and narrower than the last, over a trunk from base - 0.25 h
// down to the base.
void pine(Canvas& c, double x, double base, double h, Rgb colour) {
  for (int k = 0; k < 3; ++k) {
    const double top = base - h * (0.45 + 0.27 * k), w = h * (0.32 - 0.08 * k);
    const Point tri[] = {{x, top - h * 0.3}, {x + w, top + h * 0.15}, {x - w, top + h * 0.15}};
    c.polygon(tri, colour);
  }
  c.rect(int(x - h * 0.03), int(base - h * 0.25), int(x + h * 0.03 + 1), int(base), colour);
}

Canvas page(Rgb top, Rgb bottom) {
  Canvas c(kPictureWidth, kPictureHeight);
  c.vertical_gradient(0, kPictureHeight, top, bottom);
  return c;
}

// Text centred on the page's middle column, gold unless another colour is given, with black as the
// second colour.
void title(Canvas& c, int y, std::string_view text, int scale, Rgb fg = {255, 230, 120}) {
  c.text_centred(kPictureWidth / 2, y, text, scale, fg, kBlack);
}

// Rows step 10 x scale + 4 pixels, 24 at scale 2; an empty string still advances y, which gives a
// blank row.
void lines(Canvas& c, int y, std::initializer_list<const char*> rows, int scale = 2, Rgb fg = kWhite) {
  for (const char* row : rows) {
    c.text_centred(kPictureWidth / 2, y, row, scale, fg, kBlack);
    y += 10 * scale + 4;
  }
}

// A fighter by the painter, or as a silhouette without one.
void fighter(Canvas& c, const FigurePainter& figure, char letter, double cx, double feet, double h, bool second = false,
             bool victory = false) {
  // An empty std::function falls back to the silhouette, which has no victory pose, so `victory`
  // has no effect without a painter.
  if (figure)
    figure(c, letter, cx, feet, h, second, victory);
  else
    draw_fighter(c, letter, cx, feet, h, second);
}

// The four masters in their victory shout.
void four_fighters(Canvas& c, const FigurePainter& figure, double feet_y, double height) {
  const char letters[] = {'a', 's', 'b', 'h'};
  // Centres at 110, 250, 390 and 530, 140 apart and symmetric about the page's middle, 320.
  for (int i = 0; i < 4; ++i) fighter(c, figure, letters[i], 110 + 140 * i, feet_y, height, false, true);
}

void fighter_page(Canvas& c, const FigurePainter& figure, char letter) {
  const Look& l = look(letter);
  title(c, 30, l.name, 6);
  // The halo's colour is the gradient's pixel at its centre mixed 15% toward white, so it lightens
  // whatever page colour lies behind the fighter.
  c.circle(320, 230, 110, mix(c.at(320, 230), kWhite, 0.15));
  fighter(c, figure, letter, 320, 330, 230);
  lines(c, 348, {l.bio[0], l.bio[1]});
}

void select_page(Canvas& c, const FigurePainter& figure, const char* left, const char* right) {
  title(c, 6, "CHOOSE YOUR FIGHTER", 2);
  // Each card is 100 wide and spans rows 70 to 330; the fighter stands with its feet at 318 and
  // its name sits below the card at 336.
  const double centres[] = {192, 320, 427, 544};
  const char letters[] = {'a', 's', 'b', 'h'};
  for (int i = 0; i < 4; ++i) {
    c.frame(int(centres[i]) - 50, 70, int(centres[i]) + 50, 330, 2, {200, 200, 220});
    fighter(c, figure, letters[i], centres[i], 318, 230);
    c.text_centred(int(centres[i]), 336, look(letters[i]).name, 1, kWhite, kBlack);
  }
  // The two sides' labels, top left and bottom left: "PLAYER 1"/"PLAYER 2" or "PLAYER"/"COMPUTER"
  // as picture passes them.
  c.text(20, 22, left, 2, {120, 200, 255}, kBlack);
  c.text(20, 370, right, 2, {255, 140, 120}, kBlack);
}

}  // namespace

// P maps body coordinates in units of the height (x to the right of cx, y up from the feet) to
// canvas pixels, whose y runs down. For h = 230 and feet at 330 the head centre P(0, 0.92) lands
// at y 118.4; aughx's limbs are 0.05 x 230 x 1.25 = 14.4 pixels thick.
void draw_fighter(Canvas& c, char letter, double cx, double feet, double h, bool second) {
  const Look& l = look(letter);
  const Rgb gi = second ? l.gi2 : l.gi;
  auto P = [&](double x, double y) { return Point{cx + x * h, feet - y * h}; };
  const double limb = 0.05 * h * l.build;
  auto seg = [&](Point a, Point b, double t, Rgb col) { c.line(a.x, a.y, b.x, b.y, t, col); };
  // Legs: hips, knees bent in the guard, feet apart.
  for (int side : {-1, 1}) {
    const Point hip = P(0.09 * side, 0.48), knee = P(0.14 * side, 0.26), foot = P(0.16 * side, 0.04);
    seg(hip, knee, limb * 1.2, gi);
    seg(knee, foot, limb * 1.1, gi);
    c.rect(int(foot.x - 0.05 * h), int(foot.y), int(foot.x + 0.05 * h), int(foot.y + 0.04 * h), l.skin);
  }
  // Torso and belt.
  const double sw = 0.18 * (0.85 + 0.15 * l.build);
  const Point torso[] = {P(-sw, 0.82), P(sw, 0.82), P(0.11, 0.5), P(-0.11, 0.5)};
  c.polygon(torso, gi);
  c.rect(int(cx - 0.12 * h), int(feet - 0.53 * h), int(cx + 0.12 * h), int(feet - 0.49 * h), l.belt);
  // Arms in the guard: elbows out, fists up before the chin.
  for (int side : {-1, 1}) {
    const Point shoulder = P(sw * side, 0.79), elbow = P(0.24 * side, 0.63), hand = P(0.08 * side, 0.78);
    seg(shoulder, elbow, limb, gi);
    seg(elbow, hand, limb * 0.9, gi);
    c.circle(hand.x, hand.y, 0.04 * h, l.skin);
  }
  // Neck and head.
  seg(P(0, 0.84), P(0, 0.88), limb, l.skin);
  const Point head = P(0, 0.92);
  c.circle(head.x, head.y, 0.075 * h, l.skin);
  // look has already thrown for any other letter, so only these four reach the switch.
  switch (letter) {
    case 'a':  // bald, a topknot
      c.circle(head.x, head.y - 0.09 * h, 0.025 * h, l.accent);
      break;
    case 's':  // yellow spikes
      for (int k = -2; k <= 2; ++k) {
        const Point spike[] = {{head.x + k * 0.03 * h - 0.015 * h, head.y - 0.05 * h},
                               {head.x + k * 0.03 * h + 0.015 * h, head.y - 0.05 * h},
                               {head.x + k * 0.045 * h, head.y - 0.13 * h}};
        c.polygon(spike, l.accent);
      }
      break;
    case 'b':  // a crew cut and wrist bands
      c.rect(int(head.x - 0.07 * h), int(head.y - 0.085 * h), int(head.x + 0.07 * h), int(head.y - 0.04 * h), l.accent);
      break;
    case 'h': {  // a hood and a face mask
      const Point hood[] = {{head.x - 0.1 * h, head.y + 0.06 * h}, {head.x - 0.09 * h, head.y - 0.06 * h},
                            {head.x, head.y - 0.11 * h},          {head.x + 0.09 * h, head.y - 0.06 * h},
                            {head.x + 0.1 * h, head.y + 0.06 * h}};
      c.polygon(hood, gi);
      // The face is redrawn smaller over the hood polygon so the hood shows as a rim, then the
      // mask covers the lower half of the face.
      c.circle(head.x, head.y, 0.06 * h, l.skin);
      c.rect(int(head.x - 0.06 * h), int(head.y + 0.005 * h), int(head.x + 0.06 * h), int(head.y + 0.05 * h), l.accent);
      break;
    }
  }
}

// Every scene fills the sky from row 0 to 250 first and paints the ground gradient from row 251 to
// 400 last, which covers anything drawn below the horizon. All random positions are fractions of
// `width`, so a wider canvas stretches the same draws.
Canvas arena_backdrop(char letter, int width) {
  // Seeded by the file's name; the self-running build's wider bback.bmp shares the game's seed.
  const std::string seed = std::string(1, letter) + "back.bmp";
  Canvas c(width, kArenaHeight, kBlack, true);
  const double horizon = 250;
  Rng rng(seed);
  switch (letter) {
    case 'a': {  // pagodas at sunset
      c.vertical_gradient(0, 250, {70, 30, 90}, {250, 150, 60});
      c.periodic_noise(40, 200, 8, {255, 200, 150}, 0.25, seed + "clouds");
      c.circle(0.3 * width, 215, 30, {255, 220, 120});
      fill_ridge(c, horizon, 70, {110, 60, 80}, seed + "hills");
      // One pagoda per fifth of the width, shifted by up to 0.3 of a fifth and scaled 0.8 to 1.2.
      for (int i = 0; i < 5; ++i) pagoda(c, (i + 0.3 * rng.unit()) * width / 5.0, horizon + 4, 0.8 + 0.4 * rng.unit(), {40, 20, 30});
      c.vertical_gradient(251, 400, {90, 50, 40}, {40, 25, 20});
      break;
    }
    case 's': {  // a night skyline
      c.vertical_gradient(0, 250, {5, 5, 30}, {30, 40, 90});
      // 160 stars scattered over the top 200 rows.
      for (int i = 0; i < 160; ++i) c.set(int(rng.unit() * width), int(rng.unit() * 200), {230, 230, 255});
      double x = 0;
      // Buildings 18 to 48 wide and 40 to 170 tall, 2 pixels apart, the last cut at the width; the
      // loop stops once fewer than 8 pixels remain. Windows sit on a 7 x 9 grid and each is lit
      // with chance 0.35, so the number of draws depends on every building's size.
      while (x < width - 8) {
        const double w = 18 + 30 * rng.unit(), h = 40 + 130 * rng.unit();
        const double right = std::min(x + w, double(width));
        c.rect(int(x), int(horizon - h), int(right), int(horizon) + 1, {15, 15, 30});
        for (double wy = horizon - h + 6; wy < horizon - 6; wy += 9)
          for (double wx = x + 4; wx < right - 4; wx += 7)
            if (rng.unit() < 0.35) c.rect(int(wx), int(wy), int(wx) + 3, int(wy) + 4, {250, 220, 120});
        x = right + 2;
      }
      c.vertical_gradient(251, 400, {30, 30, 45}, {10, 10, 20});
      break;
    }
    case 'b': {  // a refinery
      c.vertical_gradient(0, 250, {120, 110, 90}, {210, 190, 140});
      c.periodic_noise(20, 240, 10, {90, 80, 70}, 0.35, seed + "smog");
      for (int i = 0; i < 6; ++i) {
        // Six tanks, one per sixth of the width, each with a chimney 12 pixels to its right whose
        // top is 120 to 160 above the horizon and capped by a two-circle flame.
        const double x = (i + 0.5 * rng.unit()) * width / 6.0;
        const double r = 18 + 14 * rng.unit();
        c.rect(int(x - r), int(horizon - 60), int(x + r), int(horizon) + 1, {80, 80, 85});
        c.circle(x, horizon - 60, r, {95, 95, 100});
        const double sx = x + r + 12, top = horizon - 120 - 40 * rng.unit();
        c.rect(int(sx), int(top), int(sx + 8), int(horizon) + 1, {60, 55, 55});
        c.circle(sx + 4, top - 8, 7, {255, 150, 40});
        c.circle(sx + 4, top - 12, 4, {255, 230, 120});
      }
      // A pipe band 4 rows high, 21 to 25 rows above the horizon, across the whole width.
      c.rect(0, int(horizon - 25), width, int(horizon - 21), {70, 70, 70});
      c.vertical_gradient(251, 400, {70, 65, 55}, {35, 30, 25});
      break;
    }
    case 'h': {  // moonlit pines
      c.vertical_gradient(0, 250, {5, 10, 35}, {40, 60, 100});
      for (int i = 0; i < 90; ++i) c.set(int(rng.unit() * width), int(rng.unit() * 180), {200, 210, 255});
      c.circle(0.7 * width, 80, 24, {235, 235, 210});
      fill_ridge(c, horizon, 50, {25, 35, 60}, seed + "hills");
      for (int i = 0; i < 26; ++i) pine(c, rng.unit() * width, horizon + 3, 50 + 60 * rng.unit(), {10, 25, 20});
      c.vertical_gradient(251, 400, {20, 35, 30}, {5, 10, 10});
      break;
    }
    // The partly drawn canvas is discarded with the exception.
    default: throw std::invalid_argument(std::string("fighter pictures: no arena ") + letter);
  }
  return c;
}

Canvas picture(std::string_view stem, const FigurePainter& figure) {
  if (stem == "kvx") {
    Canvas c = page({0, 0, 40}, {0, 80, 120});
    title(c, 130, "KVX", 8, {120, 220, 255});
    lines(c, 230, {"3D ACCELERATED"}, 3);
    return c;
  }
  if (stem == "osqel") {
    Canvas c = page({10, 10, 10}, {60, 20, 20});
    title(c, 180, "OSQEL PRESENTS", 4);
    return c;
  }
  if (stem == "dravik") {
    Canvas c = page({90, 0, 0}, {10, 0, 0});
    title(c, 120, "DRAVIK", 6);
    lines(c, 220, {"THE KVX FIGHTING GAME"});
    return c;
  }
  if (stem == "mastrs" || stem == "master1" || stem == "master2") {
    Canvas c = page({20, 20, 60}, {80, 40, 20});
    if (stem == "mastrs") lines(c, 20, {"FOUR MASTERS", "ONE TOURNAMENT"}, 3, {255, 230, 120});
    if (stem == "master1") lines(c, 20, {"THEY TRAINED FOR YEARS", "FOR THIS ONE NIGHT"}, 2);
    if (stem == "master2") lines(c, 20, {"ONLY ONE LEAVES", "AS CHAMPION"}, 3, {255, 230, 120});
    four_fighters(c, figure, 380, 260);
    return c;
  }
  if (stem == "aughx" || stem == "spike" || stem == "buzz" || stem == "hood") {
    Canvas c = page({30, 30, 30}, {90, 90, 110});
    // Only the four stems tested just above reach here, so the final 'h' is only taken for "hood".
    fighter_page(c, figure, stem == "aughx" ? 'a' : stem == "spike" ? 's' : stem == "buzz" ? 'b' : 'h');
    return c;
  }
  if (stem == "menu") {
    Canvas c = page({0, 30, 60}, {0, 0, 20});
    const std::pair<int, const char*> rows[] = {{40, "ONE PLAYER"}, {120, "TWO PLAYERS"}, {200, "PRACTICE"}, {316, "HELP"}};
    // Menu rows are left-aligned at x 150 at scale 4, not centred like titles.
    for (auto [y, text] : rows) c.text(150, y, text, 4, kWhite, kBlack);
    return c;
  }
  if (stem == "select" || stem == "selectc") {
    Canvas c = page({40, 0, 40}, {0, 0, 0});
    select_page(c, figure, stem == "select" ? "PLAYER 1" : "PLAYER", stem == "select" ? "PLAYER 2" : "COMPUTER");
    return c;
  }
  if (stem == "help") {
    Canvas c = page({0, 40, 0}, {0, 10, 0});
    title(c, 12, "HOW TO FIGHT", 4);
    // Empty strings are spacer rows; twelve rows of 24 pixels from row 64 put the last one at row
    // 328.
    lines(c, 64,
          {"PLAYER 1  J M I L O U K", "PLAYER 2  A X W D E Q S", "LEFT FORWARD BACK RIGHT", "JUMP ATTACK BLOCK", "",
           "TAB  MOVE THE POINTER", "ENTER  CHOOSE", "ESC  END THE MATCH", "", "7 CAMERA  4 FRAME LIMIT  5 LIGHT",
           "0 1 SWAP JUMP AND ATTACK", "8 3 EFFECTS  9 2 MUSIC"},
          2);
    return c;
  }
  if (stem == "quit") {
    Canvas c = page({0, 0, 0}, {40, 40, 40});
    title(c, 180, "PLAY AGAIN? Y/N", 4);
    return c;
  }
  if (stem == "win") {
    Canvas c = page({120, 90, 0}, {30, 20, 0});
    title(c, 40, "CHAMPION!", 6);
    four_fighters(c, figure, 380, 220);
    return c;
  }
  if (stem == "credit") {
    Canvas c = page({0, 0, 30}, {0, 0, 0});
    title(c, 20, "CREDITS", 4);
    lines(c, 100, {"PROGRAMMING", "THE KVX TEAM", "", "MODELS AND MOTION", "THE KVX TEAM", "", "MUSIC AND SOUND",
                   "THE KVX TEAM"});
    return c;
  }
  if (stem == "specthnk") {
    Canvas c = page({30, 0, 30}, {0, 0, 0});
    title(c, 40, "SPECIAL THANKS", 4);
    lines(c, 140, {"TO EVERYONE WHO PLAYED", "THE EARLY VERSIONS", "", "AND TO OUR FAMILIES"});
    return c;
  }
  if (stem == "thanks") {
    Canvas c = page({0, 30, 30}, {0, 0, 0});
    title(c, 180, "THANKS FOR PLAYING", 3);
    return c;
  }
  throw std::invalid_argument("fighter pictures: no picture " + std::string(stem));
}

Canvas slide(std::string_view stem, const FigurePainter& figure) {
  const std::pair<const char*, const char*> texts[] = {{"kvx1", "KVX 3D"},
                                                       {"kvx2", "REAL-TIME TRIANGLES"},
                                                       {"kvx3", "HARDWARE DEPTH BUFFER"},
                                                       {"kvx4", "SMOOTH SHADING"},
                                                       {"kvx5", "640 X 400 HIGH COLOUR"}};
  for (auto [s, text] : texts)
    if (stem == s) {
      Canvas c = page({0, 20, 60}, {0, 0, 0});
      // Scale 4 is kept while the text fits in 600 pixels, leaving at least 20 pixels each side of
      // the 640-wide slide; longer texts drop to scale 3.
      const int scale = Canvas::text_width(text, 4) <= 600 ? 4 : 3;
      title(c, 180, text, scale, {120, 220, 255});
      return c;
    }
  if (stem == "qel2") {
    Canvas c = page({60, 0, 0}, {0, 0, 0});
    title(c, 20, "BUZZ AGAINST HOOD", 3);
    // Two fighters 100 pixels either side of the middle, both facing the viewer.
    fighter(c, figure, 'b', 220, 370, 270);
    fighter(c, figure, 'h', 420, 370, 270);
    return c;
  }
  if (stem == "qel3") {
    Canvas c = page({0, 40, 0}, {0, 0, 0});
    title(c, 20, "PRESS ANY KEY TO FIGHT", 3);
    fighter(c, figure, 'h', 320, 370, 290);
    return c;
  }
  // Any stem that is neither a text slide nor qel2 or qel3 throws.
  throw std::invalid_argument("fighter pictures: no slide " + std::string(stem));
}

}  // namespace datagen::fighter_pictures
