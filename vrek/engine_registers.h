// Engine register access, the FIFO, busy and transfer waits, the primitive prologue and the command transfer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vrek/engine_state.h"

namespace vrek {

inline pc::FarPtr regAt(pc::FarPtr window, uint32_t offset) { return {window.sel, window.off + offset}; }
inline pc::FarPtr regAt(uint32_t offset) { return regAt(engine().window, offset); }
inline void writeReg(uint32_t offset, uint32_t v) { pc::far_write32(regAt(offset), v); }
// The same through the window of the engine state the caller holds.
inline void writeReg(const EngineState& e, uint32_t offset, uint32_t v) { pc::far_write32(regAt(e.window, offset), v); }
inline void writeReg8(uint32_t offset, uint8_t v) { pc::far_write8(regAt(offset), v); }
inline uint8_t readReg8(uint32_t offset) { return pc::far_read8(regAt(offset)); }

// Register writes with nothing read between them, collected and sent in order in one call (each is still
// its own bus write, as writeReg makes it).
template <size_t N>
class RegisterRun {
 public:
  void write(uint32_t offset, uint32_t v) { run_[n_++] = {offset, v}; }
  void send() { send(engine().window); }
  // The same through a register window the caller already holds.
  void send(pc::FarPtr window) {
    if (n_ != 0) pc::far_write_run32(window, run_.data(), n_);
    n_ = 0;
  }
  // A dword block at `blockAt` (as pc::far_write_block32 writes it), then the run, in one call.
  void sendAfter(pc::FarPtr blockAt, std::span<const uint32_t> block) { sendAfter(engine().window, blockAt, block); }
  // The same through a register window the caller already holds.
  void sendAfter(pc::FarPtr window, pc::FarPtr blockAt, std::span<const uint32_t> block) {
    pc::far_write_block_run32(blockAt, block.data(), block.size(), window, run_.data(), n_);
    n_ = 0;
  }
  // fifoWait(window, slots) first, in the same call.
  void sendAfterWait(uint32_t slots, pc::FarPtr window, pc::FarPtr blockAt, std::span<const uint32_t> block) {
    pc::far_wait8_write_block_run32(regAt(window, reg::kFreeSlots), 0xFF,
                                    uint8_t(std::min<uint32_t>(slots, 0xFF)), 0xFF, blockAt, block.data(),
                                    block.size(), window, run_.data(), n_);
    n_ = 0;
  }

 private:
  std::array<pc::DwordAt, N> run_;  // only the first n_ are ever read
  size_t n_ = 0;
};

// Reads the free-slot byte until it shows at least n.
void fifoWait(uint32_t n);
// The same through a register window the caller already holds.
inline void fifoWait(pc::FarPtr window, uint32_t n) {
  pc::far_wait8(regAt(window, reg::kFreeSlots), 0xFF, uint8_t(std::min<uint32_t>(n, 0xFF)), 0xFF);
}
inline void fifoWait(const EngineState& e, uint32_t n) { fifoWait(e.window, n); }
// Reads the status byte until the engine is no longer busy.
void idleWait();
// Reads the window-mode byte until no bus-DMA command transfer runs.
void transferWait();

// Steps 1 to 3 of every primitive: transfer wait, register resync after OpSync, RC load when another
// RC is loaded. Returns true when the primitive must write its set-up registers (set-up id `id` not
// current, or the RC was just loaded); the caller writes them and sets the set-up id.
bool primitivePrologue(int32_t id);

// Takes the next command buffer (alternating) and returns its linear start.
uint32_t takeCommandBuffer();
// Sends the general-write groups written into the current command buffer from `start` up to `end`
// (linear addresses, whole dwords), by CPU copy or ISA DMA as the engine was set up.
void sendCommands(uint32_t start, uint32_t end);

}  // namespace vrek
