// Counters of the KVX card's blocks for things the library never does (bad index, excess data, ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::kvx {

// One line per counter. A block that needs a new counter adds one X(...) line here;
// the struct, the sum and the name list follow from it.
//   width          byte/word access to a dword-only place, or a wide access to a byte register
//   unknown        first write to an unlisted register offset
//   windowOff      window data written while the window is off
//   excessLoad     pixel-load data with no unfinished load (expected: a two-pass put sends one extra)
//   readUnderflow  window read in use 3 with nothing queued
//   index          general-write group index >= 0x80
//   dmaEmpty       bus DMA started with nothing to pull
//   dmaOverrun     bus DMA still had data after one pass of the largest channel (an auto-initialising
//                  channel never finishes): it goes on at bus speed until the channel is masked
//   op             start with an unknown op code
//   vram           engine access outside VRAM
//   noZ            Z op with an engine memory code that places no Z buffer
//   loadAbandoned  a start while a pixel load still waited for data
//   fifoOverflow   reserved for a queue that can overflow
//   synth          malformed clock-synthesiser serial word
//   opCut          an op stopped after as many positions as the memory holds pixels (rows overlap)
#define PC_KVX_DIAG_COUNTERS(X) \
  X(width)                      \
  X(unknown)                    \
  X(windowOff)                  \
  X(excessLoad)                 \
  X(readUnderflow)              \
  X(index)                      \
  X(dmaEmpty)                   \
  X(dmaOverrun)                 \
  X(op)                         \
  X(vram)                       \
  X(noZ)                        \
  X(loadAbandoned)              \
  X(fifoOverflow)               \
  X(synth)                      \
  X(opCut)

struct Diag {
#define PC_KVX_DIAG_FIELD(name) uint64_t name = 0;
  PC_KVX_DIAG_COUNTERS(PC_KVX_DIAG_FIELD)
#undef PC_KVX_DIAG_FIELD

  // Sum of every counter except the expected ones (excessLoad).
  uint64_t unexpected() const {
    uint64_t sum = 0;
#define PC_KVX_DIAG_SUM(name) sum += name;
    PC_KVX_DIAG_COUNTERS(PC_KVX_DIAG_SUM)
#undef PC_KVX_DIAG_SUM
    return sum - excessLoad;
  }

  // Calls f(name, value) for every counter, in declaration order (dumps, test messages).
  template <class F>
  void for_each(F&& f) const {
#define PC_KVX_DIAG_VISIT(name) f(std::string_view{#name}, name);
    PC_KVX_DIAG_COUNTERS(PC_KVX_DIAG_VISIT)
#undef PC_KVX_DIAG_VISIT
  }

  bool operator==(const Diag&) const = default;
};

}  // namespace pc::kvx
