// What the parts of the sound library share inside: the timer slots, the driver table, the memory
// functions and the failure text.
#pragma once

#include <array>
#include <cstdint>

#include "sound/snd.h"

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
// Copies a fixed failure message into SndErrorText.
void fail(const char* message);
// Start and stop of the timer services (from SndStartup and SndShutdown).
void start_timer_services();

}  // namespace snd
