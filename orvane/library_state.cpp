// The scene library's state record and its heap access.
#include "orvane/library_state.h"

#include <cstring>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"

namespace orvane {

namespace {

// Per-thread state, rebound whenever the thread's current machine changes.
thread_local LibraryState t_state;
thread_local uint64_t t_stamps = 0;
// Fixed high bits ORed with a per-thread counter, so each stamp this thread writes differs from
// the last.
constexpr uint64_t kStampMagic = 0x4F76546162000000ull;

void rebind(pc::Machine* m) {
  // Rebinding resets the whole record to its defaults before attaching it to m; a null machine
  // gets serial 0.
  t_state = LibraryState{};
  t_state.machine = m;
  t_state.machineSerial = m ? m->serial() : 0;
}

}  // namespace

LibraryState& state() {
  pc::Machine* m = pc::Machine::current_or_null();
  // The serial check catches a new machine created at the address of a finished one.
  if (m != t_state.machine || (m && m->serial() != t_state.machineSerial)) rebind(m);
  return t_state;
}

void resetState() { rebind(pc::Machine::current_or_null()); }

void stampTables(uint32_t* tables) {
  auto& s = state();
  s.stamp = kStampMagic | ++t_stamps;
  // The stamp goes in the two words after the 4096 table words, the extra words that
  // kSqrtBlockWords reserves.
  std::memcpy(tables + kSqrtTableWords, &s.stamp, sizeof s.stamp);
  s.sqrtTablesLinear = s.machine ? s.machine->mem().linear(tables) : 0;
}

void checkBinding() {
  auto& s = state();
  if (!s.sqrtTables || !s.machine) return;
  const auto& mem = s.machine->mem();
  const uint32_t at = s.sqrtTablesLinear;
  // The tables count as this program's only if that linear range is RAM, maps to the same host
  // pointer and still holds the stamp; otherwise the state is forgotten instead of released.
  bool ours = mem.is_ram(at, uint32_t(kSqrtBlockWords * 4)) &&
              mem.host(at) == reinterpret_cast<uint8_t*>(s.sqrtTables);
  if (ours) {
    uint64_t stamp;
    std::memcpy(&stamp, mem.host(at + uint32_t(kSqrtTableWords * 4)), sizeof stamp);
    ours = stamp == s.stamp;
  }
  if (!ours) rebind(s.machine);
}

// Zero-byte requests are passed on as one byte, so the heap is never asked for zero.
void* allocate(size_t bytes) { return dos::malloc(bytes ? bytes : 1); }

void* allocateScratch(size_t bytes) { return dos::malloc_scratch(bytes ? bytes : 1); }

void* reallocate(void* block, size_t bytes) { return dos::realloc(block, bytes ? bytes : 1); }

void release(void* block) {
  if (block) dos::free(block);
}

}  // namespace orvane
