/*
 * Drawing onto a row-major pixel array whose size is fixed at construction. Every shape ends in
 * set or blend, which wrap x on a wrapping canvas and then drop anything outside it; fill and
 * vertical_gradient are the exceptions and write the array directly. line builds a quad for
 * polygon, frame is four rects, text_centred shifts its x and calls text, and image24 hands the
 * pixels to the image writer.
 */
#include "tools/datagen/canvas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/font8x8.h"
#include "tools/datagen/rng.h"

namespace datagen {

Rgb mix(Rgb a, Rgb b, double t) {
  // t is clamped first, so a t outside 0..1 gives an end colour rather than a channel past 0 or
  // 255.
  t = std::clamp(t, 0.0, 1.0);
  // Example: x=0, y=255, t=0.5 gives 127.5 before q16 and rounding.
  auto ch = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(q16(x + (y - x) * t))); };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)};
}

Canvas::Canvas(int width, int height, Rgb fill, bool wrap_x)
    : width_(width), height_(height), wrap_x_(wrap_x) {
  // An odd width such as 3 throws here before any pixels are allocated.
  if (width <= 0 || height <= 0 || width % 2 != 0) throw std::invalid_argument("canvas: width must be even and above 0");
  pixels_.assign(size_t(width) * size_t(height), fill);
}

int Canvas::wrapped(int x) const {
  if (!wrap_x_) return x;
  // C++ % keeps the sign of x, so the negative case is corrected. With width 640, x=-1 gives m=-1
  // and then 639, and x=640 gives 0.
  const int m = x % width_;
  return m < 0 ? m + width_ : m;
}

void Canvas::set(int x, int y, Rgb c) {
  x = wrapped(x);
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
  pixels_[size_t(y) * size_t(width_) + size_t(x)] = c;
}

void Canvas::blend(int x, int y, Rgb c, double alpha) {
  x = wrapped(x);
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
  Rgb& p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
  p = mix(p, c, alpha);
}

void Canvas::fill(Rgb c) { std::fill(pixels_.begin(), pixels_.end(), c); }

void Canvas::vertical_gradient(int y0, int y1, Rgb top, Rgb bottom) {
  for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
    // The divisor y1-y0-1 makes row y0 exactly `top` and row y1-1 exactly `bottom`, even when the
    // rows are clipped to the canvas. A one-row band gets `top` and avoids dividing by zero.
    const Rgb c = mix(top, bottom, y1 - y0 > 1 ? double(y - y0) / double(y1 - y0 - 1) : 0.0);
    for (int x = 0; x < width_; ++x) pixels_[size_t(y) * size_t(width_) + size_t(x)] = c;
  }
}

void Canvas::rect(int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) set(x, y, c);
}

void Canvas::frame(int x0, int y0, int x1, int y1, int t, Rgb c) {
  // Each strip is `t` thick and the corners are painted twice. If t is more than half the box, the
  // strips overlap.
  rect(x0, y0, x1, y0 + t, c);
  rect(x0, y1 - t, x1, y1, c);
  rect(x0, y0, x0 + t, y1, c);
  rect(x1 - t, y0, x1, y1, c);
}

void Canvas::polygon(std::span<const Point> pts, Rgb c) {
  if (pts.size() < 3) return;
  double ymin = pts[0].y, ymax = pts[0].y;
  for (const Point& p : pts) ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
  std::vector<double> xs;
  // Each row is sampled only at its pixel centre, y+0.5.
  for (int y = std::max(0, int(std::floor(ymin))); y <= std::min(height_ - 1, int(std::ceil(ymax))); ++y) {
    const double sy = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const Point a = pts[i], b = pts[(i + 1) % pts.size()];
      // The half-open test counts a vertex shared by two edges once. It also skips horizontal
      // edges, so the division below never has b.y == a.y.
      if ((a.y <= sy) == (b.y <= sy)) continue;
      xs.push_back(q16(a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y)));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // A pixel is filled when its centre x+0.5 lies in [xs[i], xs[i+1]). With crossings 2.3 and
      // 5.5, from=ceil(1.8)=2 and to=ceil(5.0)=5, so pixels 2, 3 and 4 are filled.
      const int from = int(std::ceil(xs[i] - 0.5)), to = int(std::ceil(xs[i + 1] - 0.5));
      for (int x = from; x < to; ++x) set(x, y, c);
    }
  }
}

void Canvas::circle(double cx, double cy, double r, Rgb c) {
  for (int y = int(std::floor(cy - r)); y <= int(std::ceil(cy + r)); ++y)
    for (int x = int(std::floor(cx - r)); x <= int(std::ceil(cx + r)); ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // A pixel is inside when its centre is within r, so a tiny r can light no pixel at all.
      if (dx * dx + dy * dy <= r * r) set(x, y, c);
    }
}

void Canvas::line(double x0, double y0, double x1, double y1, double thickness, Rgb c) {
  const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  // A zero-length line is drawn as a dot whose diameter is the thickness.
  if (len == 0) return circle(x0, y0, thickness / 2, c);
  // (nx, ny) is perpendicular to the line and half the thickness long. From (0,0) to (10,0) with
  // thickness 4, it is (0, 2), and the quad spans y=-2..2.
  const double nx = -dy / len * thickness / 2, ny = dx / len * thickness / 2;
  const Point quad[] = {{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}};
  polygon(quad, c);
}

void Canvas::periodic_noise(int y0, int y1, int cells, Rgb c, double strength, std::string_view seed_name) {
  if (cells <= 0) return;
  Rng rng(seed_name);
  // Example: width 640, 8 cells and a 100-row band give cells 80 px wide and rows=max(2, 1+2)=3.
  const int rows = std::max(2, (y1 - y0) * cells / width_ + 2);
  std::vector<double> lattice(size_t(cells) * size_t(rows));
  for (double& v : lattice) v = rng.unit();
  // Columns wrap modulo cells, so the last cell interpolates back towards column 0 and the band
  // tiles across the width.
  auto at = [&](int i, int j) { return lattice[size_t(j) * size_t(cells) + size_t(((i % cells) + cells) % cells)]; };
  const double cell = double(width_) / cells;
  for (int y = std::max(0, y0); y < std::min(height_, y1); ++y) {
    const double fy = (y - y0) / cell;
    // Clamping j keeps j+1 inside the lattice for the band's last rows.
    const int j = std::min(int(fy), rows - 2);
    // The smoothstep weight t*t*(3-2t) hides the lattice lines that plain linear weights would
    // show.
    const double ty = fy - j, sy = ty * ty * (3 - 2 * ty);
    for (int x = 0; x < width_; ++x) {
      const double fx = x / cell;
      const int i = int(fx);
      const double tx = fx - i, sx = tx * tx * (3 - 2 * tx);
      const double top = at(i, j) + (at(i + 1, j) - at(i, j)) * sx;
      const double bot = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * sx;
      // Faded in and out at the band's edges, so the band has no hard border.
      const double edge = std::sin(3.14159265358979323846 * (y - y0 + 0.5) / (y1 - y0));
      blend(x, y, c, q16(strength * edge * (top + (bot - top) * sy)));
    }
  }
}

void Canvas::text(int x, int y, std::string_view s, int scale, Rgb fg, Rgb outline) {
  if (scale < 1 || scale > 8) throw std::invalid_argument("canvas: text scale must be 1 to 8");
  auto lit = [&](int px, int py) {  // font pixel (px, py) of the whole string
    // Anything outside the string's 8-row strip is unlit, and so is a character without a glyph.
    if (px < 0 || py < 0 || py >= 8 || px >= int(s.size()) * 8) return false;
    const common::FontGlyph* g = common::Font8x8Glyph(uint8_t(s[size_t(px / 8)]));
    if (!g) return false;
    const uint32_t word = (*g)[size_t(py / 4)];
    // Each glyph is two words of four rows each. The row's byte is taken from the top of the word,
    // and bit 7 is the leftmost pixel.
    const uint8_t row = uint8_t(word >> (8 * (3 - py % 4)));
    return ((row >> (7 - px % 8)) & 1) != 0;
  };
  const int w = int(s.size()) * 8 * scale, h = 8 * scale;
  // The outline: every pixel next to a lit one, then the glyphs over it.
  for (int yy = -1; yy <= h; ++yy)
    for (int xx = -1; xx <= w; ++xx) {
      bool near = false;
      for (int oy = -1; oy <= 1 && !near; ++oy)
        for (int ox = -1; ox <= 1 && !near; ++ox) {
          const int sx = xx + ox, sy = yy + oy;
          // Without the sx, sy >= 0 check, -1/scale would round to 0, and the column and row just
          // outside the text would count as lit.
          near = sx >= 0 && sy >= 0 && lit(sx / scale, sy / scale);
        }
      if (near) set(x + xx, y + yy, outline);
    }
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx)
      if (lit(xx / scale, yy / scale)) set(x + xx, y + yy, fg);
}

void Canvas::text_centred(int cx, int y, std::string_view s, int scale, Rgb fg, Rgb outline) {
  // When text_width is odd, the halving rounds down, so the text sits half a pixel right of cx.
  text(cx - text_width(s, scale) / 2, y, s, scale, fg, outline);
}

image_writer::Image Canvas::image24() const {
  image_writer::Image im{width_, height_, 24, {}, pixels_, {}};
  return im;
}

}  // namespace datagen
