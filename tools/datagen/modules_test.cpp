// The generator's drawing and composing modules on small cases: a wrapping canvas, outlined text, and the
// XMIDI layout and bar lengths of the composed songs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/font8x8.h"
#include "tools/datagen/canvas.h"
#include "tools/datagen/composer.h"
#include "tools/datagen/fighter_songs.h"

namespace modules_test {

using datagen::Canvas;
using datagen::Rgb;

// The three colours the canvas tests paint and compare against.
constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

TEST(Canvas, AWrappingCanvasContinuesShapesAcrossItsEdgeAndAPlainOneClipsThem) {
  // The last constructor argument decides wrapping: the same circle and triangle go onto a canvas
  // that wraps across its width and onto one that clips.
  Canvas wraps(20, 10, kBlack, true), clips(20, 10, kBlack, false);
  for (Canvas* c : {&wraps, &clips}) {
    c->circle(0.5, 5, 2.5, kRed);
    const datagen::Point tri[] = {{18, 0}, {23, 0}, {23, 3}};
    c->polygon(tri, kBlue);
  }
  // The circle centred at x 0.5 with radius 2.5 reaches pixel 19 only by wrapping: its centre 19.5
  // lies 1.0 from 20.5, the circle's centre one width over.
  EXPECT_EQ(wraps.at(19, 5), kRed);
  EXPECT_EQ(wraps.at(1, 1), kBlue);  // the triangle's part beyond the right edge
  EXPECT_EQ(clips.at(19, 5), kBlack);
  EXPECT_EQ(clips.at(1, 1), kBlack);
  EXPECT_EQ(clips.at(0, 5), kRed);
  // A width of 21 is rejected, while the widths 20, 12, 4 and 40 used in these tests are accepted.
  EXPECT_THROW(Canvas(21, 10), std::invalid_argument);  // readers step rows by the width
}

TEST(Canvas, AGradientRunsFromTheTopColourOnItsFirstRowToTheBottomColourOnItsLast) {
  Canvas c(4, 10, kBlack);
  const Rgb top{200, 0, 40}, bottom{0, 100, 240};
  // Rows 2 to 6 are painted and row 7 is left alone, so the end row is exclusive.
  c.vertical_gradient(2, 7, top, bottom);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(c.at(x, 1), kBlack);
    EXPECT_EQ(c.at(x, 2), top);
    // Row 4 is t = (4 - 2) / (6 - 2) = 0.5: red 200 to 100, green 0 to 50, blue 40 to 140.
    EXPECT_EQ(c.at(x, 4), (Rgb{100, 50, 140})) << "half way";
    EXPECT_EQ(c.at(x, 6), bottom);
    EXPECT_EQ(c.at(x, 7), kBlack);
  }
}

TEST(Canvas, APolygonCoversThePixelsWhoseCentresLieInsideIt) {
  // A rectangle with corners between pixel centres, and a slanted triangle: each pixel is painted exactly
  // when its centre (x + 0.5, y + 0.5) lies inside (no centre here falls on an edge).
  const std::vector<std::vector<datagen::Point>> shapes = {
      {{2.3, 1.6}, {5.7, 1.6}, {5.7, 4.4}, {2.3, 4.4}},
      {{0.2, 0.3}, {10.1, 0.3}, {0.2, 7.1}},
  };
  for (const auto& pts : shapes) {
    Canvas c(12, 12, kBlack);
    c.polygon(pts, kRed);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        bool inside = false;
        // An even-odd crossing test works out the expected answer independently: j trails i so
        // that each edge (pts[j], pts[i]) is taken once, and each edge crossed to the right of the
        // centre flips inside.
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++)
          if ((pts[i].y > py) != (pts[j].y > py) &&
              px < pts[j].x + (py - pts[j].y) * (pts[i].x - pts[j].x) / (pts[i].y - pts[j].y))
            inside = !inside;
        EXPECT_EQ(c.at(x, y), inside ? kRed : kBlack) << pts.size() << " corners, pixel " << x << "," << y;
      }
  }
}

TEST(Canvas, TextIsTheFontScaledWithAOnePixelOutline) {
  Canvas c(40, 24, kBlack);
  c.text(4, 4, "T", 2, kRed, kBlue);
  const common::FontGlyph& g = *common::Font8x8Glyph('T');
  auto lit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= 8 || y >= 8) return false;
    // Each glyph word holds four rows of eight bits: the top row is in the high byte and the
    // leftmost pixel is the high bit of its byte.
    return ((g[size_t(y / 4)] >> (8 * (3 - y % 4) + 7 - x)) & 1) != 0;
  };
  int outline = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      const int fx = x - 4, fy = y - 4;
      // fx >= 0 is checked apart because integer division truncates toward zero, so -1 / 2 would
      // read font column 0.
      const bool on = fx >= 0 && fy >= 0 && lit(fx / 2, fy / 2);
      if (on) {
        EXPECT_EQ(c.at(x, y), kRed) << x << "," << y;
        continue;
      }
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          near = near || (fx + dx >= 0 && fy + dy >= 0 && lit((fx + dx) / 2, (fy + dy) / 2));
      EXPECT_EQ(c.at(x, y), near ? kBlue : kBlack) << x << "," << y;
      outline += near;
    }
  EXPECT_GT(outline, 20);
  // A scale of 9 is rejected.
  EXPECT_THROW(c.text(0, 0, "T", 9, kRed, kBlue), std::invalid_argument);
}

// Reads a big-endian 32-bit chunk size.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// The four-byte chunk tag at the given offset.
std::string id(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); }

TEST(Composer, SongsAreADirectoryOfOneSequenceWhoseEventsLastTheirBarsOnTheirScaleRanges) {
  // At 1/120 s a tick, a beat lasts 7200 / bpm ticks: 120 gives 60, 100 gives 72 and 144 gives 50.
  // For 130 the result, 55.38, is not a whole number, so the call throws.
  EXPECT_EQ(datagen::composer::ticks_per_beat(120), 60);
  EXPECT_EQ(datagen::composer::ticks_per_beat(100), 72);
  EXPECT_EQ(datagen::composer::ticks_per_beat(144), 50);
  EXPECT_THROW(datagen::composer::ticks_per_beat(130), std::invalid_argument);
  // Ticks of the loop (1/120 s each): 32 s, 38.4 s, 26.7 s, 38.4 s, 32 s and, A only, 13.3 s.
  const std::map<std::string, uint32_t> loops = {{"choose", 3840}, {"atheme", 4608}, {"btheme", 3200},
                                                 {"htheme", 4608}, {"stheme", 3840}, {"mgrnd", 1600}};
  for (const char* stem : datagen::fighter_songs::kSongs) {
    SCOPED_TRACE(stem);
    const auto score = datagen::fighter_songs::score(stem);
    const std::vector<uint8_t> b = xmi::write_song(datagen::composer::compose(score));
    ASSERT_GT(b.size(), 60u);
    EXPECT_EQ(id(b, 0), "FORM");
    EXPECT_EQ(id(b, 8), "XDIR");
    EXPECT_EQ(id(b, 12), "INFO");
    // The INFO count is a little-endian 16-bit number, unlike the chunk sizes, and it must name
    // one sequence.
    EXPECT_EQ(b[20] | b[21] << 8, 1);
    EXPECT_EQ(id(b, 22), "CAT ");
    EXPECT_EQ(id(b, 30), "XMID");
    EXPECT_EQ(id(b, 34), "FORM");
    EXPECT_EQ(id(b, 42), "XMID");
    ASSERT_EQ(id(b, 46), "TIMB");
    const uint32_t timb = be32(b, 50);
    const size_t n = size_t(b[54] | b[55] << 8);
    const auto programs = datagen::composer::programs_of(score);
    // Equal first two programs give a count of 2, otherwise 3.
    const size_t distinct = programs[0] == programs[1] ? 2 : 3;
    ASSERT_EQ(n, distinct);
    // Each TIMB entry is a program byte and a bank byte, after a 2-byte count.
    EXPECT_EQ(timb, 2 + 2 * n);
    EXPECT_EQ(b[56], programs[0]);
    EXPECT_EQ(b[56 + 2 * (n - 1)], programs[2]);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(b[57 + 2 * i], 0);  // bank 0
    // TIMB's payload starts at 54, so EVNT follows at 54 plus its size.
    const size_t evnt = 54 + timb;
    ASSERT_EQ(id(b, evnt), "EVNT");  // and no branch list
    const size_t end = evnt + 8 + be32(b, evnt + 4);
    ASSERT_EQ(end, b.size());
    // Walk the events: intervals 1..127, notes of each channel in its range, the end at the last bar.
    uint32_t ticks = 0;
    bool ended = false;
    int notes = 0, offScale = 0;
    for (size_t i = evnt + 8; i < end && !ended;) {
      const uint8_t s = b[i];
      // Bytes below 0x80 are delays between events, and they are summed into the song's length in
      // ticks.
      if (s < 0x80) {
        EXPECT_GE(s, 1);
        ticks += s;
        ++i;
      } else if ((s & 0xF0) == 0x90) {
        const int ch = s & 15, key = b[i + 1];
        if (ch == 0) {
          EXPECT_TRUE(key >= 60 && key <= 84) << key;
        }
        if (ch == 2) {
          EXPECT_TRUE(key >= 36 && key <= 48) << key;
        }
        // Melody, chords and bass stay in the song's key and mode, in every octave.
        if (ch != 9) {
          using datagen::composer::Mode;
          const std::set<int> scale = score.mode == Mode::Major   ? std::set<int>{0, 2, 4, 5, 7, 9, 11}
                                      : score.mode == Mode::Minor ? std::set<int>{0, 2, 3, 5, 7, 8, 10}
                                      : score.mode == Mode::Dorian ? std::set<int>{0, 2, 3, 5, 7, 9, 10}
                                                                  : std::set<int>{0, 2, 4, 5, 7, 9, 10};
          // The +12 keeps the pitch class in 0..11 for keys below the tonic: key 57 with tonic 62
          // gives -5, then 7.
          offScale += !scale.count(((key - score.tonic) % 12 + 12) % 12);
        }
        // Skips the status, key and velocity bytes; XMIDI notes then carry their duration as a
        // variable-length number.
        i += 3;
        while (b[i] & 0x80) ++i;  // the duration's variable-length number
        ++i;
        ++notes;
      } else if ((s & 0xF0) == 0xB0) {
        i += 3;
      } else if ((s & 0xF0) == 0xC0) {
        i += 2;
      } else if (s == 0xFF) {
        // Meta events have a type byte and a one-byte length; type 0x2F ends the track and stops
        // the walk.
        ended = b[i + 1] == 0x2F;
        i += 3 + b[i + 2];
      } else {
        FAIL() << "unexpected status " << int(s);
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(ticks, loops.at(stem));
    EXPECT_GT(notes, 100);
    EXPECT_EQ(offScale, 0) << "notes outside the key";
  }
}

}  // namespace modules_test
