// Growable matrix stacks, and the library's transform and scratch stacks.
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

// Both library stacks start with 16 slots; a push past them grows the array by half (16, 24, 36,
// ...).
constexpr int32_t kLibraryStackCapacity = 16;

// Frees the kept matrices from `from` up to the first empty slot and clears their slots.
void freeKept(OvMatrixStack* s, int32_t from) {
  // Slots fill upward from 0 without gaps, so the first null slot marks the end of every matrix
  // the stack owns, whether it is in use or kept above the top.
  for (int32_t i = from; i < s->capacity && s->items[i]; ++i) {
    orvane::release(s->items[i]);
    s->items[i] = nullptr;
  }
}

}  // namespace

OvMatrixStack* OvCreateMatrixStack(int32_t capacity) {
  // A capacity below 1 would leave no slot for the bottom matrix, which every stack keeps at index
  // 0.
  if (capacity < 1) capacity = 1;
  auto* s = static_cast<OvMatrixStack*>(orvane::allocate(sizeof(OvMatrixStack)));
  auto* items = static_cast<OvMatrix**>(orvane::allocate(size_t(capacity) * sizeof(OvMatrix*)));
  // The bottom matrix is made only once both blocks exist; on any failure all three are let go and
  // null is returned, and the out-of-memory error is set here only for the two blocks.
  OvMatrix* bottom = (s && items) ? OvCreateMatrix() : nullptr;
  if (!bottom) {
    if (!s || !items) OvSetError(OvErrNoMemory);
    orvane::release(items);
    orvane::release(s);
    return nullptr;
  }
  // Clearing every slot lets freeKept and OvPushMatrixStack tell an empty slot from a kept matrix.
  std::memset(items, 0, size_t(capacity) * sizeof(OvMatrix*));
  // Top starts at 0 on the bottom matrix, so a stack's depth is never below 1.
  items[0] = bottom;
  *s = {items, capacity, 0};
  return s;
}

void OvDestroyMatrixStack(OvMatrixStack* stack) {
  if (!stack) return;
  freeKept(stack, 0);
  orvane::release(stack->items);
  orvane::release(stack);
}

OvMatrix* OvPushMatrixStack(OvMatrixStack* s) {
  const int32_t top = s->top + 1;
  if (top >= s->capacity) {
    // Growth is by half: 16 becomes 24, then 36. For capacity 1, 1 + 0 would make no room, so the
    // check below raises it to top + 1 = 2.
    int32_t grown = s->capacity + s->capacity / 2;
    if (grown <= top) grown = top + 1;
    auto* items = static_cast<OvMatrix**>(orvane::reallocate(s->items, size_t(grown) * sizeof(OvMatrix*)));
    // A failed reallocation leaves items, capacity and top untouched.
    if (!items) {
      OvSetError(OvErrNoMemory);
      return nullptr;
    }
    for (int32_t i = s->capacity; i < grown; ++i) items[i] = nullptr;
    s->items = items;
    s->capacity = grown;
  }
  // The new top starts as a copy of the old one; a matrix an earlier pop left in the slot is
  // overwritten rather than a new one allocated.
  OvMatrix* previous = s->items[top - 1];
  if (OvMatrix* kept = s->items[top]) {
    OvMatrixCopy(previous, kept);
  } else {
    OvMatrix* fresh = OvDuplicateMatrix(previous);
    if (!fresh) return nullptr;
    s->items[top] = fresh;
  }
  s->top = top;
  return s->items[top];
}

OvMatrix* OvPopMatrixStack(OvMatrixStack* s) {
  if (s->top > 0) --s->top;  // the matrix stays in its slot for the next push
  // At the bottom the pop changes nothing and returns the bottom matrix.
  return s->items[s->top];
}

OvMatrix* OvGetMatrixStackTop(OvMatrixStack* s) { return s->items[s->top]; }

int32_t OvGetMatrixStackIndex(const OvMatrixStack* s) { return s->top; }

int32_t OvGetMatrixStackDepth(const OvMatrixStack* s) { return s->top + 1; }

int32_t OvTrimMatrixStack(OvMatrixStack* s) {
  // Kept matrices above the top are freed first, so shrinking the array to the depth drops no
  // owned pointer.
  freeKept(s, s->top + 1);
  const int32_t depth = s->top + 1;
  // If the shrink fails the larger array and capacity stay; the answer is 0 either way.
  if (auto* items = static_cast<OvMatrix**>(orvane::reallocate(s->items, size_t(depth) * sizeof(OvMatrix*)))) {
    s->items = items;
    s->capacity = depth;
  }
  return 0;
}

// ---- The library's two stacks -----------------------------------------------------------------------------

int32_t OvOpenMatrixStacks() {
  auto& st = state();
  OvCloseMatrixStacks();  // an open without a close in between starts from fresh stacks
  st.transformStack = OvCreateMatrixStack(kLibraryStackCapacity);
  st.scratchStack = OvCreateMatrixStack(kLibraryStackCapacity);
  // 1 only when both stacks were made; a stack that was made stays set until OvCloseMatrixStacks.
  return st.transformStack && st.scratchStack ? 1 : 0;
}

void OvCloseMatrixStacks() {
  auto& st = state();
  OvDestroyMatrixStack(st.transformStack);
  OvDestroyMatrixStack(st.scratchStack);
  st.transformStack = nullptr;
  st.scratchStack = nullptr;
}

// While the library is closed there are no stacks: these answer null (or -1 for the index).
OvMatrix* OvPushTransformMatrix() {
  auto* s = state().transformStack;
  return s ? OvPushMatrixStack(s) : nullptr;
}
OvMatrix* OvGetTransformMatrix() {
  auto* s = state().transformStack;
  return s ? OvGetMatrixStackTop(s) : nullptr;
}
OvMatrix* OvPopTransformMatrix() {
  auto* s = state().transformStack;
  return s ? OvPopMatrixStack(s) : nullptr;
}
int32_t OvGetTransformStackIndex() {
  auto* s = state().transformStack;
  return s ? OvGetMatrixStackIndex(s) : -1;
}
OvMatrix* OvPushScratchMatrix() {
  auto* s = state().scratchStack;
  return s ? OvPushMatrixStack(s) : nullptr;
}
OvMatrix* OvGetScratchMatrix() {
  auto* s = state().scratchStack;
  return s ? OvGetMatrixStackTop(s) : nullptr;
}
OvMatrix* OvPopScratchMatrix() {
  auto* s = state().scratchStack;
  return s ? OvPopMatrixStack(s) : nullptr;
}
OvMatrix* OvDiscardScratchMatrix() { return OvPopScratchMatrix(); }
