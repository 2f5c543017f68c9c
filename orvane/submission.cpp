// Polygon submission: a clump's polygons in list order, in list order with the depth buffer, or in
// its presorted runs, each through the device's facing test and the clump's operation chain; and the
// polygon tests of picking, which walk the polygons as they would be drawn.
#include <algorithm>
#include <array>
#include <climits>

#include "orvane/library_state.h"

using orvane::state;

namespace {

OvPolygon* const* drawableOf(const OvClump* clump, int32_t& count) {
  count = clump->drawable ? clump->drawable->count : 0;
  return count ? reinterpret_cast<OvPolygon* const*>(clump->drawable->items()) : nullptr;
}

// Calls `draw` once per run with the run's routine set up, then the run's polygons one by one.
template <class SetUp, class Submit>
void forEachRun(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                int32_t firstRunState, SetUp setUp, Submit submit) {
  if (!pair || !polygons || !runs) return;
  bool depth = firstRunState == 1;
  for (; *runs > 0; ++runs) {
    setUp(depth ? pair->depth : pair->list);
    for (int32_t i = 0; i < *runs; ++i) submit(polygons[i]);
    polygons += *runs;
    depth = !depth;
  }
}

// Whether the order holds a run drawn with the depth buffer.
bool hasDepthRun(const OvPolygonOrder& order) {
  if (!order.runs || order.runs[0] == 0) return false;
  return order.firstRunState == 1 || order.runs[1] != 0;
}

}  // namespace

// ---- Submission -----------------------------------------------------------------------------------------

void OvCallListRoutine(OvPolygon* polygon) { polygon->material.renderer.list(polygon); }

void OvCallDepthRoutine(OvPolygon* polygon) { polygon->material.renderer.depth(polygon); }

void OvDrawPolygonList(OvDrawFn draw, OvPolygon* const* polygons, int32_t count) {
  if (!draw || !polygons) return;
  if (draw == OvClipPolygonNear) {
    for (int32_t i = 0; i < count; ++i) draw(polygons[i]);
    return;
  }
  const auto facing = state().device.frontFacing;
  for (int32_t i = 0; i < count; ++i)
    if (facing(polygons[i]->vertices())) draw(polygons[i]);
}

void OvDrawClumpPolygons(OvDrawFn draw, OvClump* clump, const OvScreenRect* rect) {
  if (!draw || !clump) return;
  int32_t count;
  OvPolygon* const* polygons = drawableOf(clump, count);
  if (count == 0) return;
  const int32_t mode = OvInDepthGroup() ? 2 : OvClumpOrderingMode(clump->hints);
  const OvPolygonOrder& order = clump->order;
  // Without an order (it is being bulk-built, or its build failed) the polygons go in list order.
  if (mode != 1 || !order.polygons || !order.runs) {
    OvDrawPolygonList(draw, polygons, count);
    return;
  }
  if (hasDepthRun(order) && rect) state().device.clearDepthRect(rect);
  OvSubmitOrderedPolygons(draw, clump, order.polygons, order.runs, order.firstRunState);
}

void OvSubmitRunsNearClip(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                          int32_t firstRunState) {
  const OvDrawFn saved = OvGetPolygonRenderer();
  forEachRun(pair, polygons, runs, firstRunState, OvSetPolygonRenderer, OvClipPolygonNear);
  OvSetPolygonRenderer(saved);
}

void OvSubmitRunsNearClipped(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                             int32_t firstRunState) {
  const OvDrawFn saved = OvGetClipTarget();
  forEachRun(
      pair, polygons, runs, firstRunState, [](OvDrawFn fn) { OvSetClipTarget(fn, 0, 0, 0); },
      OvClipPolygonNear);
  OvSetClipTarget(saved, 0, 0, 0);
}

void OvSubmitRunsClipped(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                         int32_t firstRunState) {
  const OvDrawFn saved = OvGetClipTarget();
  const auto facing = state().device.frontFacing;
  forEachRun(
      pair, polygons, runs, firstRunState, [](OvDrawFn fn) { OvSetClipTarget(fn, 0, 0, 0); },
      [facing](OvPolygon* p) {
        if (facing(p->vertices())) OvClipPolygon2D(p);
      });
  OvSetClipTarget(saved, 0, 0, 0);
}

void OvSubmitRunsDirect(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                        int32_t firstRunState) {
  const auto facing = state().device.frontFacing;
  OvDrawFn draw = nullptr;
  forEachRun(
      pair, polygons, runs, firstRunState, [&draw](OvDrawFn fn) { draw = fn; },
      [facing, &draw](OvPolygon* p) {
        if (facing(p->vertices())) draw(p);
      });
}

// ---- Picking ----------------------------------------------------------------------------------------------

void OvResetPickDepth() {
  auto& s = state().submission;
  s.recordedDepth = 0;
  s.bestDepth = 0;
}

void OvRecordPickDepth(OvPolygon* polygon) {
  if (polygon->vertexCount > 0) state().submission.recordedDepth = polygon->vertices()[0]->depth;
}

void OvPickTestPolygon(OvPolygon* polygon) {
  auto& s = state().submission;
  s.picked = nullptr;
  const int32_t n = polygon->vertexCount;
  if (n == 0) return;
  OvVertex* const* v = polygon->vertices();
  constexpr int32_t kWhole = ~0xFFFF;  // a 16.16 value without its fraction

  // Half-open box of the whole pixels the vertices reach: the right and bottom edges miss.
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (int32_t i = 0; i < n; ++i) {
    minX = std::min(minX, v[i]->screenX & kWhole);
    maxX = std::max(maxX, v[i]->screenX & kWhole);
    minY = std::min(minY, v[i]->screenY & kWhole);
    maxY = std::max(maxY, v[i]->screenY & kWhole);
  }
  if (!(minX <= s.pickX && s.pickX < maxX && minY <= s.pickY && s.pickY < maxY)) return;

  // The point lies on the inner side of every edge, walked from the first vertex backwards.
  auto offset = [&s](const OvVertex* p) {
    return std::array<int64_t, 2>{int64_t(int32_t(uint32_t(p->screenX & kWhole) - uint32_t(s.pickX)) >> 16),
                                  int64_t(int32_t(uint32_t(p->screenY & kWhole) - uint32_t(s.pickY)) >> 16)};
  };
  std::array<int64_t, 2> p = offset(v[0]);
  for (int32_t i = n - 1; i >= 0; --i) {
    const std::array<int64_t, 2> c = offset(v[i]);
    if (p[0] * c[1] < c[0] * p[1]) return;
    p = c;
  }

  if (s.clipForDepth) {
    // Only the pick pixel survives a clip to the window from 0 to 1 around the point.
    for (int32_t i = 0; i < n; ++i) {
      v[i]->screenX = int32_t(uint32_t(v[i]->screenX) - uint32_t(s.pickX));
      v[i]->screenY = int32_t(uint32_t(v[i]->screenY) - uint32_t(s.pickY));
    }
    OvClipPolygon2D(polygon);
    for (int32_t i = 0; i < n; ++i) {
      v[i]->screenX = int32_t(uint32_t(v[i]->screenX) + uint32_t(s.pickX));
      v[i]->screenY = int32_t(uint32_t(v[i]->screenY) + uint32_t(s.pickY));
    }
  }
  s.picked = polygon->groupHead;
}

OvPolygon* OvPickClumpPolygons(int32_t screenFlags, OvClump* clump, OvCamera*, int32_t x, int32_t y) {
  if (!clump) return nullptr;
  auto& s = state().submission;
  s.pickX = int32_t(uint32_t(x) + 0x8000u);
  s.pickY = int32_t(uint32_t(y) + 0x8000u);
  int32_t count;
  OvPolygon* const* polygons = drawableOf(clump, count);
  if (count == 0) return nullptr;

  const bool group = OvInDepthGroup() != 0;
  const bool nearest = group || (clump->hints & OvHintHs);
  const bool throughNear = screenFlags != OvScreenInvisible && (screenFlags & OvScreenCrossesNear);
  const OvDrawFn savedRenderer = OvGetPolygonRenderer();
  if (throughNear) OvSetPolygonRenderer(OvPickTestPolygon);
  const OvDrawFn test = throughNear ? OvClipPolygonNear : OvPickTestPolygon;

  OvPolygon* result = nullptr;
  if (!nearest) {
    // The last polygon drawn is the one in front.
    s.clipForDepth = false;
    for (int32_t i = count - 1; i >= 0 && !result; --i) {
      s.picked = nullptr;
      test(polygons[i]);
      result = s.picked;
    }
  } else {
    if (!group) s.bestDepth = 0;
    OvSetClipTarget(OvRecordPickDepth, OvClipAllEdges, 1, 1);
    s.clipForDepth = true;
    for (int32_t i = 0; i < count; ++i) {
      s.picked = nullptr;
      test(polygons[i]);
      if (s.picked && s.recordedDepth >= s.bestDepth) {
        result = s.picked;
        s.bestDepth = s.recordedDepth;
      }
    }
    s.clipForDepth = false;
  }
  if (throughNear) OvSetPolygonRenderer(savedRenderer);
  return result;
}
