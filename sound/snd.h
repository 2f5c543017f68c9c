// The sound library: start-up and preferences, timer services on the timer interrupt, driver images
// reached through int 66h, driver calls and the file services that load them; digital and XMIDI output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"
#include "sound/build.h"

SND_BEGIN

// ---- Start-up, preferences, shutdown ---------------------------------------------------------------

enum SndPreference : int {
  SndPrefDigitalServiceRate = 0,
  SndPrefDigitalOutputRate = 1,
  SndPrefDmaBufferSize = 2,
  SndPrefLatencyMs = 3,
  SndPrefSampleHandles = 4,
  SndPrefDefaultVolume = 5,
  SndPrefResampleTolerance = 6,
  SndPrefUseStereo = 7,
  SndPrefUse16Bit = 8,
  SndPrefDetectMode = 9,
  SndPrefXmidiServiceRate = 10,
  SndPrefSequenceHandles = 11,
  SndPrefReserved = 12,
  SndPrefBeatLookahead = 13,
  SndPrefKeepLoopsOnBranch = 14,
#if defined(SND_TANK_BUILD)
  SndPrefSpare = 15,
  SndPrefScanDefaultIo = 16,
  SndPrefVdmSafeDma = 17,
};
inline constexpr int kSndPrefCount = 18;
#else
  SndPrefScanDefaultIo = 15,
  SndPrefVdmSafeDma = 16,
};
inline constexpr int kSndPrefCount = 17;
#endif
inline constexpr int kSndDriverHandles = 16;
inline constexpr size_t kSndErrorTextSize = 256;

// Library-wide state: the preferences and the text of the last failure ("...\n").
extern int32_t SndPrefs[kSndPrefCount];
extern char SndErrorText[kSndErrorTextSize];

void SndStartup();
// Stores the value and returns the previous one; an index outside the table changes nothing and returns 0.
int32_t SndSetPreference(int index, int32_t value);
void SndShutdown();

using SndAllocFn = void* (*)(size_t bytes);
using SndFreeFn = void (*)(void* block);
SndAllocFn SndSetAllocHook(SndAllocFn fn);
SndFreeFn SndSetFreeHook(SndFreeFn fn);
// A block from the allocation function and its return to the free function: what a program uses for
// the buffers it hands the library, so that both come from one place.
void* SndAllocMemory(size_t bytes);
void SndFreeMemory(void* block);

// ---- Timer services -------------------------------------------------------------------------------

// A timer handle is the slot number times 4 (60 is slot 15, the BIOS tick); -1 is none. The callback
// argument is wide enough for a pointer.
using SndTimer = int32_t;
using SndTimerCallback = void (*)(uintptr_t argument);
inline constexpr SndTimer kSndNoTimer = -1;
inline constexpr int kSndTimerSlots = 16;

SndTimer SndAllocTimer(SndTimerCallback callback);
uintptr_t SndSetTimerUser(SndTimer timer, uintptr_t value);
void SndSetTimerPeriod(SndTimer timer, uint32_t microseconds);
void SndSetTimerRate(SndTimer timer, uint32_t hz);
void SndSetTimerPitCount(SndTimer timer, uint32_t count);
void SndStartTimer(SndTimer timer);
void SndStopTimer(SndTimer timer);
void SndStartAllTimers();
void SndStopAllTimers();
void SndReleaseTimer(SndTimer timer);
void SndReleaseAllTimers();
void SndUpdatePitRate();
void SndProgramPit(uint32_t count);
void SndPitDivisor(uint32_t microseconds);
uint32_t SndCurrentPitCount();
void SndRestoreTimerInterrupt();
// The library's protected-mode interrupt 8 handler. The tank build's defers the callbacks while its
// service lock is held and catches up on the first interrupt after.
#if defined(SND_TANK_BUILD)
void SndTimerInterruptDeferred();
#else
void SndTimerInterrupt();
#endif

uint32_t SndGetRealVector(int vector);  // segment in the high, offset in the low 16 bits
void SndSetRealVector(int vector, uint32_t segment_offset);
uint32_t SndDisableInterrupts();
void SndRestoreInterrupts(uint32_t flags);
void SndWaitRetrace(int count);
void SndCopyMemory(void* destination, const void* source, size_t length);

// ---- Driver images and driver calls ---------------------------------------------------------------

#pragma pack(push, 1)
struct SndIoParams {
  uint8_t bytes[24];
};
// The first 186 bytes of every driver image.
struct SndDriverHeader {
  char signature[7];
  uint8_t unused[5];
  uint16_t io_list_offset, io_list_segment;  // default I/O list
  uint16_t io_count;
  uint16_t env_name_offset, env_name_segment;
  SndIoParams io;
  int16_t service_rate;
  uint16_t cleared;
  uint16_t handle;
  uint16_t entry;
  uint32_t previous_vector;  // segment:offset of int 66h before this image
  char env_value[128];
};
#pragma pack(pop)
static_assert(sizeof(SndDriverHeader) == 186);

enum SndDriverType : int32_t { SndDriverDigital = 0, SndDriverMidi = 1 };

struct SndDriver {
  uint32_t far_pointer;  // segment in the high 16 bits, offset 0
  uint32_t linear;       // segment * 16
  pc::Lin<SndDriverHeader> header;
  int32_t type;
  SndTimer timer;
  void (*uninstall)(uintptr_t argument);
  uintptr_t callback_argument;
  uint32_t image_size;  // bytes of the image at `linear`: what the library reads of it stays inside
  uint16_t selector;    // of the conventional-memory block, given back at removal
  uint8_t shut_down;    // function 306h already ran (an output's uninstall stops the device itself)
};

// The registers of a driver call.
struct SndRegs {
  uint16_t ax, bx, cx, dx, si, di;
};

// Driver functions.
enum SndDriverFunction : uint16_t {
  SndDrvInstall = 0x300,
  SndDrvGetInfo = 0x301,
  SndDrvServe = 0x302,
  SndDrvParseEnvironment = 0x303,
  SndDrvDetect = 0x304,
  SndDrvInitDevice = 0x305,
  SndDrvShutdownDevice = 0x306,
  SndDrvStartOutput = 0x401,
  SndDrvStopOutput = 0x402,
  SndDrvHalfFilled = 0x405,
  SndDrvInitInstruments = 0x501,
  SndDrvSendMidi = 0x502,
  SndDrvInstallTimbres = 0x503,
  SndDrvTimbreStatus = 0x504,
  SndDrvProtectTimbre = 0x505,
};

// A block of conventional memory: its far pointer (segment:0), linear address and selector. The tank
// build locks it and really gives it back; the fighting games' build keeps it to the end.
int SndAllocDosMemory(uint32_t paragraphs, uint32_t* far_pointer, uint32_t* linear, uint16_t* selector = nullptr);
void SndFreeDosMemory(uint32_t linear, uint32_t far_pointer, uint16_t selector = 0);
SndDriver* SndInstallDriver(const void* image, uint32_t size);
void SndUninstallDriver(SndDriver* driver);
const SndIoParams* SndReadDriverEnvironment(SndDriver* driver);
int32_t SndCallDriver(SndDriver* driver, uint16_t function, const SndRegs* in, SndRegs* out);
void SndDriverServeCallback(uintptr_t driver);
// Kept for the programs that pass the driver's interrupt far pointer; it has no effect.
void SndDriverInterruptStub(uint32_t far_pointer);

// ---- File services ------------------------------------------------------------------------------

int32_t SndFileSize(const char* name);
void* SndLoadFile(const char* name, void* buffer);
int SndSaveFile(const char* name, const void* buffer, uint32_t length);
int SndAppendFile(const char* name, const void* buffer, uint32_t length);
int SndLastFileError();

// Driver images in the LX executable format. The source is an image in memory (with its size) or an
// open file (a DOS handle) when `image` is null.
struct SndLxSource {
  const uint8_t* image = nullptr;
  uint32_t size = 0;
  int file = -1;
};
int SndReadAt(const SndLxSource& source, uint32_t position, void* destination, uint32_t length);
uint32_t SndLxImageSize(const SndLxSource& source);
void* SndLoadLxImage(const SndLxSource& source, void* block);

#if defined(SND_TANK_BUILD)
// ---- The tank build: memory locks and the service lock -------------------------------------------

// Locks (unlocks) the linear range between two addresses given in either order, both ends included;
// 1 on success, else 0.
int SndLockRegion(uint32_t a, uint32_t b);
void SndUnlockRegion(uint32_t a, uint32_t b);
// The range from p to p + n, both included: n + 1 bytes.
int SndLockBlock(uint32_t p, uint32_t n);
void SndUnlockBlock(uint32_t p, uint32_t n);
// A block from the allocation function, locked; null when either fails.
void* SndAllocLocked(size_t bytes);
void SndFreeLocked(void* block, size_t bytes);
// Each locks its module's code and data once.
void SndLockCoreModule();
void SndLockDigitalModule();
void SndLockMixer();
void SndLockFileReader();
// While the counter is above 0 the timer interrupt counts time but runs no callback.
void SndEnterServiceLock();
void SndLeaveServiceLock();
int32_t SndServiceLockCount();
#endif

SND_END

#include "sound/digital.h"
#include "sound/xmidi.h"
