// Handing a clump's polygons to the device: the order of submission, the facing test, the screen-edge
// clipper in 16.16 screen coordinates, the presorted runs through each pipeline shape, and the
// polygon tests of picking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "orvane/orvane.h"

// Outcode bits of the screen-edge clipper, also the edges a clip mask selects.
inline constexpr int32_t OvClipLeft = 1;    // x < 0
inline constexpr int32_t OvClipRight = 2;   // x > right limit
inline constexpr int32_t OvClipTop = 4;     // y < 0
inline constexpr int32_t OvClipBottom = 8;  // y > bottom limit
inline constexpr int32_t OvClipAllEdges = 15;
// Flags of a vertex the clipper made on an edge.
inline constexpr uint8_t OvVertexOnClipEdge = 0x40;

// ---- Submission -----------------------------------------------------------------------------------------

// A clump's drawable polygons in its ordering mode (depth-buffered list order while a depth group is
// drawn): list order through OvDrawPolygonList, or the presorted runs, whose depth-buffered runs
// first clear the depth under `rect`. `draw` is the head of the clump's operation chain: the draw
// routine itself, OvClipPolygon2D in front of it, or the near-plane stage in front of either.
void OvDrawClumpPolygons(OvDrawFn draw, OvClump* clump, const OvScreenRect* rect);
// Each polygon in order: straight into the near-plane stage (which tests facing after its cut), else
// through the device's facing test into `draw`.
void OvDrawPolygonList(OvDrawFn draw, OvPolygon* const* polygons, int32_t count);
// Draw operations that call the polygon's own list-order or depth-buffered routine.
void OvCallListRoutine(OvPolygon* polygon);
void OvCallDepthRoutine(OvPolygon* polygon);

// The presorted runs, alternating between pair->list and pair->depth (the first run depth-buffered
// when firstRunState is 1), each through one pipeline shape with the run's routine as its last step:
// the near-plane stage alone, the near-plane stage then the screen-edge clipper, the clipper alone,
// or the routine after the facing test. The stage outputs are put back as they were afterwards.
void OvSubmitRunsNearClip(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                          int32_t firstRunState);
void OvSubmitRunsNearClipped(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                             int32_t firstRunState);
void OvSubmitRunsClipped(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                         int32_t firstRunState);
void OvSubmitRunsDirect(const OvDrawPair* pair, OvPolygon* const* polygons, const int32_t* runs,
                        int32_t firstRunState);

// ---- Screen-edge clipper ----------------------------------------------------------------------------------

// The operation clipped polygons go to. The mask (outcode bits) and the right and bottom limits
// (width and height in pixels) change only for arguments that are not 0.
void OvSetClipTarget(OvDrawFn operation, int32_t mask, int32_t width, int32_t height);
OvDrawFn OvGetClipTarget();
// Clips against the masked edges the polygon crosses and hands the result to the clip target: the
// polygon itself when no edge needs clipping, else a copy in the clipper's own buffers, valid until
// the next clipped polygon (one or two vertices are passed on too). A polygon wholly beyond one edge,
// or clipped to nothing, draws nothing.
void OvClipPolygon2D(OvPolygon* polygon);

// ---- Picking ----------------------------------------------------------------------------------------------

// The drawable polygon of the clump under the 16.16 point (x, y), as the clump is drawn: the last one
// in list order, or, for hs clumps and inside a depth group, the nearest by the depth at the point.
// Returns the hit polygon's group head, or null.
OvPolygon* OvPickClumpPolygons(int32_t screenFlags, OvClump* clump, OvCamera* camera, int32_t x, int32_t y);
// The pick's draw operations: the point-in-polygon test, and the depth record of the clipped pixel.
void OvPickTestPolygon(OvPolygon* polygon);
void OvRecordPickDepth(OvPolygon* polygon);
// Forgets the nearest depth found so far (a new depth range starts a new comparison).
void OvResetPickDepth();

namespace orvane {

// The library-wide state of the clipper and of the polygon pick.
struct SubmissionState {
  // A drawing record: the polygon header and room for the pointers (the count is a byte).
  static constexpr int32_t kClipCapacity = OvMaxPolygonVertices;
  struct ClipRecord {
    OvPolygon header;
    std::array<OvVertex*, kClipCapacity> vertices;
  };
  static_assert(offsetof(ClipRecord, vertices) == sizeof(OvPolygon), "pointers follow the header");

  OvDrawFn clipTarget = nullptr;
  int32_t clipMask = 0;
  int32_t rightLimit = 0;   // 16.16
  int32_t bottomLimit = 0;  // 16.16
  std::array<ClipRecord, 2> clipBuffers{};
  std::array<OvVertex, kClipCapacity> clipPool{};  // vertices made on the edges, reused per polygon

  int32_t pickX = 0, pickY = 0;  // 16.16, at the pixel centre
  bool clipForDepth = false;
  int32_t recordedDepth = 0;
  int32_t bestDepth = 0;
  OvPolygon* picked = nullptr;
};

}  // namespace orvane
