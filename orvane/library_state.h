// The scene library's global state in one record, and the heap the library's records come from.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "orvane/orvane.h"
#include "orvane/scene_state.h"
#include "orvane/view_state.h"

namespace pc {
class Machine;
}

namespace orvane {

// The float square-root tables: 2048 low then 2048 high entries, then the binding stamp.
inline constexpr size_t kSqrtTableWords = 4096;
inline constexpr size_t kSqrtBlockWords = kSqrtTableWords + 2;

struct LibraryState {
  // The program (machine) this state belongs to, and the stamp written behind the square-root
  // tables that tells this program's tables from another's at the same addresses.
  pc::Machine* machine = nullptr;
  uint64_t machineSerial = 0;  // what tells the machine from a later one at the same address
  uint64_t stamp = 0;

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
  // The full path of the file the last successful search of a relative name found.
  std::array<char, OvFoundPathSize> foundPath{};

  // Square-root tables: one block holding SqrtTableLow (2048 entries) then SqrtTableHigh, and the
  // 16.16 FixedSqrtTable.
  uint32_t* sqrtTables = nullptr;
  uint32_t sqrtTablesLinear = 0;
  uint32_t* FixedSqrtTable = nullptr;

  // The two matrix stacks while the library is open.
  OvMatrixStack* transformStack = nullptr;
  OvMatrixStack* scratchStack = nullptr;

  // Cameras and the clump geometry services.
  ViewState view;

  // Polygons handed to the library's own stub (a slot the device left to it) and to the
  // NullDevice's empty draw routine: what a test of the renderer counts.
  uint64_t stubDraws = 0;
  uint64_t nullDraws = 0;

  // Material stack, bulk loading, split work and the clumps' links to their scenes.
  GeometryState geometry;

  // Texture dictionaries, the search mode and the texture read settings.
  TextureState textures;

  // The base layer's device palette, the conversion tables and the image resampler.
  ImageState image;

  // Lights, the lighting kernels' current lights, and the scene-tree traversal.
  SceneState scenes;

  // The model-script contexts and the joint stack.
  ModelState model;

  // The screen-edge clipper, the polygon pick and the MetaDevice's callbacks and triangle block.
  SubmissionState submission;
  MetaDeviceState meta;
};

// The library instance of the program the calling thread runs. A thread that moves on to another
// machine starts that program's library from the program-start state.
LibraryState& state();
inline GeometryState& geo() { return state().geometry; }
inline ViewState& view() { return state().view; }
inline ModelState& model() { return state().model; }

// Records OvErrNullArgument when any of the arguments is null; true when one was.
template <class... T>
bool nullArgument(const T*... p) {
  if ((... && (p != nullptr))) return false;
  OvSetError(OvErrNullArgument);
  return true;
}
// Forget everything: the program-start state.
void resetState();
// At open and close: when the square-root tables are not this program's (a machine made at the
// address of a finished one), forget the state instead of releasing another program's memory.
void checkBinding();
// Writes a fresh stamp behind newly built square-root tables.
void stampTables(uint32_t* tables);

// Blocks whose allocation failure the library reports as OvErrNoMemory come from the program's heap,
// so the virtual PC's heap limits and fault injection apply to them.
void* allocate(size_t bytes);
// A short-lived block: no heap table work when released before the next allocation or release,
// the same placement either way (see dos::malloc_scratch).
void* allocateScratch(size_t bytes);
void* reallocate(void* block, size_t bytes);
void release(void* block);

// The for-all calls' protocol over items collected beforehand (so that the callback may move, add or
// destroy members): `call` on each in order until one leaves an error pending, which stays and gives
// false; when all pass, the error recorded before the first call is recorded again.
template <class T, class Call>
bool callEach(T* const* items, int32_t count, Call&& call) {
  const int32_t saved = OvGetError();
  for (int32_t i = 0; i < count; ++i) {
    call(items[i]);
    if (OvPeekError() != 0) return false;
  }
  if (saved != 0) OvRestoreError(saved);
  return true;
}

// The same over at most `count` items that `collect` writes into a block of the program's heap,
// returning how many it wrote; false with OvErrNoMemory when there is no block.
template <class T, class Collect, class Call>
bool collectAndCallEach(int32_t count, Collect&& collect, Call&& call) {
  auto** items = static_cast<T**>(allocate(size_t(count) * sizeof(T*)));
  if (!items) {
    OvSetError(OvErrNoMemory);
    return false;
  }
  const bool passed = callEach(items, collect(items), call);
  release(items);
  return passed;
}

// A float's bit pattern and back.
inline uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
inline float floatOf(uint32_t b) { return std::bit_cast<float>(b); }

}  // namespace orvane
