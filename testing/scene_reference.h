// Test support: an independent software rendering of a described scene as the KVX device should show
// it in a 16-bit mode. It projects and lights the scene's own description in double precision through
// the described camera (placement, view window, viewport), snaps vertices to whole pixels as the device
// does, and draws with the card's pixel rules (top-left fill, stipple mask, 5:5:5 pixels). Where the
// fixed point of the library or the card may round either way, a pixel gets a range of colours instead
// of one. Pixels outside the viewport are left free: the programs draw their own text there.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/display.h"
#include "platform/kvx/testing/reference_raster.h"
#include "testing/scene_description.h"

namespace ov_scene::testing {

// What one pixel may show: each 5-bit channel within [lo, hi], or anything when `free`.
struct Expect {
  std::array<uint8_t, 3> lo{}, hi{};
  bool free = false;
  bool accepts(uint32_t rgb) const {
    if (free) return true;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (rgb >> (16 - 8 * c) & 0xFF) >> 3;
      if (v < lo[size_t(c)] || v > hi[size_t(c)]) return false;
    }
    return true;
  }
  static Expect exactly(std::array<uint8_t, 3> c) { return {c, c, false}; }
  // Both ranges (either surface may show).
  Expect joined(const Expect& o) const {
    Expect e = *this;
    e.free = free || o.free;
    for (size_t c = 0; c < 3; ++c) {
      e.lo[c] = std::min(lo[c], o.lo[c]);
      e.hi[c] = std::max(hi[c], o.hi[c]);
    }
    return e;
  }
};

class SceneReference {
 public:
  static constexpr int kLevels = 32;
  // A fixed-point result may round to the other side of a step when the exact value lies this close.
  static constexpr double kSnapMargin = 1.0 / 1024;  // pixels
  static constexpr double kLightMargin = 1.0 / 256;  // of full light
  static constexpr double kDepthMargin = 2.0;        // depth units

  explicit SceneReference(const SceneDescription& d);

  const Expect& at(int x, int y) const { return pixels_[index(x, y)]; }
  int width() const { return w_; }
  int height() const { return h_; }
  // The middle of each pixel's range as 0xRRGGBB, for a picture a person can look at.
  uint32_t picture(int x, int y) const {
    const Expect& e = at(x, y);
    if (e.free) return 0xFF00FF;
    uint32_t rgb = 0;
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t v = (uint32_t(e.lo[c]) + e.hi[c]) / 2;
      rgb = rgb << 8 | (v << 3 | v >> 2);
    }
    return rgb;
  }

 private:
  struct Projected {
    double sx, sy;  // pixels
    double invZ;    // 1 / camera depth
    int64_t x, y;   // snapped
    bool ambiguousX, ambiguousY;
  };
  // A pixel of a polygon, resolved once every polygon is known.
  struct Fragment {
    int x, y;
    double invZ;
    Expect colour;
    size_t shape;
  };

  size_t index(int x, int y) const { return size_t(y) * size_t(w_) + size_t(x); }

  void buildShadeTable();
  static bool boxesOverlap(const Shape& a, const Shape& b);

  static constexpr int64_t kBorder = 3;  // pixels
  bool nearBorder(int64_t x, int64_t y) const;
  // Within a pixel and a half of an edge of the triangle.
  static bool nearEdge(const std::array<pc::kvx::testing::RefPoint, 3>& t, int64_t x, int64_t y);
  bool inViewport(int64_t x, int64_t y) const {
    return x >= vp_[0] && y >= vp_[1] && x < int64_t(vp_[0]) + vp_[2] && y < int64_t(vp_[1]) + vp_[3];
  }

  // Depth along the camera's look-at axis.
  double cameraDepth(const OvVector& p) const {
    return (p.x - pos_[0]) * at_[0] + (p.y - pos_[1]) * at_[1] + (p.z - pos_[2]) * at_[2];
  }

  // The camera's right, up and look-at axes give x, y and depth (see the definition).
  Projected project(const OvVector& p) const;
  // Light as a fraction of full: ambient plus the directional light's diffuse and specular terms.
  double light(const Finish& f, double cosine) const;
  // The shade levels the light can give, one either side when the light lies within the margin of a step.
  static std::array<int, 2> levels(double l);
  // The shade levels at a cosine known to within kCosineMargin: the highlight's steep rise brackets them.
  std::array<int, 2> levelsAt(const Finish& f, double cosine) const;
  static constexpr double kCosineMargin = 1.0 / 2048;
  // The five bits of each colour byte of a material colour as the device colour keeps it.
  static std::array<int, 3> colourIndex(const Finish& f);
  // The 8-bit value the card takes from a shade-table entry.
  double value(int level, int index) const { return double(shade_[size_t(level)][size_t(index)]); }

  void drawShape(const Shape& s, size_t shapeIndex, std::vector<Fragment>& fragments);
  void drawTriangle(const std::vector<Projected>& v, const std::vector<std::array<int, 2>>& lv,
                    const size_t t[3], const std::array<int, 3>& ci, bool gouraud, unsigned stipple,
                    bool unsure, std::vector<Fragment>& fragments, size_t shape);
  // Every pixel shows the nearest shape that covers it (see the definition for the depth margins).
  void resolve(const std::vector<Fragment>& frags, const std::vector<bool>& grouped);

  const SceneDescription& d_;
  int w_, h_;
  std::vector<Shape> shapes_;  // the description's shapes, then one per sprite
  std::array<int32_t, 4> vp_{};
  std::array<double, 3> pos_{}, right_{}, up_{}, at_{};
  std::array<std::array<float, 32>, kLevels> shade_{};
  std::array<double, 3> toward_{};
  std::vector<Expect> pixels_;
};

// The reference as a picture, for a person to set beside the frame it was compared with.
pc::Frame referencePicture(const SceneReference& ref);

// What a frame shows against the reference, pixels for which `skip` holds left out: how many are wrong
// (the first few described), and how many the reference leaves free.
struct Comparison {
  int wrong = 0, free = 0;
  std::vector<std::string> firstWrong;
};
template <class Skip>
Comparison compare(const pc::Frame& f, const SceneReference& ref, Skip skip, int height, size_t described = 10) {
  Comparison c;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < ref.width(); ++x) {
      if (skip(x, y)) continue;
      const Expect& e = ref.at(x, y);
      c.free += e.free;
      if (e.accepts(f.pixel(x, y))) continue;
      if (c.firstWrong.size() < described) {
        std::ostringstream o;
        o << "(" << x << ", " << y << "): shown " << std::hex << f.pixel(x, y) << std::dec
          << ", 5-bit channels allowed " << int(e.lo[0]) << "-" << int(e.hi[0]) << " " << int(e.lo[1]) << "-"
          << int(e.hi[1]) << " " << int(e.lo[2]) << "-" << int(e.hi[2]);
        c.firstWrong.push_back(o.str());
      }
      ++c.wrong;
    }
  return c;
}

}  // namespace ov_scene::testing
