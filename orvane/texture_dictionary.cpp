// Texture dictionaries: named textures by base name, the dictionary stack with its search modes,
// lookup, counting and iteration, and the module's open and close.
#include <cstring>

#include "orvane/library_state.h"

using orvane::nullArgument;
using orvane::state;

namespace {

// A new dictionary starts with room for 8 entries; growing by half gives 12, 18, 27 and then 40.
constexpr int32_t kFirstEntryCapacity = 8;
// The stack starts with room for 4 dictionaries and grows to 6, 9 and then 13.
constexpr int32_t kFirstStackCapacity = 4;
// OvBaseName writes into a buffer of this size and is passed the size, so long names are bounded
// by it.
constexpr size_t kBaseNameBuffer = 512;

// Every function here reads and changes this one shared texture state: the stack, its count and
// capacity, and the search mode.
orvane::TextureState& textures() { return state().textures; }

// Dictionaries of the search scope, top first: the top one alone, or all of them.
template <class Visit>
void forScope(Visit visit) {
  const auto& ts = textures();
  // A closed module (no stack) or an empty stack visits nothing.
  if (!ts.stack || ts.count == 0) return;
  // In top mode the lowest index is the top index, so only one dictionary is visited. With 3
  // dictionaries, top mode visits index 2 only, and all mode visits 2, 1 and 0. A visitor that
  // returns false ends the walk early.
  const int32_t bottom = ts.searchMode == OvTextureSearchTop ? ts.count - 1 : 0;
  for (int32_t i = ts.count - 1; i >= bottom; --i)
    if (!visit(ts.stack[i])) return;
}

// The copy includes the terminating zero. On failure it returns null without setting an error, so
// each caller sets OvErrNoMemory itself.
char* copyName(const char* name) {
  const size_t n = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(orvane::allocate(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

// Grows a block of `capacity` elements by half; false (error 3) when memory runs out.
template <class T>
bool growByHalf(T*& block, int32_t& capacity) {
  // For example, 8 becomes 12 and 27 becomes 40.
  const int32_t bigger = capacity + capacity / 2;
  // The block and the capacity change only on success, so on failure the caller keeps its old
  // block and its count.
  auto* grown = static_cast<T*>(orvane::reallocate(block, sizeof(T) * size_t(bigger)));
  if (!grown) {
    OvSetError(OvErrNoMemory);
    return false;
  }
  block = grown;
  capacity = bigger;
  return true;
}

template <class Call>
int32_t forAllTextures(bool noFunction, Call call) {
  // Each wrapper passes `!fn`, so a null callback is refused before any textures are collected.
  if (noFunction) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  int32_t count = 0;
  // The callbacks run over a copy of the scope's entries, taken top first before the first call.
  OvTextureEntry* list = OvCollectTextures(&count);
  // An empty scope succeeds without calling anything.
  if (count == 0) return 1;
  if (!list) return 0;
  // OvGetError takes the pending error away. That lets OvPeekError see an error that a callback
  // sets. A clean walk puts the earlier error back.
  const int32_t saved = OvGetError();
  for (int32_t i = 0; i < count; ++i) {
    call(list[i].texture);
    // The walk stops at the first callback that leaves an error. It returns 0 with that error
    // pending, and the saved error is dropped.
    if (OvPeekError() != 0) {  // the callback's error stays pending
      OvFree(list);
      return 0;
    }
  }
  OvFree(list);
  OvRestoreError(saved);
  return 1;
}

}  // namespace

// ---- One dictionary ---------------------------------------------------------------------------------------

OvTextureDictionary* OvCreateTextureDictionary() {
  auto* d = static_cast<OvTextureDictionary*>(orvane::allocate(sizeof(OvTextureDictionary)));
  // Both blocks are allocated before either is checked. Whichever one succeeded is released on
  // failure, so nothing is left allocated.
  auto* entries = static_cast<OvTextureEntry*>(orvane::allocate(sizeof(OvTextureEntry) * kFirstEntryCapacity));
  if (!d || !entries) {
    orvane::release(d);
    orvane::release(entries);
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  *d = OvTextureDictionary{entries, kFirstEntryCapacity, 0};
  return d;
}

int32_t OvDestroyTextureDictionary(OvTextureDictionary* d) {
  // The result is 0 if any texture fails to be destroyed, but every entry is still released.
  if (nullArgument(d)) return 0;
  int32_t ok = 1;
  for (int32_t i = 0; i < d->count; ++i) {
    orvane::release(d->entries[i].name);
    if (OvTexture* t = d->entries[i].texture) {
      // The texture is unlinked first, so its destruction does not try to take it out of this
      // dictionary, which is being torn down.
      t->dictionary = nullptr;
      if (!OvDestroyTexture(t)) ok = 0;
    }
  }
  orvane::release(d->entries);
  orvane::release(d);
  return ok;
}

// A linear search that ignores letter case. It returns the first match's index or -1. Names are
// compared as given, and lookups through the stack pass base names.
int32_t OvFindTextureEntry(const OvTextureDictionary* d, const char* name) {
  if (nullArgument(d, name)) return -1;
  for (int32_t i = 0; i < d->count; ++i)
    if (OvSameNameNoCase(d->entries[i].name, name)) return i;
  return -1;
}

int32_t OvAddTextureEntry(OvTextureDictionary* d, const char* name, OvTexture* t) {
  // Names are not checked for duplicates here. A texture that already belongs to any dictionary is
  // refused.
  if (nullArgument(d, name, t)) return -1;
  if (t->dictionary) {
    OvSetError(OvErrTextureInDictionary);
    return -1;
  }
  // If copying the name fails after this growth, the larger capacity stays and the count is
  // unchanged.
  if (d->count == d->capacity && !growByHalf(d->entries, d->capacity)) return -1;
  char* copy = copyName(name);
  if (!copy) {
    OvSetError(OvErrNoMemory);
    return -1;
  }
  d->entries[d->count] = {copy, t};
  t->dictionary = d;
  // The new entry's index is returned before the count is incremented, so the first entry gets 0.
  return d->count++;
}

OvTexture* OvAddNewTexture(OvTextureDictionary* d, const char* name, OvTexture* t) {
  if (nullArgument(d, name, t)) return nullptr;
  if (OvFindTextureEntry(d, name) >= 0) {
    OvSetError(OvErrTextureInDictionary);
    return nullptr;
  }
  return OvAddTextureEntry(d, name, t) >= 0 ? t : nullptr;
}

// Replacing keeps the entry's stored name. Adding "sky" over "SKY" leaves the entry named "SKY".
OvTexture* OvAddOrReplaceTexture(OvTextureDictionary* d, const char* name, OvTexture* t) {
  if (nullArgument(d, name, t)) return nullptr;
  if (t->dictionary) {
    OvSetError(OvErrTextureInDictionary);
    return nullptr;
  }
  const int32_t index = OvFindTextureEntry(d, name);
  if (index < 0) return OvAddTextureEntry(d, name, t) >= 0 ? t : nullptr;
  OvTextureEntry& e = d->entries[index];
  if (OvTexture* old = e.texture) {
    e.texture = nullptr;
    old->dictionary = nullptr;  // unlinked first, so its destruction leaves the entry alone
    // When the old texture fails to be destroyed, the entry is left without a texture and `t`
    // stays out of the dictionary. Entries without a texture are skipped by lookup, counting and
    // collection.
    if (!OvDestroyTexture(old)) return nullptr;
  }
  e.texture = t;
  t->dictionary = d;
  return t;
}

OvTexture* OvRemoveTextureEntry(OvTextureDictionary* d, int32_t index) {
  if (nullArgument(d)) return nullptr;
  // An index out of range returns null and sets no error.
  if (index < 0 || index >= d->count) return nullptr;
  OvTexture* t = d->entries[index].texture;
  orvane::release(d->entries[index].name);
  // The later entries shift down by one, so the order is kept. With 30 entries, removing index 5
  // moves 24 entries.
  std::memmove(d->entries + index, d->entries + index + 1, sizeof(OvTextureEntry) * size_t(d->count - index - 1));
  --d->count;
  // The texture is only unlinked, not destroyed; the caller now holds it.
  if (t) t->dictionary = nullptr;
  return t;
}

int32_t OvFindTextureIndex(const OvTexture* t) {
  if (nullArgument(t)) return -1;
  const OvTextureDictionary* d = t->dictionary;
  if (!d) return -1;
  // Matches by pointer within the texture's own dictionary.
  for (int32_t i = 0; i < d->count; ++i)
    if (d->entries[i].texture == t) return i;
  return -1;
}

// ---- The stack and lookup ---------------------------------------------------------------------------------

int32_t OvPushTextureDictionary() {
  auto& ts = textures();
  if (!ts.stack) {
    OvSetError(OvErrNoMemory);  // the module is not open: there is no stack to push on
    return 0;
  }
  // If creating the dictionary then fails, the stack keeps its larger capacity.
  if (ts.count == ts.capacity && !growByHalf(ts.stack, ts.capacity)) return 0;
  OvTextureDictionary* d = OvCreateTextureDictionary();
  if (!d) return 0;
  ts.stack[ts.count++] = d;
  return 1;
}

int32_t OvPopTextureDictionary() {
  auto& ts = textures();
  // The bottom dictionary is never popped. Only the module's close destroys it.
  if (ts.count < 2) {
    OvSetError(OvErrNoOpenBlock);
    return 0;
  }
  // The count drops before the destroy, so the dictionary leaves the stack even when one of its
  // textures fails to be destroyed.
  return OvDestroyTextureDictionary(ts.stack[--ts.count]);
}

int32_t OvSetTextureSearchMode(int32_t mode) {
  if (mode != OvTextureSearchTop && mode != OvTextureSearchAll) {
    OvSetError(OvErrBadSearchMode);
    return 0;
  }
  textures().searchMode = mode;
  return 1;
}

int32_t OvGetTextureSearchMode() { return textures().searchMode; }

OvTexture* OvFindTexture(const char* name) {
  if (nullArgument(name)) return nullptr;
  char base[kBaseNameBuffer];
  // Directory, extension and letter case stop mattering: "C:\art\Bricks.ras" and "bricks" name one
  // texture.
  OvBaseName(name, base, sizeof base);
  OvTexture* found = nullptr;
  forScope([&](OvTextureDictionary* d) {
    const int32_t i = OvFindTextureEntry(d, base);
    if (i >= 0 && d->entries[i].texture) found = d->entries[i].texture;
    // The first dictionary, top down, that holds the name with a texture wins. A name in a higher
    // dictionary therefore hides the same name below it. When nothing is found, no error is set.
    return found == nullptr;
  });
  return found;
}

OvTexture* OvLoadTexture(const char* name) {
  OvTexture* t = OvReadTexture(name);
  if (!t) return nullptr;
  char base[kBaseNameBuffer];
  OvBaseName(name, base, sizeof base);
  auto& ts = textures();
  // A texture that cannot be entered in the top dictionary is destroyed, so this function never
  // returns a texture that belongs to no dictionary. An entry of the same name in the top
  // dictionary is replaced.
  if (!ts.stack || ts.count == 0 || !OvAddOrReplaceTexture(ts.stack[ts.count - 1], base, t)) {
    OvDestroyTexture(t);
    return nullptr;
  }
  return t;
}

OvTexture* OvGetTexture(const char* name) {
  if (nullArgument(name)) return nullptr;
  if (OvTexture* t = OvFindTexture(name)) return t;
  // In top mode, a texture held only in a lower dictionary is read again into the top one.
  return OvLoadTexture(name);
}

const char* OvGetTextureName(OvTexture* t) {
  if (nullArgument(t)) return nullptr;
  // A texture in no dictionary has no name, and no error is set.
  if (!t->dictionary) return nullptr;
  const int32_t i = OvFindTextureIndex(t);
  if (i < 0) {
    OvSetError(OvErrTextureNotFound);
    return nullptr;
  }
  // Points into the dictionary's own copy of the name, which lasts until the entry is removed or
  // the dictionary is destroyed.
  return t->dictionary->entries[i].name;
}

int32_t OvCountTextures() {
  int32_t n = 0;
  forScope([&](OvTextureDictionary* d) {
    // Entries without a texture are not counted.
    for (int32_t i = 0; i < d->count; ++i) n += d->entries[i].texture ? 1 : 0;
    return true;
  });
  return n;
}

OvTextureEntry* OvCollectTextures(int32_t* count) {
  *count = OvCountTextures();
  // An empty scope gives null with a count of 0. A failed allocation gives null with a count of
  // -1.
  if (*count == 0) return nullptr;
  auto* list = static_cast<OvTextureEntry*>(orvane::allocate(sizeof(OvTextureEntry) * size_t(*count)));
  if (!list) {
    OvSetError(OvErrNoMemory);
    *count = -1;
    return nullptr;
  }
  int32_t n = 0;
  // This second walk of the same scope fills exactly the counted places, top first. Names are
  // shared with the entries, not copied.
  forScope([&](OvTextureDictionary* d) {
    for (int32_t i = 0; i < d->count; ++i)
      if (d->entries[i].texture) list[n++] = d->entries[i];
    return true;
  });
  return list;
}

int32_t OvForAllTextures(OvTextureFn fn) {
  // Each wrapper binds its extra value into the call. The callback's result is ignored.
  return forAllTextures(!fn, [fn](OvTexture* t) { fn(t); });
}

int32_t OvForAllTexturesInt(OvTextureFnInt fn, int32_t value) {
  return forAllTextures(!fn, [fn, value](OvTexture* t) { fn(t, value); });
}

int32_t OvForAllTexturesUint(OvTextureFnUint fn, uint32_t value) {
  return forAllTextures(!fn, [fn, value](OvTexture* t) { fn(t, value); });
}

int32_t OvForAllTexturesPointer(OvTextureFnPointer fn, void* value) {
  return forAllTextures(!fn, [fn, value](OvTexture* t) { fn(t, value); });
}

int32_t OvForAllTexturesReal(OvTextureFnReal fn, double value) {
  return forAllTextures(!fn, [fn, value](OvTexture* t) { fn(t, value); });
}

// ---- Module open and close --------------------------------------------------------------------------------

int32_t OvOpenTextureModule() {
  auto& ts = textures();
  ts.stack = static_cast<OvTextureDictionary**>(orvane::allocate(sizeof(OvTextureDictionary*) * kFirstStackCapacity));
  ts.capacity = kFirstStackCapacity;
  ts.count = 0;
  // The push creates the bottom dictionary, so an open module always has at least one.
  if (!ts.stack || !OvPushTextureDictionary()) {
    orvane::release(ts.stack);
    ts.stack = nullptr;
    ts.capacity = 0;
    // The texture state is left closed (no stack, capacity 0), so a later open starts afresh.
    OvSetError(OvErrNoMemory);
    return 0;
  }
  return 1;
}

int32_t OvCloseTextureModule() {
  auto& ts = textures();
  int32_t ok = 1;
  // Every dictionary is destroyed, with its textures. The result is 0 if any of them failed. The
  // search mode is not reset.
  for (int32_t i = 0; i < ts.count; ++i)
    if (!OvDestroyTextureDictionary(ts.stack[i])) ok = 0;
  orvane::release(ts.stack);
  ts.stack = nullptr;
  ts.capacity = ts.count = 0;
  return ok;
}
