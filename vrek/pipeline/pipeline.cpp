// The pipeline's inner routines not built yet, as packet consumers: each takes its packets off the list and
// draws nothing, so a list that carries 3D packets runs through to its end.
#include "vrek/pipeline/pipeline.h"

#include "vrek/engine_state.h"

namespace {

using namespace vrek;

// Length of the packet at the current position for an opcode family; 0 when it does not fit.
uint32_t packetLength(uint32_t fixed, uint32_t perCount) {
  uint32_t len = fixed + perCount * packetCount();
  return packetFits(len) ? len : 0;
}

// Consumes the current packet and every directly following one with the same opcode word and RC.
void consumeRun(uint32_t fixed, uint32_t perCount, bool following) {
  EngineState& e = engine();
  e.loadedRc = kNone;
  uint16_t opcode = rd16(e.currentPacket);
  for (;;) {
    uint32_t len = packetLength(fixed, perCount);
    if (!len) {
      badPacket();
      return;
    }
    advance(len);
    if (!following || !packetFits(kPacketHeader)) return;
    if (rd16(e.currentPacket) != opcode || rd32(e.currentPacket + 4) != e.currentRc) return;
  }
}

}  // namespace

void cvnDrawPolyline3D() { consumeRun(kPacketHeader, 4, false); }
