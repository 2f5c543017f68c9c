// Timer services: sixteen software timers multiplexed on PIT channel 0 and interrupt 8, the real-mode
// vectors, the interrupt flag, the vertical-retrace wait and the overlapping copy.
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/services/dpmi.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

SndTimerSlotTable SndTimerSlots;

namespace {

constexpr uint32_t kNoPeriod = 0xFFFFFFFFu;

// What the timer services keep beside the slots. The handler runs on the host stack: the private
// 2048-byte stack and the data selector of the interrupt entry have no meaning here.
struct TimerServices {
  uint32_t current_period = kNoPeriod;  // microseconds the PIT runs at
  uint32_t pit_count = 0;               // count last written to channel 0
  int32_t busy = 0;                     // callbacks of an earlier tick are still running
  pc::FarPtr previous_handler{};        // protected-mode interrupt 8 before start-up
  uint32_t real_vector = 0;             // real-mode interrupt 8 as it was at start-up (never written)
};
TimerServices services;

int slot_of(SndTimer timer) { return timer >= 0 && timer / 4 < kSndTimerSlots ? timer / 4 : -1; }

void timer_interrupt();
#if defined(SND_TANK_BUILD)
constexpr auto& kTimerHandler = SndTimerInterruptDeferred;
#else
constexpr auto& kTimerHandler = SndTimerInterrupt;
#endif

}  // namespace

namespace snd {

int32_t service_lock = 0;

void start_timer_services() {
  service_lock = 0;
  services.busy = 0;
  services.current_period = kNoPeriod;
  for (int i = 0; i < kSndTimerSlots; ++i) {
    SndTimerSlots.state[size_t(i)] = 0;
    SndTimerSlots.accumulator[size_t(i)] = 0;
    SndTimerSlots.period[size_t(i)] = 0;
    SndTimerSlots.pending[size_t(i)] = 0;
  }
  services.real_vector = SndGetRealVector(8);
  services.previous_handler = dos::getvect(8);
  dos::setvect(8, pc::isr_ref(&kTimerHandler));
  SndTimerSlots.state[kSlotBios] = 2;
  SndSetTimerPeriod(kBiosTimer, kBiosPeriodUs);
}

}  // namespace snd

SndTimer SndAllocTimer(SndTimerCallback callback) {
  snd::CriticalSection section;
  SndTimer handle = kSndNoTimer;
  for (int i = 0; i < snd::kSlotBios; ++i) {
    if (SndTimerSlots.state[size_t(i)] == 0) {
      SndTimerSlots.state[size_t(i)] = 1;
      SndTimerSlots.callback[size_t(i)] = callback;
      handle = i * 4;
      break;
    }
  }
  return handle;
}

uintptr_t SndSetTimerUser(SndTimer timer, uintptr_t value) {
  int s = slot_of(timer);
  if (s < 0) return 0;
  snd::CriticalSection section;
  uintptr_t old = SndTimerSlots.argument[size_t(s)];
  SndTimerSlots.argument[size_t(s)] = value;
  return old;
}

void SndSetTimerPeriod(SndTimer timer, uint32_t microseconds) {
  int s = slot_of(timer);
  if (s < 0) return;
  snd::CriticalSection section;
  SndTimerSlots.period[size_t(s)] = microseconds;
  SndTimerSlots.accumulator[size_t(s)] = 0;
  SndUpdatePitRate();
}

void SndSetTimerRate(SndTimer timer, uint32_t hz) {
  if (hz == 0) return;  // a rate above 0 is the caller's duty; 0 would divide by zero
  SndSetTimerPeriod(timer, 1000000u / hz);
}

void SndSetTimerPitCount(SndTimer timer, uint32_t count) {
  uint32_t us = count == 0 ? snd::kBiosPeriodUs : uint32_t(uint64_t(count) * 10000u / 11932u);
  SndSetTimerPeriod(timer, us);
}

namespace {
void set_state(SndTimer timer, int32_t from, int32_t to) {
  int s = slot_of(timer);
  if (s < 0) return;
  snd::CriticalSection section;
  if (SndTimerSlots.state[size_t(s)] == from) SndTimerSlots.state[size_t(s)] = to;
}
}  // namespace

void SndStartTimer(SndTimer timer) { set_state(timer, 1, 2); }
void SndStopTimer(SndTimer timer) { set_state(timer, 2, 1); }

void SndStartAllTimers() {
  for (int i = snd::kSlotBios - 1; i >= 0; --i) SndStartTimer(i * 4);
}

void SndStopAllTimers() {
  for (int i = snd::kSlotBios - 1; i >= 0; --i) SndStopTimer(i * 4);
}

void SndReleaseTimer(SndTimer timer) {
  int s = slot_of(timer);
  if (s < 0) return;
  snd::CriticalSection section;
  SndTimerSlots.state[size_t(s)] = 0;
}

void SndReleaseAllTimers() {
  for (int i = snd::kSlotBios - 1; i >= 0; --i) SndReleaseTimer(i * 4);
}

void SndUpdatePitRate() {
  snd::CriticalSection section;
  uint32_t shortest = kNoPeriod;
  for (int i = 0; i < kSndTimerSlots; ++i)
    if (SndTimerSlots.state[size_t(i)] != 0 && SndTimerSlots.period[size_t(i)] < shortest)
      shortest = SndTimerSlots.period[size_t(i)];
  if (shortest != services.current_period) {
    services.current_period = shortest;
    SndPitDivisor(shortest);
    SndTimerSlots.accumulator.fill(0);
  }
}

void SndProgramPit(uint32_t count) {
  uint32_t flags = SndDisableInterrupts();
  pc::outp(0x43, 0x36);
  pc::outp(0x40, uint8_t(count));
  pc::outp(0x40, uint8_t(count >> 8));
  services.pit_count = count & 0xFFFF;
  SndRestoreInterrupts(flags);
}

void SndPitDivisor(uint32_t microseconds) {
  uint64_t count = uint64_t(microseconds) * 10000u / 8380u;
  // 54925 us and more, or a count past 16 bits, is the count 0, which the PIT counts as 65536.
  if (microseconds >= snd::kBiosPeriodUs || count > 0xFFFF) count = 0;
  SndProgramPit(uint32_t(count));
}

uint32_t SndCurrentPitCount() { return services.pit_count; }

void SndRestoreTimerInterrupt() {
  uint32_t flags = SndDisableInterrupts();
  SndProgramPit(0);
  dos::setvect(8, services.previous_handler);
  SndRestoreInterrupts(flags);
}

#if defined(SND_TANK_BUILD)
void SndTimerInterruptDeferred() { timer_interrupt(); }
#else
void SndTimerInterrupt() { timer_interrupt(); }
#endif

namespace {

void timer_interrupt() {
  // 1. Callbacks of an earlier tick still run: this tick is lost for every slot.
  if (services.busy != 0) {
    pc::outp(0x20, 0x20);
    return;
  }
  // 2. (Registers and the private stack are the host's.)
  ++services.busy;
  // 3. Count the tick for every running slot.
  for (int i = 0; i < kSndTimerSlots; ++i) {
    auto s = size_t(i);
    if (SndTimerSlots.state[s] != 2) continue;
    SndTimerSlots.accumulator[s] += services.current_period;
    if (SndTimerSlots.accumulator[s] >= SndTimerSlots.period[s]) {
      SndTimerSlots.accumulator[s] -= SndTimerSlots.period[s];
      ++SndTimerSlots.pending[s];
    }
  }
  // 4. Acknowledge and let further interrupts in. In the tank build, a tick that goes on to the previous
  // handler is acknowledged there (the BIOS sends its own end-of-interrupt): a second one here would find
  // nothing in service.
  const bool chained = kSndTankBuild && SndTimerSlots.pending[snd::kSlotBios] > 0;
  if (!chained) pc::outp(0x20, 0x20);
  pc::sti();
  // 5. The callbacks of the due slots, in slot order. While the tank build's service lock is held the
  // counts stay pending, and the first interrupt after its release runs them all.
  if (snd::service_lock <= 0) {
    for (int i = 0; i < snd::kSlotBios; ++i) {
      auto s = size_t(i);
      while (SndTimerSlots.pending[s] > 0) {
        --SndTimerSlots.pending[s];
        if (SndTimerSlots.callback[s]) SndTimerSlots.callback[s](SndTimerSlots.argument[s]);
      }
    }
  }
  // 6. Slot 15 due: the previous handler runs as if it had taken the interrupt itself. The tank build
  // takes one count, so a tick deferred past the service lock still reaches the BIOS later.
  if (SndTimerSlots.pending[snd::kSlotBios] > 0) {
    if constexpr (kSndTankBuild) {
      --SndTimerSlots.pending[snd::kSlotBios];
    } else {
      SndTimerSlots.pending[snd::kSlotBios] = 0;
    }
    --services.busy;
    pc::cli();
    pc::call_isr(services.previous_handler);
    return;
  }
  --services.busy;
}

}  // namespace

uint32_t SndGetRealVector(int vector) {
  pc::Far16 v = pc::dpmi::get_rm_vector(uint8_t(vector));
  return uint32_t(v.seg) << 16 | v.off;
}

void SndSetRealVector(int vector, uint32_t segment_offset) {
  pc::dpmi::set_rm_vector(uint8_t(vector), pc::Far16{uint16_t(segment_offset >> 16), uint16_t(segment_offset)});
}

uint32_t SndDisableInterrupts() { return pc::save_flags_cli(); }

void SndRestoreInterrupts(uint32_t flags) { pc::restore_flags(flags); }

void SndWaitRetrace(int count) {
  // The input status port is the CRTC base the BIOS keeps at 0040:0063, plus 6.
  const auto port = uint16_t(pc::far_read16({pc::kFlatData, 0x463}) + 6);
  for (int i = 0; i < count; ++i) {
    while (!(pc::inp(port) & 0x08)) {
    }
    while (pc::inp(port) & 0x08) {
    }
  }
}

void SndCopyMemory(void* destination, const void* source, size_t length) {
  // memmove copies backwards when the destination lies above the source inside it.
  std::memmove(destination, source, length);
}

SND_END
