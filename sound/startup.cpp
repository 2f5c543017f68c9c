// Start-up, preferences, memory functions and shutdown of the sound library.
#include <cstring>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

int32_t SndPrefs[kSndPrefCount];
char SndErrorText[kSndErrorTextSize];

namespace snd {

std::array<SndDriver*, kSndDriverHandles> driver_table{};
bool started = false;

namespace {
uint64_t started_on = 0;  // serial of the machine the library was started on

// A host process that runs programs one after another (each on a machine of its own) can leave the
// library started by a run that never shut it down; its drivers and handlers belong to a machine that
// is gone. On another machine the library begins as in a fresh process.
void forget_machine_gone() {
  const pc::Machine* m = pc::Machine::current_or_null();
  if (!started || !m || m->serial() == started_on) return;
  started = false;
  driver_table.fill(nullptr);
  SndTimerSlots = SndTimerSlotTable{};
#if defined(SND_TANK_BUILD)
  forget_module_locks();
#endif
}

void* heap_alloc(size_t bytes) { return dos::malloc(bytes); }
void heap_free(void* block) { dos::free(block); }
SndAllocFn alloc_fn = heap_alloc;
SndFreeFn free_fn = heap_free;

// The tank build has a spare entry before its last two (scan the default I/O list, VDM-safe DMA).
constexpr int32_t kDefaults[kSndPrefCount] = {200, 1, 32768, 100, 16, 100, 655, 0, 0, 1, 120, 8, 127, 1, 0,
#if defined(SND_TANK_BUILD)
                                              0,
#endif
                                              1, 1};
}  // namespace

void* alloc(size_t bytes) { return alloc_fn(bytes); }
void release(void* block) {
  forget_loaded(block);
  if (block) free_fn(block);
}

#if defined(SND_TANK_BUILD)
void* alloc_kept(size_t bytes) { return SndAllocLocked(bytes); }
void release_kept(void* block, size_t bytes) { SndFreeLocked(block, bytes); }
#else
void* alloc_kept(size_t bytes) { return alloc(bytes); }
void release_kept(void* block, size_t) { release(block); }
#endif

void fail(const char* message) {
  std::strncpy(SndErrorText, message, kSndErrorTextSize - 1);
  SndErrorText[kSndErrorTextSize - 1] = '\0';
}

}  // namespace snd

int32_t SndSetPreference(int index, int32_t value) {
  // Another index than the table's changes nothing.
  if (index < 0 || index >= kSndPrefCount) return 0;
  int32_t old = SndPrefs[index];
  SndPrefs[index] = value;
  return old;
}

SndAllocFn SndSetAllocHook(SndAllocFn fn) {
  SndAllocFn old = snd::alloc_fn;
  snd::alloc_fn = fn;
  return old;
}

SndFreeFn SndSetFreeHook(SndFreeFn fn) {
  SndFreeFn old = snd::free_fn;
  snd::free_fn = fn;
  return old;
}

void* SndAllocMemory(size_t bytes) { return snd::alloc(bytes); }

void SndFreeMemory(void* block) { snd::release(block); }

void SndStartup() {
  snd::forget_machine_gone();
  // A second start-up would save the library's own handler as the previous one.
  if (snd::started) return;
  for (int i = 0; i < kSndPrefCount; ++i) SndSetPreference(i, snd::kDefaults[i]);
  snd::driver_table.fill(nullptr);
  SndErrorText[0] = '\0';
#if defined(SND_TANK_BUILD)
  SndLockCoreModule();
#endif
  uint32_t flags = SndDisableInterrupts();
  snd::start_timer_services();
  SndRestoreInterrupts(flags);
  snd::started = true;
  snd::started_on = pc::Machine::current().serial();
}

void SndShutdown() {
  snd::forget_machine_gone();
  if (!snd::started) return;
  // The tank build removes the newest driver first: handle 15 down to 0.
  for (int n = 0; n < kSndDriverHandles; ++n) {
    const int i = kSndTankBuild ? kSndDriverHandles - 1 - n : n;
    if (snd::driver_table[size_t(i)]) SndUninstallDriver(snd::driver_table[size_t(i)]);
  }
  SndReleaseAllTimers();
  SndRestoreTimerInterrupt();
#if defined(SND_TANK_BUILD)
  snd::forget_module_locks();
#endif
  snd::started = false;
}

SND_END
