// The calls the games make of the sound library, with the types they are made with. This file is compiled
// into both builds of the library (the fighting games' and the tank game's): a declaration that drifts in
// either build stops the build here.
#include <cstdint>
#include <type_traits>

#include "sound/snd.h"

namespace {

template <class Expected, class Actual>
constexpr bool same(Actual) {
  return std::is_same_v<Expected, Actual>;
}

// Start-up, preferences, allocation hooks, files and drivers.
static_assert(same<void (*)()>(&SndStartup));
static_assert(same<void (*)()>(&SndShutdown));
static_assert(same<int32_t (*)(int, int32_t)>(&SndSetPreference));
static_assert(same<SndAllocFn (*)(SndAllocFn)>(&SndSetAllocHook));
static_assert(same<SndFreeFn (*)(SndFreeFn)>(&SndSetFreeHook));
static_assert(same<void* (*)(const char*, void*)>(&SndLoadFile));
static_assert(same<uint32_t (*)(int)>(&SndGetRealVector));
static_assert(same<void (*)(uint32_t)>(&SndDriverInterruptStub));
static_assert(same<const SndIoParams* (*)(SndDriver*)>(&SndReadDriverEnvironment));
static_assert(same<int32_t (*)(SndDriver*, uint16_t, const SndRegs*, SndRegs*)>(&SndCallDriver));
static_assert(same<SndDigitalDriver* (*)(const char*, const SndIoParams*)>(&SndInstallDigitalDriverFile));
static_assert(same<void (*)(SndDigitalDriver*)>(&SndUninstallDigitalDriver));
static_assert(same<SndXmidiDriver* (*)(const char*, const SndIoParams*)>(&SndInstallXmidiDriverFile));
static_assert(same<void (*)(SndXmidiDriver*)>(&SndUninstallXmidiDriver));

// Timers.
static_assert(same<SndTimer (*)(SndTimerCallback)>(&SndAllocTimer));
static_assert(same<void (*)(SndTimer)>(&SndStartTimer));
static_assert(same<void (*)(SndTimer)>(&SndStopTimer));
static_assert(same<void (*)(SndTimer)>(&SndReleaseTimer));

// Samples.
static_assert(same<SndSample* (*)(SndDigitalDriver*)>(&SndAllocSample));
static_assert(same<void (*)(SndSample*)>(&SndReleaseSample));
static_assert(same<void (*)(SndSample*)>(&SndInitSample));
static_assert(same<int32_t (*)(SndSample*)>(&SndSampleStatus));
static_assert(same<void (*)(SndSample*, const void*, uint32_t)>(&SndSetSampleData));
static_assert(same<void (*)(SndSample*, int32_t, uint32_t)>(&SndSetSampleFormat));
static_assert(same<void (*)(SndSample*, int32_t)>(&SndSetSampleRate));
static_assert(same<void (*)(SndSample*, int32_t)>(&SndSetSampleVolume));
static_assert(same<void (*)(SndSample*, int32_t)>(&SndSetSamplePan));
static_assert(same<void (*)(SndSample*)>(&SndStartSample));
static_assert(same<void (*)(SndSample*)>(&SndStopSample));
static_assert(same<SndSampleCallback (*)(SndSample*, SndSampleCallback)>(&SndSetSampleEndCallback));
static_assert(same<void (*)(SndSample*)>(&SndMixSample));
static_assert(same<void (*)(SndDigitalDriver*)>(&SndClearBuildBuffer));
static_assert(same<void (*)(SndDigitalDriver*, int)>(&SndCopyBuildBuffer));
#if defined(SND_TANK_BUILD)
// The tank build's own: WAVE and voice files played as samples, and its locks.
static_assert(same<SndSample* (*)(SndDigitalDriver*, const void*, uint32_t, int32_t)>(
    static_cast<SndSample* (*)(SndDigitalDriver*, const void*, uint32_t, int32_t)>(&SndAllocateFileSample)));
static_assert(same<SndSampleCallback (*)(SndSample*, SndSampleCallback)>(&SndSetFileSampleEndCallback));
static_assert(same<int (*)(uint32_t, uint32_t)>(&SndLockRegion));
static_assert(same<void* (*)(size_t)>(&SndAllocLocked));
static_assert(same<void (*)()>(&SndEnterServiceLock));
static_assert(same<void (*)()>(&SndLeaveServiceLock));
#endif

// Sequences.
static_assert(same<SndSequence* (*)(SndXmidiDriver*)>(&SndAllocSequence));
static_assert(same<void (*)(SndSequence*)>(&SndReleaseSequence));
static_assert(same<void (*)(SndSequence*)>(&SndStartSequence));
static_assert(same<void (*)(SndSequence*)>(&SndStopSequence));

}  // namespace
