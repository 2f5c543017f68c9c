// 2D RGB drawing for the data set's pictures: gradients, polygons, circles, lines, periodic noise, and text
// in the programs' 8x8 font at scale 1 to 8 with a one-pixel outline. A canvas may wrap horizontally, so
// that a panorama drawn across its right edge continues at its left and the picture tiles seamlessly.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "formats/image_writer.h"

namespace datagen {

using Rgb = image_writer::Rgb;

struct Point {
  double x, y;
};

// Linear mix of two colours, t in 0..1.
Rgb mix(Rgb a, Rgb b, double t);

class Canvas {
 public:
  // A canvas of even width (the readers step rows by the width); wrap_x makes x periodic in the width.
  Canvas(int width, int height, Rgb fill = {0, 0, 0}, bool wrap_x = false);

  int width() const { return width_; }
  int height() const { return height_; }
  bool wraps() const { return wrap_x_; }
  Rgb at(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
  // Sets one pixel; outside the canvas (after wrapping x) nothing happens.
  void set(int x, int y, Rgb c);
  void blend(int x, int y, Rgb c, double alpha);

  void fill(Rgb c);
  // Rows y0..y1-1 from `top` to `bottom`.
  void vertical_gradient(int y0, int y1, Rgb top, Rgb bottom);
  void rect(int x0, int y0, int x1, int y1, Rgb c);  // x0..x1-1, y0..y1-1
  void frame(int x0, int y0, int x1, int y1, int thickness, Rgb c);
  // A polygon filled by the even-odd rule at pixel centres.
  void polygon(std::span<const Point> points, Rgb c);
  void circle(double cx, double cy, double r, Rgb c);
  void line(double x0, double y0, double x1, double y1, double thickness, Rgb c);
  // Value noise over rows y0..y1-1 with `cells` lattice cells across the width (periodic in the width),
  // blended towards `c` by up to `strength`.
  void periodic_noise(int y0, int y1, int cells, Rgb c, double strength, std::string_view seed_name);

  // Text in the 8x8 font, `scale` 1..8, with a one-pixel outline in `outline`; (x, y) is the top left of
  // the first glyph cell.
  void text(int x, int y, std::string_view s, int scale, Rgb fg, Rgb outline);
  // The same, centred on column cx.
  void text_centred(int cx, int y, std::string_view s, int scale, Rgb fg, Rgb outline);
  static int text_width(std::string_view s, int scale) { return int(s.size()) * 8 * scale; }

  // The picture as the BMP writer takes it: 24-bit, top row first.
  image_writer::Image image24() const;

 private:
  int wrapped(int x) const;
  int width_, height_;
  bool wrap_x_;
  std::vector<Rgb> pixels_;
};

}  // namespace datagen
