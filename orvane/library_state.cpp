// The scene library's state record and its heap access.
#include "orvane/library_state.h"

#include "platform/dos/dos.h"

namespace orvane {

namespace {
thread_local LibraryState t_state;
}

LibraryState& state() { return t_state; }

void resetState() { t_state = LibraryState{}; }

void* allocate(size_t bytes) { return dos::malloc(bytes ? bytes : 1); }

void* reallocate(void* block, size_t bytes) { return dos::realloc(block, bytes ? bytes : 1); }

void release(void* block) {
  if (block) dos::free(block);
}

}  // namespace orvane
