// Screen rectangles, lists of non-overlapping rectangles, growable pointer arrays and index maps.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "orvane/library_state.h"

namespace {

using Rects = std::vector<OvScreenRect>;

bool empty(const OvScreenRect& r) { return r.w <= 0 || r.h <= 0; }

int32_t classify(const OvScreenRect& a, const OvScreenRect& b) {
  if (empty(a) || empty(b)) return 1;  // a rectangle that covers nothing shares no pixel
  if (a.x >= b.x + b.w || b.x >= a.x + a.w || a.y >= b.y + b.h || b.y >= a.y + a.h) return 1;
  if (b.x >= a.x && b.y >= a.y && b.x + b.w <= a.x + a.w && b.y + b.h <= a.y + a.h) return 2;
  if (a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h) return 3;
  return 4;
}

// The parts of b outside a: top, bottom, left, right.
int32_t subtract(const OvScreenRect& a, OvScreenRect b, OvScreenRect* out) {
  int32_t n = 0;
  if (b.y < a.y) {
    out[n++] = {b.x, b.y, b.w, a.y - b.y};
    b.h -= a.y - b.y;
    b.y = a.y;
  }
  if (b.y + b.h > a.y + a.h) {
    out[n++] = {b.x, a.y + a.h, b.w, b.y + b.h - (a.y + a.h)};
    b.h = a.y + a.h - b.y;
  }
  if (b.x < a.x) {
    out[n++] = {b.x, b.y, a.x - b.x, b.h};
    b.w -= a.x - b.x;
    b.x = a.x;
  }
  if (b.x + b.w > a.x + a.w) out[n++] = {a.x + a.w, b.y, b.x + b.w - (a.x + a.w), b.h};
  return n;
}

// The list operations work on the rectangles in list order; the nodes are updated only once the
// result is known, so a failed allocation leaves the caller's list as it was.
Rects addTo(Rects list, size_t from, const OvScreenRect& r) {
  if (from == list.size()) {
    list.reserve(list.size() + 1);  // (spelled out: keeps GCC's bounds warning quiet at -O3)
    list.push_back(r);              // new rectangles end up at the end of the list
    return list;
  }
  const OvScreenRect n = list[from];
  switch (classify(n, r)) {
    case 1:
      return addTo(std::move(list), from + 1, r);
    case 2:
      return list;
    case 3:
      list.erase(list.begin() + ptrdiff_t(from));
      return addTo(std::move(list), from, r);
    default: {
      OvScreenRect parts[4];
      const int32_t count = subtract(n, r, parts);
      if (count == 3) {  // r sticks out on three sides: shrink n to the one part outside r instead
        OvScreenRect rest[4];
        subtract(r, n, rest);
        list[from] = rest[0];
        return addTo(std::move(list), from + 1, r);
      }
      for (int32_t i = 0; i < count; ++i) list = addTo(std::move(list), from + 1, parts[i]);
      return list;
    }
  }
}

Rects removeFrom(Rects list, size_t from, const OvScreenRect& r) {
  if (from == list.size()) return list;
  const OvScreenRect n = list[from];
  const int32_t cls = classify(n, r);
  if (cls == 1) return removeFrom(std::move(list), from + 1, r);
  if (cls == 3) {
    list.erase(list.begin() + ptrdiff_t(from));
    return removeFrom(std::move(list), from, r);
  }
  OvScreenRect parts[4];
  const int32_t count = subtract(r, n, parts);
  if (count == 0) {  // r equals n
    list.erase(list.begin() + ptrdiff_t(from));
    return list;
  }
  list[from] = parts[0];
  for (int32_t i = 1; i < count; ++i) list = addTo(std::move(list), from + 1, parts[i]);
  // Inside one node, r touches no other (the rectangles do not overlap).
  return cls == 2 ? list : removeFrom(std::move(list), from + 1, r);
}

Rects rectsOf(const OvRectNode* list) {
  Rects out;
  for (; list; list = list->next) out.push_back(list->rect);
  return out;
}

// Rewrites the list to hold `rects`, reusing its nodes in order. On an allocation failure the list
// stays as it was and OvErrNoMemory is recorded.
OvRectNode* commit(OvRectNode* list, const Rects& rects) {
  std::vector<OvRectNode*> nodes;
  for (OvRectNode* n = list; n; n = n->next) nodes.push_back(n);
  std::vector<OvRectNode*> fresh;
  while (nodes.size() + fresh.size() < rects.size()) {
    auto* n = static_cast<OvRectNode*>(orvane::allocate(sizeof(OvRectNode)));
    if (!n) {
      for (OvRectNode* f : fresh) orvane::release(f);
      OvSetError(OvErrNoMemory);
      return list;
    }
    fresh.push_back(n);
  }
  nodes.insert(nodes.end(), fresh.begin(), fresh.end());
  for (size_t i = rects.size(); i < nodes.size(); ++i) orvane::release(nodes[i]);
  nodes.resize(rects.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->rect = rects[i];
    nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  }
  return nodes.empty() ? nullptr : nodes.front();
}

size_t arrayBytes(int32_t capacity) { return sizeof(OvPointerArray) + size_t(capacity) * sizeof(void*); }

}  // namespace

// ---- Rectangles ---------------------------------------------------------------------------------------------

int32_t OvClassifyRects(const OvScreenRect* a, const OvScreenRect* b) { return classify(*a, *b); }

int32_t OvSubtractRect(const OvScreenRect* a, const OvScreenRect* b, OvScreenRect* out) {
  return subtract(*a, *b, out);
}

OvScreenRect* OvUnionRectBounds(const OvScreenRect* a, const OvScreenRect* b, OvScreenRect* out) {
  const int32_t x = std::min(a->x, b->x), y = std::min(a->y, b->y);
  const int32_t right = std::max(a->x + a->w, b->x + b->w), bottom = std::max(a->y + a->h, b->y + b->h);
  *out = {x, y, right - x, bottom - y};
  return out;
}

OvRectNode* OvAddRectToList(OvRectNode* list, const OvScreenRect* rect) {
  if (empty(*rect)) return list;
  return commit(list, addTo(rectsOf(list), 0, *rect));
}

OvRectNode* OvRemoveRectFromList(OvRectNode* list, const OvScreenRect* rect) {
  if (!list || (rect->w <= 0 && rect->h <= 0)) return list;
  return commit(list, removeFrom(rectsOf(list), 0, *rect));
}

int32_t OvFreeRectList(OvRectNode* list) {
  while (list) {
    OvRectNode* next = list->next;
    orvane::release(list);
    list = next;
  }
  return 0;
}

// ---- Pointer arrays -----------------------------------------------------------------------------------------

OvPointerArray* OvCreatePointerArray(int32_t capacity) {
  capacity = std::max(capacity, 8);
  auto* a = static_cast<OvPointerArray*>(orvane::allocate(arrayBytes(capacity)));
  if (!a) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  a->count = 0;
  a->capacity = capacity;
  return a;
}

void OvFreePointerArray(OvPointerArray* array) { orvane::release(array); }

OvPointerArray* OvGrowPointerArray(OvPointerArray* array) {
  const int32_t capacity = array->capacity + (array->capacity + 1) / 4;
  auto* a = static_cast<OvPointerArray*>(orvane::reallocate(array, arrayBytes(capacity)));
  if (!a) {
    OvSetError(OvErrNoMemory);  // the old block stays valid
    return nullptr;
  }
  a->capacity = capacity;
  return a;
}

OvPointerArray* OvAppendPointer(OvPointerArray* array, void* pointer) {
  if (array->count >= array->capacity) {
    array = OvGrowPointerArray(array);
    if (!array) return nullptr;
  }
  array->items()[array->count++] = pointer;
  return array;
}

void OvRemovePointerSwap(OvPointerArray* array, const void* pointer) {
  void** items = array->items();
  for (int32_t i = 0; i < array->count;) {
    if (items[i] == pointer)
      items[i] = items[--array->count];  // the moved entry is looked at again
    else
      ++i;
  }
}

void OvRemovePointerShift(OvPointerArray* array, const void* pointer) {
  void** items = array->items();
  for (int32_t i = 0; i < array->count; ++i) {
    if (items[i] != pointer) continue;
    std::memmove(items + i, items + i + 1, size_t(array->count - i - 1) * sizeof(void*));
    --array->count;
    return;
  }
}

uint16_t* OvMakeIndexMap(const OvPointerArray* a, const OvPointerArray* b) {
  auto* map = static_cast<uint16_t*>(orvane::allocate(size_t(std::max(b->count, 1)) * sizeof(uint16_t)));
  if (!map) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  std::unordered_map<const void*, uint16_t> position;
  for (int32_t i = 0; i < a->count; ++i) position[a->items()[i]] = uint16_t(i);  // a repeat: the last
  for (int32_t i = 0; i < b->count; ++i) {
    auto it = position.find(b->items()[i]);
    map[i] = it == position.end() ? 0xFFFF : it->second;  // 0xFFFF: not a record of A
  }
  return map;
}

void OvFreeIndexMap(uint16_t* map) { orvane::release(map); }

void OvApplyIndexMap(const OvPointerArray* source, const uint16_t* map, OvPointerArray* destination) {
  for (int32_t i = 0; i < destination->count; ++i)
    destination->items()[i] = map[i] < source->count ? source->items()[map[i]] : nullptr;
}
