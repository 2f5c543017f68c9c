// The material stack: its top is the current material that new polygons copy.
#include <algorithm>
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;
using orvane::geo;

namespace {

// Slot count of a freshly opened stack. The growth rule in OvPushMaterial starts from this value.
constexpr int32_t kInitialSlots = 32;


}  // namespace

int32_t OvOpenMaterialModule() {
  auto& g = geo();
  // The slots are zeroed because a null slot marks the end of the allocated materials. The loops
  // in close and trim stop at the first null, and OvPushMaterial tests for null to choose between
  // copying into a slot and duplicating a new material.
  auto** slots = static_cast<OvMaterial**>(orvane::allocate(kInitialSlots * sizeof(OvMaterial*)));
  if (!slots) {
    OvSetError(OvErrNoMemory);
    return 0;
  }
  std::memset(slots, 0, kInitialSlots * sizeof(OvMaterial*));
  // Slot 0 holds the base material. OvPopMaterial never goes below it, so a current material
  // exists whenever the module is open.
  slots[0] = OvCreateMaterial();
  if (!slots[0]) {
    orvane::release(slots);
    return 0;
  }
  g.materialStack = slots;
  g.materialCapacity = kInitialSlots;
  g.materialTop = 0;
  g.propagationLock = 0;
  return 1;
}

void OvCloseMaterialModule() {
  auto& g = geo();
  if (!g.materialStack) return;
  // Slots are filled contiguously from 0, because a push only ever fills the slot one above the
  // top. So every allocated material lies before the first null, including ones above the top that
  // were left there by pops.
  for (int32_t i = 0; i < g.materialCapacity && g.materialStack[i]; ++i) OvDestroyMaterial(g.materialStack[i]);
  orvane::release(g.materialStack);
  g.materialStack = nullptr;
  g.materialCapacity = 0;
  g.materialTop = 0;
}

OvMaterial* OvGetCurrentMaterial() {
  const auto& g = geo();
  // Returns null while the module is not open.
  return g.materialStack ? g.materialStack[g.materialTop] : nullptr;
}

int32_t OvGetMaterialStackDepth() { return geo().materialTop; }

OvMaterial* OvPushMaterial() {
  auto& g = geo();
  if (!g.materialStack) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  // A worked growth step: with capacity 32, the 32nd push gives top 32 and capacity max(32 + 16,
  // 33) = 48. The top + 1 term matters for tiny capacities, where capacity 1 would otherwise stay
  // at 1.
  const int32_t top = g.materialTop + 1;
  if (top >= g.materialCapacity) {
    const int32_t capacity = std::max(g.materialCapacity + g.materialCapacity / 2, top + 1);
    auto** slots = static_cast<OvMaterial**>(orvane::reallocate(g.materialStack, size_t(capacity) * sizeof(OvMaterial*)));
    if (!slots) {
      OvSetError(OvErrNoMemory);
      return nullptr;
    }
    // Only the newly added tail is zeroed. Existing slots keep their materials, and the null test
    // below relies on this.
    std::memset(slots + g.materialCapacity, 0, size_t(capacity - g.materialCapacity) * sizeof(OvMaterial*));
    g.materialStack = slots;
    g.materialCapacity = capacity;
  }
  const OvMaterial* below = g.materialStack[top - 1];
  // A slot left above the top by an earlier pop still holds a material. It is overwritten in place
  // instead of being reallocated.
  if (g.materialStack[top]) {
    OvCopyMaterial(below, g.materialStack[top]);
  } else {
    OvMaterial* copy = OvDuplicateMaterial(below);
    // On failure the top is not moved, so the current material stays the one below.
    if (!copy) return nullptr;
    g.materialStack[top] = copy;
  }
  g.materialTop = top;
  return g.materialStack[top];
}

OvMaterial* OvPopMaterial() {
  auto& g = geo();
  // Depth 0 is the base material. Popping there changes nothing and still returns the base.
  if (g.materialTop > 0) --g.materialTop;
  return OvGetCurrentMaterial();
}

int32_t OvTrimMaterialStack() {
  auto& g = geo();
  if (!g.materialStack) return 0;
  // The top slot is included, so the current material survives the trim.
  const int32_t keep = g.materialTop + 1;
  for (int32_t i = keep; i < g.materialCapacity && g.materialStack[i]; ++i) {
    OvDestroyMaterial(g.materialStack[i]);
    g.materialStack[i] = nullptr;
  }
  // If this call fails, the materials above the top have already been destroyed and their slots
  // nulled. The capacity field is left at its old value.
  auto** slots = static_cast<OvMaterial**>(orvane::reallocate(g.materialStack, size_t(keep) * sizeof(OvMaterial*)));
  if (!slots) {
    OvSetError(OvErrNoMemory);
    return 0;
  }
  g.materialStack = slots;
  g.materialCapacity = keep;
  return 1;
}
