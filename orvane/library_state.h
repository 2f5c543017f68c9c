// The scene library's global state in one record, and the heap the library's records come from.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "orvane/orvane.h"

namespace orvane {

struct LibraryState {
  // Error state: the pending code (clamped) and the raw code of the last store.
  int32_t pendingError = 0;
  int32_t rawError = 0;

  // Open and close. The record starts with every slot empty and is never cleared between opens.
  OvDevice device{};
  bool deviceOpen = false;  // the last device open succeeded and its close has not run
  int32_t modulesOpen = 0;  // how many of the library's modules opened, in their fixed order
  float gamma = std::bit_cast<float>(OvDefaultGammaBits);
  int32_t traceMode = OvTraceOff;

  // Shape search path: entries separated by ';', at most OvShapePathLimit characters.
  std::array<char, OvShapePathLimit + 1> shapePath{};

  // Square-root tables: one block of 2048 low then 2048 high entries, and the 16.16 table.
  uint32_t* sqrtTables = nullptr;
  uint32_t* fixedSqrtTable = nullptr;

  // The two matrix stacks while the library is open.
  OvMatrixStack* transformStack = nullptr;
  OvMatrixStack* scratchStack = nullptr;

  // Polygons handed to the library's own stub (a slot the device left to it) and to the
  // NullDevice's empty draw routine: what a test of the renderer counts.
  uint64_t stubDraws = 0;
  uint64_t nullDraws = 0;

  // Material stack, bulk loading, split work and the clumps' links to their scenes.
  GeometryState geometry;
};

// The one library instance of the calling thread (each thread runs its own machine).
LibraryState& state();
// Forget everything: a test that starts on a fresh machine begins from the program-start state.
void resetState();

// Blocks whose allocation failure the library reports as OvErrNoMemory come from the program's heap,
// so the virtual PC's heap limits and fault injection apply to them.
void* allocate(size_t bytes);
void* reallocate(void* block, size_t bytes);
void release(void* block);

// A float's bit pattern and back.
inline uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
inline float floatOf(uint32_t b) { return std::bit_cast<float>(b); }

}  // namespace orvane
