// The program-facing entry points of the virtual PC.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/pc.h"

namespace pc {

namespace {
constexpr uint32_t kPortCost = 1;
constexpr uint32_t kIntCost = 4;
constexpr uint64_t kPortKey = 1ull << 32, kAddrKey = 2ull << 32;

constexpr uint32_t width_mask(int width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

// One bus access for the MMIO log; callers look at the log's one flag first.
void log_mmio(Machine& m, Log::Op op, uint32_t l, int width, uint32_t v) {
  if (m.log().wants(Log::Kind::Mmio, l)) m.log().record(Log::Kind::Mmio, op, l, uint8_t(width), v & width_mask(width));
}

// Ends the run, or while the run's end is held makes the fault its stop: the access is then left undone
// (a read gives zeros, a write is lost).
[[gnu::noinline]] void bad_far_access(Machine& m) {
  constexpr const char* kWhy = "far access outside its segment's limit or through a bad selector";
  if (!m.fault_while_held(kWhy)) m.abort(RunStatus::Fault, kWhy);
}

// Inline at every far access; the fault goes out of line. Empty where the access is left undone.
inline std::optional<uint32_t> resolve(Machine& m, FarPtr p, uint32_t size) {
  const auto l = m.desc().resolve(p.sel, p.off, size);
  if (!l) [[unlikely]]
    bad_far_access(m);
  return l;
}

uint32_t port_in(uint16_t port, int width) {
  Machine& m = Machine::current();
  m.enter(kPortCost);
  uint32_t v = m.ports().in(port, width);
  if (!m.port_effectful(port)) m.looked(kPortKey | port, v, false);
  return v;
}

void port_out(uint16_t port, int width, uint32_t v) {
  Machine& m = Machine::current();
  m.enter(kPortCost);
  m.ports().out(port, width, v);
}

uint32_t far_in(FarPtr p, int width) {
  Machine& m = Machine::current();
  m.enter(0);
  const auto at = resolve(m, p, uint32_t(width));
  if (!at) [[unlikely]]
    return 0;
  const uint32_t l = *at;
  uint32_t v = m.phys().read(l, width);
  if (m.log().enabled(Log::Kind::Mmio)) log_mmio(m, Log::Op::Read, l, width, v);
  m.looked(kAddrKey | l, v, true);
  return v;
}

// Inline in each entry point that waits, so a wait and what follows it share one call.
[[gnu::always_inline]] inline uint32_t far_wait(Machine& m, FarPtr p, int width, uint32_t mask, uint32_t lo,
                                                uint32_t hi) {
  uint32_t l = 0;
  PhysBus::Hit hit;
  bool device = false;
  // Whether l and the device still stand as found: after an idle that ran wake-ups alone, no program or
  // device code ran that could have moved the segment or the device.
  bool found = false;
  uint64_t code_ran = 0;
  for (;;) {
    // far_in, keeping the device it reached for the question below.
    m.enter(0);
    if (!found || m.code_ran() != code_ran) {
      const auto at = resolve(m, p, uint32_t(width));
      if (!at) [[unlikely]]
        return 0;  // no register to wait on
      l = *at;
      device = m.phys().find(l, hit);
    }
    found = false;
    const uint32_t v = device ? hit.dev->read(hit.off, width) : m.phys().read(l, width);
    const uint64_t now = m.clock().now(), ran = m.clock().events_run();
    if (m.log().enabled(Log::Kind::Mmio)) log_mmio(m, Log::Op::Read, l, width, v);
    m.looked(kAddrKey | l, v, true);
    if ((v & mask) >= lo && (v & mask) <= hi) return v;
    if (!m.stepped()) continue;
    if (m.clock().now() != now || m.clock().events_run() != ran) {
      // Looking idled, and what ran may have moved the segment or the device: find them again.
      const auto again = m.desc().resolve(p.sel, p.off, uint32_t(width));
      if (!again) continue;
      l = *again;
      device = m.phys().find(l, hit);
    }
    if (!device || !hit.dev->ready_at(hit.off, width, mask, lo, hi)) continue;
    // Nothing can change the value before the next clock event: run it, then read again.
    code_ran = m.code_ran();
    m.idle();
    found = true;
  }
}

void far_out(FarPtr p, int width, uint32_t v) {
  Machine& m = Machine::current();
  m.enter(0);
  const auto at = resolve(m, p, uint32_t(width));
  if (!at) [[unlikely]]
    return;
  const uint32_t l = *at;
  if (m.log().enabled(Log::Kind::Mmio)) log_mmio(m, Log::Op::Write, l, width, v);
  // A device register is the common case: straight to it, as the bus would go.
  PhysBus::Hit hit;
  if (m.phys().find(l, hit))
    hit.dev->write(hit.off, width, v);
  else
    m.phys().write(l, width, v);
}

// The writes of far_write_block32 after its entry.
void write_block(Machine& m, FarPtr p, const uint32_t* src, size_t n) {
  if (n == 0) return;
  const auto at = resolve(m, p, uint32_t(n * 4));
  if (!at) [[unlikely]]
    return;
  const uint32_t l = *at;
  if (m.log().enabled(Log::Kind::Mmio)) {
    // Logged: one bus access after another, as the device would take them one by one.
    for (size_t i = 0; i < n; ++i) {
      log_mmio(m, Log::Op::Write, l + uint32_t(i * 4), 4, src[i]);
      m.phys().write(l + uint32_t(i * 4), 4, src[i]);
    }
    return;
  }
  PhysBus::Hit hit;
  if (m.phys().find(l, hit)) {
    hit.dev->write_block32(hit.off, src, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) m.phys().write(l + uint32_t(i * 4), 4, src[i]);
}

// write_run with the MMIO log on: each write entered, logged and made alone.
void write_run_logged(Machine& m, FarPtr p, const DwordAt* run, size_t n, bool entered) {
  for (size_t i = 0; i < n; ++i) {
    if (i == 0 && !entered)
      m.enter(0);
    else
      m.enter_again();
    const auto l = resolve(m, FarPtr{p.sel, p.off + run[i].offset}, 4);
    if (!l) [[unlikely]]
      continue;
    log_mmio(m, Log::Op::Write, *l, 4, run[i].value);
    m.phys().write(*l, 4, run[i].value);
  }
}

// How many of the first n writes of a run at segment offset `base` stay, one after another, inside the
// segment (a dword at most `limit` - 3) and inside a device window of `size` bytes starting at segment
// offset `window` (both modulo 2^32, as linear addresses wrap).
size_t writes_inside(uint32_t base, const DwordAt* run, size_t n, uint32_t limit, uint32_t window, uint32_t size) {
  if (limit >= 3 && uint64_t(window) + size <= GuestMemory::kSpace) {
    // The window does not wrap: both bounds make one range [window, last], a single compare a write.
    const uint64_t last = std::min<uint64_t>(uint64_t(window) + size - 1, limit - 3);
    if (last < window) return 0;
    const uint32_t span = uint32_t(last - window), bias = base - window;
    size_t k = 0;
#if defined(__SSE2__)
    static_assert(sizeof(DwordAt) == 8 && offsetof(DwordAt, offset) == 0);
    // Four writes at a time while all lie inside, as a run usually does whole: two writes to a load, the
    // offsets in lanes 0 and 2. Adding the bias with its top bit flipped flips the sum's, which makes the
    // unsigned compare with the span a signed one.
    const __m128i add = _mm_set1_epi32(int32_t(bias ^ 0x80000000u)), top = _mm_set1_epi32(int32_t(span ^ 0x80000000u));
    const auto four_inside = [&](size_t at) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + at + 2));
      const __m128i out = _mm_or_si128(_mm_cmpgt_epi32(_mm_add_epi32(a, add), top),
                                       _mm_cmpgt_epi32(_mm_add_epi32(b, add), top));
      return (_mm_movemask_epi8(out) & 0x0F0F) == 0;
    };
    for (; k + 4 <= n; k += 4) {
      if (!four_inside(k)) break;  // one of the four lies outside: found below
    }
    // Fewer than four left after writes all inside: the run's last four tell at once whether they are too.
    if (k + 4 > n && k != n && n >= 4 && four_inside(n - 4)) return n;
#endif
    while (k < n && uint32_t(bias + run[k].offset) <= span) ++k;
    return k;
  }
  size_t k = 0;
  for (; k < n; ++k) {
    const uint32_t off = base + run[k].offset;
    if (uint64_t(off) + 3 > limit || off - window >= size) break;
  }
  return k;
}

// How many writes of a run go to the device in one call from run[0], which resolved to linear address l in
// the device's window `hit`: it and those of the `quiet` after it that stay inside the segment and the window.
size_t run_reach(Machine& m, FarPtr p, const DwordAt* run, size_t quiet, uint32_t l, const PhysBus::Hit& hit) {
  // The selector resolved run[0]: its segment starts at l - offset; the others need its limit.
  const uint32_t segment_base = l - (p.off + run[0].offset), limit = m.desc().limit(p.sel);
  return 1 + writes_inside(p.off, run + 1, quiet, limit, l - hit.off - segment_base, hit.size);
}

// The writes of far_write_run32, each its own entry; `entered`: an entry point of this call came before.
void write_run(Machine& m, FarPtr p, const DwordAt* run, size_t n, bool entered) {
  if (m.log().enabled(Log::Kind::Mmio)) return write_run_logged(m, p, run, n, entered);
  for (size_t i = 0; i < n;) {
    // The writes after this one whose entries would find nothing to do go to the device with it, as far
    // as they stay inside the segment and the device's window; the device stops after any write that
    // could give the next entry something to do.
    size_t quiet;
    if (i == 0 && !entered) {
      quiet = m.enter_run(n - 1);
    } else {
      quiet = m.enter_again(n - i - 1);
    }
    const auto at = resolve(m, FarPtr{p.sel, p.off + run[i].offset}, 4);
    if (!at) [[unlikely]] {
      ++i;
      continue;
    }
    const uint32_t l = *at;
    PhysBus::Hit hit;
    if (!m.phys().find(l, hit)) {
      m.phys().write(l, 4, run[i].value);
      ++i;
      continue;
    }
    const size_t taken = hit.dev->write_run32(hit.off - run[i].offset, run + i, run_reach(m, p, run + i, quiet, l, hit));
    m.entered_again(taken - 1);
    i += taken;
  }
}
}  // namespace

uint8_t inp(uint16_t port) { return uint8_t(port_in(port, 1)); }
uint16_t inpw(uint16_t port) { return uint16_t(port_in(port, 2)); }
uint32_t inpd(uint16_t port) { return port_in(port, 4); }
void outp(uint16_t port, uint8_t v) { port_out(port, 1, v); }
void outpw(uint16_t port, uint16_t v) { port_out(port, 2, v); }
void outpd(uint16_t port, uint32_t v) { port_out(port, 4, v); }

uint8_t far_read8(FarPtr p) { return uint8_t(far_in(p, 1)); }
uint8_t far_wait8(FarPtr p, uint8_t mask, uint8_t lo, uint8_t hi) {
  return uint8_t(far_wait(Machine::current(), p, 1, mask, lo, hi));
}
uint16_t far_read16(FarPtr p) { return uint16_t(far_in(p, 2)); }
uint32_t far_read32(FarPtr p) { return far_in(p, 4); }
void far_write8(FarPtr p, uint8_t v) { far_out(p, 1, v); }
void far_write16(FarPtr p, uint16_t v) { far_out(p, 2, v); }
void far_write32(FarPtr p, uint32_t v) { far_out(p, 4, v); }

void far_read_block32(FarPtr p, uint32_t* dst, size_t n) {
  Machine& m = Machine::current();
  m.enter(0);
  if (n == 0) return;
  const auto at = resolve(m, p, uint32_t(n * 4));
  if (!at) [[unlikely]] {
    std::fill(dst, dst + n, 0u);
    return;
  }
  const uint32_t l = *at;
  const bool logged = m.log().enabled(Log::Kind::Mmio);
  for (size_t i = 0; i < n; ++i) {
    dst[i] = m.phys().read(l + uint32_t(i * 4), 4);
    if (logged) log_mmio(m, Log::Op::Read, l + uint32_t(i * 4), 4, dst[i]);
  }
}

void far_write_block32(FarPtr p, const uint32_t* src, size_t n) {
  Machine& m = Machine::current();
  m.enter(0);
  write_block(m, p, src, n);
}

void far_write_run32(FarPtr p, const DwordAt* run, size_t n) {
  write_run(Machine::current(), p, run, n, false);
}

namespace {
// far_write_block_run32 from its entry on. Inline in each entry point that sends a block and a run.
[[gnu::always_inline]] inline void write_block_run(Machine& m, FarPtr p, const uint32_t* block, size_t n,
                                                   FarPtr q, const DwordAt* run, size_t k) {
  const size_t quiet = m.enter_run(k);
  if (n != 0 && quiet != 0 && !m.log().enabled(Log::Kind::Mmio)) {
    // Where the block and the run's first write reach one device and that write's entry would only do the
    // bookkeeping, the device takes the block and as much of the run as it can in one call.
    const auto at = m.desc().resolve(p.sel, p.off, uint32_t(n * 4));
    PhysBus::Hit hit;
    if (at && m.phys().find(*at, hit)) {
      size_t reach = 0;  // the run's writes from the first that go to the device in the same call
      uint32_t bias = 0;
      if (q.sel == p.sel) {
        // One segment: the window starts at segment offset p.off - hit.off, and a write that stays in the
        // segment and the window is a write the device would get alone.
        const uint32_t window = p.off - hit.off;
        reach = writes_inside(q.off, run, quiet, m.desc().limit(q.sel), window, hit.size);
        bias = q.off - window;
      } else if (const auto l = m.desc().resolve(q.sel, q.off + run[0].offset, 4)) {
        PhysBus::Hit run_hit;
        if (m.phys().find(*l, run_hit) && run_hit.dev == hit.dev) {
          reach = run_reach(m, q, run, quiet - 1, *l, run_hit);
          bias = run_hit.off - run[0].offset;
        }
      }
      if (reach != 0) {
        const size_t taken = hit.dev->write_block_run32(hit.off, block, n, bias, run, reach);
        m.entered_again(taken);
        if (taken < k) write_run(m, q, run + taken, k - taken, true);
        return;
      }
    }
  }
  write_block(m, p, block, n);
  write_run(m, q, run, k, true);
}
}  // namespace

void far_write_block_run32(FarPtr p, const uint32_t* block, size_t n, FarPtr q, const DwordAt* run,
                           size_t k) {
  write_block_run(Machine::current(), p, block, n, q, run, k);
}

uint8_t far_wait8_write_block_run32(FarPtr status, uint8_t mask, uint8_t lo, uint8_t hi, FarPtr p,
                                    const uint32_t* block, size_t n, FarPtr q, const DwordAt* run, size_t k) {
  Machine& m = Machine::current();
  const auto v = uint8_t(far_wait(m, status, 1, mask, lo, hi));
  write_block_run(m, p, block, n, q, run, k);
  return v;
}

void far_write_fifo32(FarPtr p, const uint32_t* src, size_t n) {
  Machine& m = Machine::current();
  m.enter(0);
  const auto at = resolve(m, p, 4);
  if (!at) [[unlikely]]
    return;
  const uint32_t l = *at;
  if (m.log().enabled(Log::Kind::Mmio)) {
    for (size_t i = 0; i < n; ++i) {
      log_mmio(m, Log::Op::Write, l, 4, src[i]);
      m.phys().write(l, 4, src[i]);
    }
    return;
  }
  PhysBus::Hit hit;
  if (m.phys().find(l, hit)) {
    for (size_t i = 0; i < n; ++i) hit.dev->write(hit.off, 4, src[i]);
    return;
  }
  for (size_t i = 0; i < n; ++i) m.phys().write(l, 4, src[i]);
}

void cli() {
  Machine& m = Machine::current();
  m.enter(0);
  m.set_if(false);
  m.queried();
}

void sti() {
  Machine& m = Machine::current();
  m.set_if(true);
  m.enter(0);
  m.queried();
}

uint32_t flags() {
  Machine& m = Machine::current();
  m.enter(0);
  m.queried();
  return 0x0002u | (m.interrupts_enabled() ? Regs::kIF : 0u);
}

uint32_t save_flags_cli() {
  Machine& m = Machine::current();
  m.enter(0);
  uint32_t f = 0x0002u | (m.interrupts_enabled() ? Regs::kIF : 0u);
  m.set_if(false);
  m.queried();
  return f;
}

void restore_flags(uint32_t f) {
  Machine& m = Machine::current();
  m.set_if(f & Regs::kIF);
  m.enter(0);
  m.queried();
}

void idle() {
  Machine& m = Machine::current();
  m.enter(0);
  m.input_poll_empty();
  m.idle();
}

void int86(uint8_t vec, Regs& r) {
  Machine& m = Machine::current();
  m.enter(kIntCost);
  m.int86(vec, r);
}

void call_isr(FarPtr handler) {
  Machine& m = Machine::current();
  m.enter(0);
  m.call_handler(handler);
}

FarPtr isr_ref(IsrFn fn) { return Machine::current().token_for(fn); }
FarPtr callback_ref(RegsFn fn) { return Machine::current().token_for(fn); }

uint32_t lin(const void* p) {
  Machine& m = Machine::current();
  if (m.mem().contains(p)) [[likely]]
    return m.mem().linear(p);
  m.guest_fault("host pointer outside guest memory used as a guest address");
  return GuestMemory::kNowhere;
}

bool guest_readable(uint32_t linear, uint64_t bytes) {
  if (bytes == 0) return true;
  if (bytes >= GuestMemory::kSpace || bytes > GuestMemory::kSpace - linear) return false;
  return Machine::current().mem().is_readable(linear, uint32_t(bytes));
}

bool guest_writable(uint32_t linear, uint64_t bytes) {
  if (bytes == 0) return true;
  if (bytes >= GuestMemory::kSpace || bytes > GuestMemory::kSpace - linear) return false;
  return Machine::current().mem().is_ram(linear, uint32_t(bytes));
}

uint8_t* check_guest(uint32_t linear, uint64_t bytes, bool write) {
  Machine& m = Machine::current();
  if (write ? guest_writable(linear, bytes) : guest_readable(linear, bytes)) return m.mem().host(linear);
  char what[120];
  std::snprintf(what, sizeof what, "%s of %llu byte(s) at guest address %08Xh outside guest %s",
                write ? "write" : "read", static_cast<unsigned long long>(bytes), linear, write ? "RAM" : "memory");
  m.guest_fault(what);
  // Held: the fault is the run's stop now, and the access completes on the scratch. A span larger than
  // that (a count past the guest's space) nothing can stand in for: the run ends where it stands.
  if (bytes > GuestMemory::kScratchBytes) m.end_where_held();
  return m.mem().scratch(bytes, write);
}

size_t read_guest_text(uint32_t linear, char* out, size_t max) {
  size_t n = 0;
  for (; n < max; ++n) {
    const uint64_t at = uint64_t(linear) + n;
    if (at >= GuestMemory::kSpace || !guest_readable(uint32_t(at), 1)) break;
    out[n] = *reinterpret_cast<const char*>(Machine::current().mem().host(uint32_t(at)));
    if (!out[n]) break;
  }
  out[n] = '\0';
  return n;
}

}  // namespace pc
