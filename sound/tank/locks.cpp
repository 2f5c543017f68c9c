// The tank build's memory locks: ranges locked through the DPMI host so that nothing the timer
// interrupt touches can be paged out, the locked allocation functions, the once-only locks of each
// module, and the service lock the main program holds in place of disabling interrupts.
#include <algorithm>
#include <utility>

#include "platform/services/dpmi.h"
#include "sound/mixer.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

// The library's code and its own variables live in the host program, not in guest memory: their locks
// name a symbolic range, one per module, so that each call and its size still reach the DPMI host. A
// module's code (from its first routine to its end marker) is a single symbolic byte.
constexpr uint32_t kSymbolicBase = 0xFFF00000u;
enum Module : uint32_t { kCore = 0, kDigital = 1, kMixer = 2, kFileReader = 3 };

// Each module is locked once while the library is started.
struct ModuleLocks {
  bool core = false, digital = false, mixer = false, file_reader = false;
};
ModuleLocks locked;

// True the first time.
bool first_time(bool& done) { return !std::exchange(done, true); }

uint32_t module_base(Module m) { return kSymbolicBase + uint32_t(m) * 0x10000u; }

// Locks the module's code, then each of its variables one after another.
void lock_module(Module m, std::initializer_list<uint32_t> variables) {
  uint32_t at = module_base(m);
  SndLockRegion(at, at);
  ++at;
  for (uint32_t bytes : variables) {
    SndLockBlock(at, bytes);
    at += bytes + 1;
  }
}

}  // namespace

int SndLockRegion(uint32_t a, uint32_t b) {
  const uint32_t low = std::min(a, b), high = std::max(a, b);
  const uint64_t size = uint64_t(high) - low + 1;
  return pc::dpmi::lock(low, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu))) ? 1 : 0;
}

void SndUnlockRegion(uint32_t a, uint32_t b) {
  const uint32_t low = std::min(a, b), high = std::max(a, b);
  const uint64_t size = uint64_t(high) - low + 1;
  pc::dpmi::unlock(low, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
}

// The end is p + n, kept at the top of the address space.
int SndLockBlock(uint32_t p, uint32_t n) { return SndLockRegion(p, uint32_t(std::min<uint64_t>(uint64_t(p) + n, 0xFFFFFFFFu))); }

void SndUnlockBlock(uint32_t p, uint32_t n) { SndUnlockRegion(p, uint32_t(std::min<uint64_t>(uint64_t(p) + n, 0xFFFFFFFFu))); }

void* SndAllocLocked(size_t bytes) {
  void* block = snd::alloc(bytes);
  if (!block) return nullptr;
  if (bytes > 0xFFFFFFFFu || !SndLockBlock(pc::lin(block), uint32_t(bytes))) {
    snd::release(block);
    return nullptr;
  }
  return block;
}

void SndFreeLocked(void* block, size_t bytes) {
  if (!block) return;
  SndUnlockBlock(pc::lin(block), uint32_t(std::min<size_t>(bytes, 0xFFFFFFFFu)));
  snd::release(block);
}

void SndLockCoreModule() {
  if (!first_time(locked.core)) return;
  // The driver table, the preferences, the failure text, an I/O block and two flags, as the DOS build
  // lays them out.
  lock_module(kCore, {64, 72, 256, 24, 4, 4});
}

void SndLockDigitalModule() {
  if (!first_time(locked.digital)) return;
  // The output's 128-byte state, then its counters, callbacks, reference count and current sample.
  lock_module(kDigital, {128, 4, 4, 4, 12, 12, 4, 4, 4});
  SndLockMixer();
}

void SndLockMixer() {
  if (!first_time(locked.mixer)) return;
  // The merge and copy tables: 128 entries of 4 bytes each.
  lock_module(kMixer, {uint32_t(SndMergeRoutine.size()) * 4, uint32_t(SndCopyRoutine.size()) * 4});
}

void SndLockFileReader() {
  if (!first_time(locked.file_reader)) return;
  lock_module(kFileReader, {});
}

namespace snd {
void forget_module_locks() { locked = {}; }
}  // namespace snd

void SndEnterServiceLock() { ++snd::service_lock; }

void SndLeaveServiceLock() { --snd::service_lock; }

int32_t SndServiceLockCount() { return snd::service_lock; }

SND_END
