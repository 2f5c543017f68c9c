// What the parts of the sound library share inside: the timer slots, the driver table, the memory
// functions and the failure text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "sound/snd.h"
#include "sound/build.h"
#include "platform/pc.h"

SND_BEGIN

// The sixteen timer slots, held as parallel arrays as the interrupt handler walks them.
struct SndTimerSlotTable {
  std::array<SndTimerCallback, kSndTimerSlots> callback{};
  std::array<int32_t, kSndTimerSlots> state{};  // 0 free, 1 allocated and stopped, 2 running
  std::array<uint32_t, kSndTimerSlots> accumulator{};
  std::array<uint32_t, kSndTimerSlots> period{};
  std::array<int32_t, kSndTimerSlots> pending{};
  std::array<uintptr_t, kSndTimerSlots> argument{};
};
extern SndTimerSlotTable SndTimerSlots;

namespace snd {

inline constexpr int kSlotBios = 15;
inline constexpr SndTimer kBiosTimer = kSlotBios * 4;
inline constexpr uint32_t kBiosPeriodUs = 54925;

extern std::array<SndDriver*, kSndDriverHandles> driver_table;
extern bool started;

void* alloc(size_t bytes);
void release(void* block);
// The records and buffers the timer interrupt reaches: locked in the tank build, plain otherwise.
void* alloc_kept(size_t bytes);
void release_kept(void* block, size_t bytes);

// The tank build's service lock counter (always 0 in the other build).
extern int32_t service_lock;
// The tank build's modules lock themselves again after the next start-up.
void forget_module_locks();

// What the main program holds while it changes what the timer interrupt reads: interrupts off in the
// fighting games' build, the service lock in the tank build (time is still counted, callbacks wait).
class CriticalSection {
 public:
  CriticalSection() {
    if constexpr (kSndTankBuild) {
      ++service_lock;
    } else {
      flags_ = SndDisableInterrupts();
    }
  }
  ~CriticalSection() {
    pc::StopHold hold;
    if constexpr (kSndTankBuild) {
      --service_lock;
    } else {
      SndRestoreInterrupts(flags_);
    }
  }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  uint32_t flags_ = 0;
};
// Copies a fixed failure message into SndErrorText.
void fail(const char* message);
// Start and stop of the timer services (from SndStartup and SndShutdown).
void start_timer_services();

// The sizes of the blocks SndLoadFile filled, so that readers of a loaded image stay inside it.
void remember_loaded(const void* block, uint32_t size);
void forget_loaded(const void* block);
bool loaded_size(const void* block, uint32_t& size);

// A new output state for an image, from the library's allocation function, or null.
template <class Output>
Output* new_output(SndDriver* descriptor) {
  auto* output = static_cast<Output*>(alloc(sizeof(Output)));
  if (!output) return nullptr;
  ::new (static_cast<void*>(output)) Output{};
  output->descriptor = descriptor;
  output->timer = kSndNoTimer;
  return output;
}

// The linear addresses of the capability block (DX:AX) and the shared block (CX:BX) of function 301h.
inline void driver_info(SndDriver* descriptor, uint32_t& capabilities, uint32_t& shared) {
  SndRegs info{};
  SndCallDriver(descriptor, SndDrvGetInfo, nullptr, &info);
  capabilities = uint32_t(info.dx) * 16 + info.ax;
  shared = uint32_t(info.cx) * 16 + info.bx;
}

// Detection at one I/O block: the block goes into the image's header, then function 304h.
inline int detect_at(SndDriver* descriptor, const SndIoParams* io, const SndRegs* in) {
  std::memcpy(&descriptor->header->io, io, sizeof(SndIoParams));
  SndRegs out{};
  SndCallDriver(descriptor, SndDrvDetect, in, &out);
  return out.ax;
}

// Whether `bytes` bytes at the linear address `at` lie inside the image `descriptor` installed. The blocks a
// driver names lie in its image; a cut-short image names them past its end, over other blocks.
inline bool inside_image(const SndDriver* descriptor, uint32_t at, uint32_t bytes) {
  return at >= descriptor->linear && uint64_t(at) + bytes <= uint64_t(descriptor->linear) + descriptor->image_size;
}

// Finds the hardware for an output: the caller's I/O block, then the one the driver derives from its
// environment variable, then, when the preference asks for it, each block of the driver's own list.
template <class Output>
bool find_hardware(Output* output, SndDriver* descriptor, const SndIoParams* io,
                   int (*detect)(Output*, const SndIoParams*)) {
  if (io && detect(output, io)) return true;
  if (const SndIoParams* env = SndReadDriverEnvironment(descriptor); env && detect(output, env)) return true;
  if (SndPrefs[SndPrefScanDefaultIo] != 1) return false;
  const SndDriverHeader* h = descriptor->header.get();
  // The list is read only as far as it lies inside the image: the count is the driver's word, and a
  // block past the image's end is none of the driver's.
  const uint32_t list = uint32_t(h->io_list_segment) * 16 + h->io_list_offset;
  const uint64_t image_end = uint64_t(descriptor->linear) + descriptor->image_size;
  for (uint32_t i = 0; i < h->io_count; ++i) {
    const uint64_t at = uint64_t(list) + uint64_t(i) * sizeof(SndIoParams);
    if (at < descriptor->linear || at + sizeof(SndIoParams) > image_end) break;
    const auto block = pc::peek<SndIoParams>(uint32_t(at));
    if (detect(output, &block)) return true;
  }
  return false;
}

// Raises an XMIDI output's lock count for the life of the guard: the sequencer leaves its records alone.
struct XmidiLock {
  SndXmidiDriver* d;
  explicit XmidiLock(SndXmidiDriver* driver) : d(driver) { ++d->lock_count; }
  ~XmidiLock() { --d->lock_count; }
  XmidiLock(const XmidiLock&) = delete;
  XmidiLock& operator=(const XmidiLock&) = delete;
};

// Installation of a driver image followed by the output built on it; the image is uninstalled again when
// the output cannot be built.
template <class Output>
Output* install_output(SndDriver* descriptor, const SndIoParams* io, Output* (*build)(SndDriver*, const SndIoParams*)) {
  if (!descriptor) return nullptr;
  Output* output = build(descriptor, io);
  if (!output) SndUninstallDriver(descriptor);
  return output;
}
template <class Output>
Output* install_output_file(const char* name, const SndIoParams* io, Output* (*build)(SndDriver*, const SndIoParams*)) {
  void* block = SndLoadFile(name, nullptr);
  if (!block) {
    fail("Driver file not found\n");
    return nullptr;
  }
  // An empty file goes to the installation too, which refuses it with its text.
  const int32_t size = SndFileSize(name);
  SndDriver* descriptor = nullptr;
  if (size < 0) fail("Driver file not found\n");
  else descriptor = SndInstallDriver(block, uint32_t(size));
  release(block);
  return install_output(descriptor, io, build);
}

}  // namespace snd

SND_END
