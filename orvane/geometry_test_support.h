// Test support for the geometry modules: the library open on the NullDevice with twelve distinct
// draw pairs, so that materials can tell their samplings apart, and small clump builders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "orvane/test_machine.h"

namespace orvane::testing {

// Each routine counts its own calls, which also keeps the twelve pairs distinct routines.
inline std::array<int, 2 * OvDrawPairCount>& drawCounts() {
  static std::array<int, 2 * OvDrawPairCount> counts{};
  return counts;
}

template <int Slot>
void countingDraw(OvPolygon*) {
  ++drawCounts()[Slot];
}

template <int... I>
void installPairs(OvDevice& d, std::integer_sequence<int, I...>) {
  ((d.drawPair(I) = OvDrawPair{countingDraw<2 * I>, countingDraw<2 * I + 1>}), ...);
}

struct GeometryTest : LibraryTest {
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    installDistinctPairs();
    drawCounts() = {};
  }
  void TearDown() override {
    EXPECT_EQ(OvGetError(), 0) << "error left pending";
    LibraryTest::TearDown();
  }

  // The NullDevice draws every pair with one routine; tests that need the samplings use these. The
  // library's current material must be re-derived from the new slots too.
  static void installDistinctPairs() {
    installPairs(*OvGetDevice(), std::make_integer_sequence<int, OvDrawPairCount>{});
    OvResetMaterial(OvGetCurrentMaterial());
  }
  static OvDrawPair pair(int32_t index) { return OvGetDevice()->drawPair(size_t(index)); }
};

// A clump with the given vertices, and the polygon made of the given 1-based indices.
inline OvClump* clumpWith(std::initializer_list<OvVector> points) {
  OvClump* c = OvCreateClump(0, 0);
  for (const OvVector& p : points) OvAddClumpVertex(c, p.x, p.y, p.z);
  return c;
}

inline OvPolygon* addPolygon(OvClump* c, std::initializer_list<int32_t> indices) {
  const std::vector<int32_t> v(indices);
  return OvAddPolygonToClump(c, int32_t(v.size()), v.data());
}

inline std::vector<OvPolygon*> piecesOf(const OvPolygon* p) {
  std::vector<OvPolygon*> out;
  for (OvPolygon* q = p->nextPiece; q; q = q->nextPiece) out.push_back(q);
  return out;
}

}  // namespace orvane::testing
