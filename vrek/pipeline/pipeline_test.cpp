// Tests of the pipeline routines as packet consumers: lengths, runs of like packets, bounds.
#include "vrek/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include "vrek/testing/recording_card.h"

namespace vrek {
namespace pipeline_test {

struct Pipeline : test::EngineFixture {
  uint32_t rc = cvnAllocRC(), other = cvnAllocRC();
  uint32_t list = buffer(128);

  // Writes a packet header at list + at and returns the offset behind a packet of len bytes.
  uint32_t put(uint32_t at, uint16_t opcode, uint16_t count, uint32_t r, uint32_t len) {
    wr16(list + at, opcode);
    wr16(list + at + 2, count);
    wr32(list + at + 4, r);
    return at + len;
  }
  // Calls a routine on the packet at the list's start and returns how far it moved the packet pointer.
  uint32_t consumed(void (*routine)()) {
    EngineState& e = engine();
    setRun();
    e.currentPacket = list;
    e.currentRc = rc;
    e.errorSlot = kNone;
    routine();
    return e.currentPacket - list;
  }
  void setRun() {
    auto b = m.heap().block_of(list);
    engine().runBase = b->addr;
    engine().runLimit = b->addr + b->size;
  }
};

TEST_F(Pipeline, RoutinesConsumeTheirPacketsAndRunsOfLikePackets) {
  struct Case {
    const char* name;
    void (*routine)();
    uint16_t opcode, count;
    uint32_t len;
    bool following;
  } cases[] = {
      {"spans", cvnDrawSpans, kOpSpans, 0, 52, true},
      {"triangle reference list", cvnDrawTriangleRefList, kOpTriangleRefList, 6, 16 + 24, false},
      {"3D polyline", cvnDrawPolyline3D, kOpPolyline3D, 6, 8 + 24, true},
      {"quad mesh", cvnQuadMeshGouraud, kOpQuadMesh, 5, 8 + 20, true},
      {"triangle mesh", cvnTriMeshHiddenLineFlat, kOpTriangleMesh, 3, 8 + 12, true},
      {"float triangle", cvnDrawTriangleFFlat, kOpTriangleF, 0, 80, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t at = put(0, c.opcode, c.count, rc, c.len);
    at = put(at, c.opcode, c.count, rc, c.len);
    at = put(at, c.opcode, c.count, other, c.len);  // another RC ends the run
    cvnMakeEnd(list + at);
    engine().loadedRc = rc;
    EXPECT_EQ(consumed(c.routine), c.following ? 2 * c.len : c.len);
    EXPECT_EQ(engine().errorSlot, kNone);
  }
}

TEST_F(Pipeline, PacketRunningPastTheListIsRecordedNotRead) {
  put(0, kOpQuadMesh, 1000, rc, 0);
  consumed(cvnQuadMeshFlat);
  EXPECT_EQ(engine().errorSlot, list);
  EXPECT_EQ(engine().currentPacket, lib().statics.endPacket);
}

}  // namespace pipeline_test
}  // namespace vrek
