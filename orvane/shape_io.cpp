// Clumps of the two shape formats: the builders that make a clump from a vertex array and the polygon
// records that follow it, and the writers of both formats.
#include <array>
#include <cstdio>
#include <cstring>

#include "orvane/clump_ops.h"
#include "orvane/library_state.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

using orvane::geo;
using orvane::nullArgument;

namespace {

constexpr uint32_t kBinaryMagic = 0x4B4D5754;  // "KMWT"
constexpr uint32_t kVersionWord = 0x564E3031;  // "VN01": version 1

// A clump the builder made: destroyed unless released to the caller.
struct ClumpGuard {
  OvClump* c;
  ~ClumpGuard() {
    pc::StopHold hold;
    if (c) OvDestroyClump(c);
  }
  OvClump* release() {
    OvClump* r = c;
    c = nullptr;
    return r;
  }
};

// The clump's logical polygons, each once, in drawable order.
template <class Write>
bool forEachLogical(OvClump* clump, Write write) {
  struct Walk {
    Write* write;
    bool ok;
  } walk{&write, true};
  const OvClump* walked = OvForAllPolygonsInClumpPointer(
      clump,
      [](OvPolygon* p, void* data) -> OvPolygon* {
        auto& w = *static_cast<Walk*>(data);
        if (w.ok && !(*w.write)(p)) w.ok = false;
        return p;
      },
      &walk);
  return walked && walk.ok;
}

}  // namespace

// ---- Builders -----------------------------------------------------------------------------------------

OvClump* OvBuildTextShapeClump(std::FILE* stream, OvVertexArray* array, int32_t polygonCount) {
  if (nullArgument(stream) || nullArgument(array)) return nullptr;
  auto& g = geo();
  // The flag may belong to a model script that includes this shape: it is put back afterwards.
  const int32_t savedBulk = g.bulkLoad;
  ClumpGuard clump{orvane::clumpOwning(array, polygonCount)};
  if (!clump.c) return nullptr;
  g.bulkLoad = 1;
  ++clump.c->bulkEditDepth;
  for (int32_t i = 0; i < polygonCount; ++i) {
    OvPolygon* p = OvReadTextPolygon(stream, clump.c->vertices);
    if (!p || !OvInsertPolygon(clump.c, p)) {
      if (p) OvDestroyPolygon(p);
      g.bulkLoad = savedBulk;
      return nullptr;
    }
  }
  --clump.c->bulkEditDepth;
  const bool ordered = OvRebuildClumpPolygonOrder(clump.c) != 0;
  g.bulkLoad = 0;
  const bool finished = ordered && OvFinishClumpGeometry(clump.c);
  g.bulkLoad = savedBulk;
  return finished ? clump.release() : nullptr;
}

OvClump* OvBuildBinaryShapeClump(std::FILE* stream, OvVertexArray* array, int32_t polygonCount,
                                 int32_t version) {
  if (nullArgument(stream) || nullArgument(array)) return nullptr;
  ClumpGuard clump{orvane::clumpOwning(array, polygonCount)};
  if (!clump.c) return nullptr;
  if (version < -1 || version > 1) {
    OvSetError(OvErrBadShapeVersion);
    return nullptr;
  }
  for (int32_t i = 0; i < polygonCount; ++i) {
    OvPolygon* p = OvReadBinaryPolygon(stream, clump.c->vertices);
    if (!p) return nullptr;
    if (!OvInsertPolygon(clump.c, p)) {
      OvDestroyPolygon(p);
      return nullptr;
    }
  }
  if (!OvReadStoredPolygonOrder(clump.c, stream, version)) return nullptr;
  return clump.release();
}

// Stored order data is never written, so there is nothing to read; the answer is success, since the binary
// builder takes 0 as a failed read.
int32_t OvReadStoredPolygonOrder(OvClump*, std::FILE*, int32_t) { return 1; }

// ---- Writers ------------------------------------------------------------------------------------------

int32_t OvWriteTextShape(OvClump* clump, std::FILE* stream) {
  if (nullArgument(clump) || nullArgument(stream)) return 0;
  if (!clump->vertices) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  if (dos::fprintf(stream, "%d %d\n\n", OvGetClumpNumVertices(clump), clump->polygonCount) < 0 ||
      dos::ferror(stream)) {
    OvSetError(OvErrWriteFailed);
    return 0;
  }
  if (!OvWriteTextVertices(stream, clump->vertices)) return 0;
  if (!forEachLogical(clump, [stream](OvPolygon* p) { return OvWriteTextPolygon(stream, p, nullptr) != 0; }))
    return 0;
  return 1;
}

int32_t OvWriteBinaryShape(OvClump* clump, std::FILE* stream) {
  if (nullArgument(clump) || nullArgument(stream)) return 0;
  if (!clump->vertices) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  uint32_t header[4] = {kBinaryMagic, uint32_t(clump->vertices->length), uint32_t(clump->polygonCount),
                        kVersionWord};
  if (OvWriteSwapped(stream, header, sizeof header, 4) != int32_t(sizeof header) || dos::ferror(stream)) {
    OvSetError(OvErrWriteFailed);
    return 0;
  }
  if (!OvWriteBinaryVertices(stream, clump->vertices)) return 0;
  if (!forEachLogical(clump,
                      [stream](OvPolygon* p) { return OvWriteBinaryPolygon(stream, p, nullptr) != 0; }))
    return 0;
  return OvClumpOrderHook(clump);
}
