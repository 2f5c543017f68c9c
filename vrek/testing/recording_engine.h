// Test support for the pipeline's routines: the engine on a recording register window with a packet run
// set up as a packet handler leaves it, and the accesses a CPU copy into the window makes.
#pragma once

#include <gtest/gtest.h>

#include "vrek/testing/recording_card.h"

namespace vrek::test {

// The window-mode byte as the rest of the library leaves it when a routine of the pipeline runs.
inline constexpr uint8_t kRunWindowMode = 0x10;

// What the card must see for a CPU copy of `words` into the window: the window opened, a free-slot read
// before every 32 words, the window closed again.
inline void cpuCopy(std::vector<Access>& log, const std::vector<uint32_t>& words) {
  log.push_back({'r', 0x1E54, kRunWindowMode, 1});
  log.push_back({'w', 0x1E54, 0, 1});
  log.push_back({'w', 0x1E54, kRunWindowMode | 1, 1});
  for (size_t i = 0; i < words.size(); ++i) {
    if (i % 32 == 0) log.push_back({'r', 0x1E10, 64, 1});
    log.push_back({'w', uint32_t(4 * i), words[i], 4});
  }
  log.push_back({'r', 0x1E54, kRunWindowMode | 1, 1});
  log.push_back({'w', 0x1E54, kRunWindowMode, 1});
}

inline constexpr std::array<float, 16> kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Clip x and y from -1 to 1 onto pixels 10 .. 50 and 0 .. 40, depth from -1 to 1 onto 1000 .. 3000.
inline constexpr std::array<float, 16> kSmallViewport = {20, 0, 0, 0, 0, 20, 0, 0, 0, 0, 1000, 0, 30, 20, 2000, 1};

// The engine fixture with what the pipeline's routines need: a packet run set up as its handler leaves it.
struct RecordingEngine : EngineFixture {
  // Sets the engine up as a packet handler leaves it for a routine of the pipeline: the packet list at
  // `list` ended at `end` (an end packet is written there), the current packet at its start, `rc` loaded.
  // Gives `rc` identity model, model-view and normal matrices and `viewport` from clip space to the screen.
  void identityView(uint32_t rc, const std::array<float, 16>& viewport = kSmallViewport) {
    RenderContext& c = ctx(rc);
    c.modelMatrix = c.modelViewMatrix = c.normalMatrix = kIdentityMatrix;
    c.projMatrix = viewport;
  }
  void beginRun(uint32_t list, uint32_t end, uint32_t rc) {
    cvnMakeEnd(end);
    EngineState& e = engine();
    auto b = m.heap().block_of(list);
    e.runBase = b->addr;
    e.runLimit = b->addr + b->size;
    e.currentPacket = list;
    e.currentRc = rc;
    if (e.loadedRc != rc) cvnLoadEngineState();
    e.errorSlot = kNone;
  }
  std::vector<uint32_t> writesTo(uint32_t off) const {
    std::vector<uint32_t> v;
    for (const Access& a : card.writes())
      if (a.where == off) v.push_back(a.value);
    return v;
  }
};

}  // namespace vrek::test
