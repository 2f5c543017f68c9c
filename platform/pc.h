// The program's view of the virtual PC: ports, far memory, the interrupt flag, software interrupts,
// handler tokens and guest addresses. Every call is an entry point at which interrupts may arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "platform/core/guest_memory.h"
#include "platform/core/machine.h"
#include "platform/core/types.h"

namespace pc {

// Holds the run's end for its lifetime: a destructor that reaches the platform (closing a file, freeing,
// shutting a driver down) declares one first, so no stop (limit, signal, watchdog) is thrown out of it;
// a stop due meanwhile ends the run at the next entry point after it.
class StopHold {
 public:
  StopHold() : m_(Machine::current_or_null()) {
    if (m_) m_->hold_stops();
  }
  ~StopHold() {
    if (m_) m_->release_stops();
  }
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
  Machine* m_;
};

uint8_t inp(uint16_t port);
uint16_t inpw(uint16_t port);
uint32_t inpd(uint16_t port);
void outp(uint16_t port, uint8_t v);
void outpw(uint16_t port, uint16_t v);
void outpd(uint16_t port, uint32_t v);

uint8_t far_read8(FarPtr p);
uint16_t far_read16(FarPtr p);
uint32_t far_read32(FarPtr p);
void far_write8(FarPtr p, uint8_t v);
void far_write16(FarPtr p, uint16_t v);
void far_write32(FarPtr p, uint32_t v);
// Reads the byte at p until its bits under `mask` lie in [lo, hi]; returns the last value read. The same
// as polling it in a loop; in a stepped run a device that knows when the value will get there lets the
// wait pass the time between in one step per clock event instead of a read per change.
uint8_t far_wait8(FarPtr p, uint8_t mask, uint8_t lo, uint8_t hi);
// n dwords at consecutive offsets (a register window's stream: each dword is one bus access).
void far_read_block32(FarPtr p, uint32_t* dst, size_t n);
void far_write_block32(FarPtr p, const uint32_t* src, size_t n);
// n dwords all to one offset (a FIFO port).
void far_write_fifo32(FarPtr p, const uint32_t* src, size_t n);
// Dword writes at offsets from p, in order: the same as a far_write32 for each, each its own entry
// point, taken in one call.
void far_write_run32(FarPtr p, const DwordAt* run, size_t n);
// far_write_block32(p, block, n) and then far_write_run32(q, run, k): the same writes and entries.
void far_write_block_run32(FarPtr p, const uint32_t* block, size_t n, FarPtr q, const DwordAt* run, size_t k);
// far_wait8(status, mask, lo, hi) and then far_write_block_run32(p, block, n, q, run, k): the same reads,
// writes, entries and idles; returns the status read last.
uint8_t far_wait8_write_block_run32(FarPtr status, uint8_t mask, uint8_t lo, uint8_t hi, FarPtr p,
                                    const uint32_t* block, size_t n, FarPtr q, const DwordAt* run, size_t k);

void cli();
void sti();
uint32_t save_flags_cli();
void restore_flags(uint32_t f);  // IF set only if bit 9 of f is
uint32_t flags();                // bit 9 = IF, bit 1 always set

void idle();
void int86(uint8_t vec, Regs& r);
void call_isr(FarPtr handler);  // pushf + call far
FarPtr isr_ref(IsrFn fn);
FarPtr callback_ref(RegsFn fn);

// Guest addresses. Library code reaches guest memory only through the accessors below, and each checks
// the whole span it hands out against guest memory first: a read needs RAM or ROM, a write (a pointer or
// span to non-const) needs RAM. An address outside them is a GuestFault naming it, never a host access.
// While the run's end is held (a destructor), the fault becomes the run's stop instead and the access
// completes without reaching the guest: the span handed out is scratch memory apart from the guest's
// (reads give zeros, writes are lost), and a foreign pointer's address is GuestMemory::kNowhere.
uint32_t lin(const void* p);
bool guest_readable(uint32_t linear, uint64_t bytes);
bool guest_writable(uint32_t linear, uint64_t bytes);
// The host address of [linear, linear + bytes) when it may be read (or written); else the GuestFault, or
// the scratch while the run's end is held. The accessors' full check, out of line.
uint8_t* check_guest(uint32_t linear, uint64_t bytes, bool write);

template <class T>
constexpr uint64_t guest_size() {
  if constexpr (std::is_void_v<T>)
    return 1;
  else
    return sizeof(T);
}
// A host pointer to `count` objects of T at a guest address.
template <class T>
T* ptr(uint32_t linear, size_t count = 1) {
  // A count beyond the address space is refused as a whole (the product could wrap).
  const uint64_t bytes = count > GuestMemory::kSpace ? GuestMemory::kSpace + 1 : guest_size<T>() * count;
  const GuestMemory& mem = Machine::current().mem();
  if (!mem.surely_allows(linear, bytes, !std::is_const_v<T>)) [[unlikely]]
    return reinterpret_cast<T*>(check_guest(linear, bytes, !std::is_const_v<T>));
  return reinterpret_cast<T*>(mem.host(linear));
}
template <class T>
std::span<T> span_at(uint32_t linear, size_t count) {
  if (count == 0) return {};
  return {ptr<T>(linear, count), count};
}
// A value of T read from, or written to, a guest address of any alignment.
template <class T>
T peek(uint32_t linear) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, ptr<const uint8_t>(linear, sizeof(T)), sizeof(T));
  return v;
}
template <class T>
void poke(uint32_t linear, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(ptr<uint8_t>(linear, sizeof(T)), &v, sizeof(T));
}
// A zero-terminated text at a guest address, at most `max` characters, into out (which holds max + 1).
// The text ends early, without a fault, where guest memory stops being readable. Returns its length.
size_t read_guest_text(uint32_t linear, char* out, size_t max);

// A typed 32-bit guest address: what a record stores where the hardware or DOS sees an address.
template <class T>
struct Lin {
  uint32_t addr = 0;
  T* get() const { return addr ? ptr<T>(addr) : nullptr; }
  // `count` objects from this address, checked as a whole.
  std::span<T> span(size_t count) const { return span_at<T>(addr, count); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return addr != 0; }
  Lin operator+(ptrdiff_t elems) const { return {uint32_t(addr + elems * ptrdiff_t(sizeof(T)))}; }
  template <class U>
  Lin<U> cast() const {
    return {addr};
  }
  static Lin of(const T* p) { return {p ? lin(p) : 0}; }
  friend bool operator==(const Lin&, const Lin&) = default;
};
static_assert(sizeof(Lin<int>) == 4);

}  // namespace pc
