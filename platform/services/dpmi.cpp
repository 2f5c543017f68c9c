// The DPMI host functions and the typed program-side wrappers.
#include "platform/services/dpmi.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/core/faults.h"
#include "platform/core/machine.h"
#include "platform/pc.h"

namespace pc {

namespace {
// 80xxh are DPMI error codes; 0008h and 0009h are the DOS codes used by the DOS memory functions
// 0100h-0102h.
constexpr uint16_t kUnsupported = 0x8001, kDescriptorUnavailable = 0x8011, kInvalidSelector = 0x8022,
                   kInvalidValue = 0x8021, kDosNoMemory = 0x0008, kDosBadBlock = 0x0009;
constexpr uint32_t kIretStubLinear = layout::kIretStub;

// Byte limit of a paragraph count: 10h paragraphs is 256 bytes, limit FFh. Zero paragraphs gives
// limit 0.
uint32_t paragraphs_to_limit(uint16_t paras) { return paras ? uint32_t(paras) * 16 - 1 : 0; }
}  // namespace

Dpmi::Dpmi(Machine& m) : m_(m) {
  m.set_service(0x31, [this](Regs& r) { service(r); });
  // Any DOS block still allocated when the leak check runs is reported as a leak.
  m.add_leak_check([this](Leaks& l) {
    if (size_t n = m_.dosmem().live_blocks())
      l.items.push_back(std::to_string(n) + " DOS memory block(s) left allocated");
  });
}

// Linear search of blocks_ by segment; returns 0 when no selector maps it.
uint16_t Dpmi::selector_of_block(uint16_t seg) const {
  for (auto [sel, s] : blocks_)
    if (s == seg) return sel;
  return 0;
}

void Dpmi::fail(Regs& r, uint16_t code) const {
  r.set_ax(code);
  r.set_cf(true);
}

template <class T>
T* Dpmi::operand(Regs& r) const {
  // A host side pointer wins over ES:EDI; otherwise the whole of sizeof(T) must resolve to RAM.
  if (r.es_ptr) return static_cast<T*>(r.es_ptr);
  auto l = m_.desc().resolve(r.es, r.edi, sizeof(T));
  if (!l || !m_.mem().is_ram(*l, sizeof(T))) m_.abort(RunStatus::Fault, "int 31h: ES:EDI is not a buffer in memory");
  return reinterpret_cast<T*>(m_.mem().host(*l));
}

void Dpmi::service(Regs& r) {
  uint16_t fn = r.ax();
  // CF is cleared first, so every path that does not call fail returns CF clear. Injected faults
  // report DOS no-memory with the largest block in BX for 0100h and 0102h, and
  // descriptor-unavailable for everything else.
  r.set_cf(false);
  if (m_.faults().dpmi_should_fail(fn)) {
    m_.log().warn(m_.clock().now(), "int 31h: function " + std::to_string(fn) + " failed by request");
    fail(r, fn == 0x0100 || fn == 0x0102 ? kDosNoMemory : kDescriptorUnavailable);
    if (fn == 0x0100 || fn == 0x0102) r.set_bx(m_.dosmem().largest());
    return;
  }
  Descriptors& d = m_.desc();
  switch (fn) {
    case 0x0000: {  // allocate CX descriptors (consecutive selectors are not needed: CX=1)
      if (r.cx() != 1) m_.log().warn(m_.clock().now(), "int 31h 0000h: only CX=1 is supported");
      // The new descriptor starts at base 0 with limit 0.
      auto sel = d.alloc(0, 0);
      if (!sel) return fail(r, kDescriptorUnavailable);
      r.set_ax(*sel);
      return;
    }
    case 0x0001:
      if (!d.free(r.bx())) return fail(r, kInvalidSelector);
      return;
    case 0x0007:
      // CX holds the high word and DX the low word of the base; the limit in 0008h is split the
      // same way.
      if (!d.set_base(r.bx(), uint32_t(r.cx()) << 16 | r.dx())) return fail(r, kInvalidSelector);
      return;
    case 0x0008:
      if (!d.set_limit(r.bx(), uint32_t(r.cx()) << 16 | r.dx())) return fail(r, kInvalidSelector);
      return;
    case 0x0100: {
      if (m_.faults().dosmem.take()) {
        fail(r, kDosNoMemory);
        r.set_bx(m_.dosmem().largest());
        return;
      }
      auto res = m_.dosmem().alloc(r.bx());
      if (!res.ok) {
        fail(r, kDosNoMemory);
        r.set_bx(res.largest);
        return;
      }
      // If no descriptor is free, the DOS block is freed again so nothing is left allocated.
      // blocks_ maps the selector to the segment for 0101h and 0102h.
      auto sel = d.alloc(uint32_t(res.seg) << 4, paragraphs_to_limit(r.bx()));
      if (!sel) {
        m_.dosmem().free(res.seg);
        return fail(r, kDescriptorUnavailable);
      }
      blocks_[*sel] = res.seg;
      r.set_ax(res.seg);
      r.set_dx(*sel);
      return;
    }
    case 0x0101: {
      // DX is the selector returned by 0100h; the DOS block and its descriptor are released
      // together.
      auto it = blocks_.find(r.dx());
      if (it == blocks_.end()) return fail(r, kDosBadBlock);
      m_.dosmem().free(it->second);
      d.free(it->first);
      blocks_.erase(it);
      return;
    }
    case 0x0102: {
      auto it = blocks_.find(r.dx());
      if (it == blocks_.end()) return fail(r, kDosBadBlock);
      if (m_.faults().dosmem.take()) {
        fail(r, kDosNoMemory);
        r.set_bx(m_.dosmem().largest());
        return;
      }
      auto res = m_.dosmem().resize(it->second, r.bx());
      if (!res.ok) {
        fail(r, kDosNoMemory);
        r.set_bx(res.largest);
        return;
      }
      // Only the limit follows the new size.
      d.set_limit(it->first, paragraphs_to_limit(r.bx()));
      return;
    }
    case 0x0200: {
      uint16_t ivt[2];
      // The real-mode IVT entry at BL*4 holds the offset word first, then the segment, returned as
      // CX:DX.
      std::memcpy(ivt, m_.mem().host(uint32_t(r.bl()) * 4), 4);
      r.set_dx(ivt[0]);
      r.set_cx(ivt[1]);
      return;
    }
    case 0x0201: {
      uint16_t ivt[2] = {r.dx(), r.cx()};
      std::memcpy(m_.mem().host(uint32_t(r.bl()) * 4), ivt, 4);
      return;
    }
    case 0x0204: {
      FarPtr p = m_.pm_vector(r.bl());
      r.set_cx(p.sel);
      r.edx = p.off;
      return;
    }
    case 0x0205: {
      // Only host code addresses are accepted as handlers, as in int 21h 25h.
      FarPtr p{r.cx(), r.edx};
      if (p.sel != kHostCode) m_.abort(RunStatus::Fault, "int 31h 0205h: the handler is not a code address");
      m_.set_pm_vector(r.bl(), p);
      return;
    }
    case 0x0300: real_mode_int(r); return;
    case 0x0500: {
      auto* info = operand<std::array<uint32_t, 12>>(r);
      // Fields not filled stay FFFFFFFFh. A free_report setting other than empty or auto overrides
      // the heap figure, capped at FFFFFFFFh. Page counts are in 4 KiB pages: 1 MiB gives 256.
      info->fill(0xFFFFFFFFu);
      std::string report = m_.config().get("free_report");
      uint32_t largest = m_.heap().largest_free();
      if (!report.empty() && report != "auto") {
        auto v = Config::parse_size(report);
        if (v) largest = uint32_t(std::min<int64_t>(*v, 0xFFFFFFFFll));
      }
      (*info)[0] = largest;
      (*info)[1] = largest / 4096;  // largest unlocked page allocation
      (*info)[2] = largest / 4096;  // largest locked page allocation
      return;
    }
    case 0x0600:
    case 0x0601:
      // Every page is resident: locking succeeds and is only recorded.
      if (m_.log().enabled(Log::Kind::Svc))
        m_.log().record(Log::Kind::Svc, Log::Op::None, 0x31, 0, uint32_t(r.bx()) << 16 | r.cx(),
                        fn == 0x0600 ? "lock region" : "unlock region");
      return;
    case 0x0800: {
      uint32_t phys = uint32_t(r.bx()) << 16 | r.cx();
      uint32_t size = uint32_t(r.si()) << 16 | r.di();
      // Rejects empty ranges and ranges past 4 GiB, e.g. physical FFFFF000h with size 2000h ends
      // at 100001000h. On success BX:CX is left as the linear address.
      if (size == 0 || uint64_t(phys) + size > (1ull << 32)) return fail(r, kInvalidValue);
      // Linear equals physical: the mapping is the identity.
      return;
    }
    default:
      m_.log().warn(m_.clock().now(), "int 31h: unsupported function " + std::to_string(fn));
      fail(r, kUnsupported);
      return;
  }
}

// With no hook installed, nothing handles the reflection. Otherwise the hook gets the IVT target
// and zeroed registers.
bool Dpmi::reflect(uint8_t vec) {
  if (!rm_hook_) return false;
  uint16_t ivt[2];
  std::memcpy(ivt, m_.mem().host(uint32_t(vec) * 4), 4);
  RmRegs regs{};
  return rm_hook_(vec, Far16{ivt[1], ivt[0]}, regs);
}

void Dpmi::real_mode_int(Regs& r) {
  uint8_t vec = r.bl();
  auto* regs = operand<RmRegs>(r);
  uint16_t ivt[2];
  std::memcpy(ivt, m_.mem().host(uint32_t(vec) * 4), 4);
  Far16 target{ivt[1], ivt[0]};
  // The real-mode interrupt as the log shows it, registers in and out.
  const bool logged = m_.log().enabled(Log::Kind::Svc);
  auto log_rm = [&](Log::Op op) {
    m_.log().record(Log::Kind::Svc, op, vec, 0, regs->eax,
                    Log::registers(regs->eax, regs->ebx, regs->ecx, regs->edx, regs->esi, regs->edi, regs->ebp,
                                   regs->ds, regs->es, regs->flags));
  };
  if (logged) log_rm(Log::Op::In);
  // The driver host (sound drivers) runs with interrupts off, as INT enters a real-mode handler.
  if (rm_hook_) {
    bool saved = m_.interrupts_enabled();
    m_.set_if(false);
    bool handled = rm_hook_(vec, target, *regs);
    m_.set_if(saved);
    if (handled) {
      if (logged) log_rm(Log::Op::Out);
      return;
    }
  }
  if (target.linear() == kIretStubLinear) {
    m_.log().warn(m_.clock().now(), "int 31h 0300h: real-mode int " + std::to_string(vec) +
                                        " reaches the BIOS IRET stub; registers unchanged (AX=" +
                                        std::to_string(regs->eax & 0xFFFF) + ")");
    if (logged) log_rm(Log::Op::Out);
    return;
  }
  if (vec == 0x66) m_.abort(RunStatus::Fault, "int 66h into non-driver memory");
  m_.abort(RunStatus::Fault, "int 31h 0300h: real-mode int " + std::to_string(vec) + " into memory with no handler");
}

// ---- Program-side wrappers -----------------------------------------------------------------------

namespace dpmi {

namespace {
// Sets the function in AX and returns the registers as the service left them.
Regs call(uint16_t fn, Regs r = {}) {
  r.set_ax(fn);
  int86(0x31, r);
  return r;
}
}  // namespace

// On failure the largest available block, in paragraphs, is stored through largest when given.
std::optional<DosBlock> alloc_dos(uint16_t paragraphs, uint16_t* largest) {
  Regs r;
  r.set_bx(paragraphs);
  r = call(0x0100, r);
  if (r.cf()) {
    if (largest) *largest = r.bx();
    return std::nullopt;
  }
  return DosBlock{r.ax(), r.dx()};
}

bool free_dos(uint16_t sel) {
  Regs r;
  r.set_dx(sel);
  return !call(0x0101, r).cf();
}

bool resize_dos(uint16_t sel, uint16_t paragraphs, uint16_t* largest) {
  Regs r;
  r.set_bx(paragraphs);
  r.set_dx(sel);
  r = call(0x0102, r);
  if (r.cf() && largest) *largest = r.bx();
  return !r.cf();
}

// CX=1 because the service supports allocating only one descriptor per call.
std::optional<uint16_t> alloc_descriptor() {
  Regs r;
  r.set_cx(1);
  r = call(0x0000, r);
  if (r.cf()) return std::nullopt;
  return r.ax();
}

bool free_descriptor(uint16_t sel) {
  Regs r;
  r.set_bx(sel);
  return !call(0x0001, r).cf();
}

// The service reads the base as CX high word, DX low word.
bool set_base(uint16_t sel, uint32_t base) {
  Regs r;
  r.set_bx(sel);
  r.set_cx(uint16_t(base >> 16));
  r.set_dx(uint16_t(base));
  return !call(0x0007, r).cf();
}

bool set_limit(uint16_t sel, uint32_t limit) {
  Regs r;
  r.set_bx(sel);
  r.set_cx(uint16_t(limit >> 16));
  r.set_dx(uint16_t(limit));
  return !call(0x0008, r).cf();
}

Far16 get_rm_vector(uint8_t vec) {
  Regs r;
  r.set_bl(vec);
  r = call(0x0200, r);
  return {r.cx(), r.dx()};
}

void set_rm_vector(uint8_t vec, Far16 handler) {
  Regs r;
  r.set_bl(vec);
  r.set_cx(handler.seg);
  r.set_dx(handler.off);
  call(0x0201, r);
}

FarPtr get_pm_vector(uint8_t vec) {
  Regs r;
  r.set_bl(vec);
  r = call(0x0204, r);
  return {r.cx(), r.edx};
}

void set_pm_vector(uint8_t vec, FarPtr handler) {
  Regs r;
  r.set_bl(vec);
  r.set_cx(handler.sel);
  r.edx = handler.off;
  call(0x0205, r);
}

// RmRegs travels through the ES side pointer, so it stays in host memory and the results are
// written back into regs in place.
bool rm_int(uint8_t vec, RmRegs& regs) {
  Regs r;
  r.set_bl(vec);
  r.es_ptr = &regs;
  return !call(0x0300, r).cf();
}

bool free_info(std::array<uint32_t, 12>& info) {
  Regs r;
  r.es_ptr = info.data();
  return !call(0x0500, r).cf();
}

// BX:CX carries the address and SI:DI the size; the service only records the request.
bool lock(uint32_t linear, uint32_t size) {
  Regs r;
  r.set_bx(uint16_t(linear >> 16));
  r.set_cx(uint16_t(linear));
  r.set_si(uint16_t(size >> 16));
  r.set_di(uint16_t(size));
  return !call(0x0600, r).cf();
}

bool unlock(uint32_t linear, uint32_t size) {
  Regs r;
  r.set_bx(uint16_t(linear >> 16));
  r.set_cx(uint16_t(linear));
  r.set_si(uint16_t(size >> 16));
  r.set_di(uint16_t(size));
  return !call(0x0601, r).cf();
}

// The returned BX:CX equals physical, since the service leaves it unchanged.
std::optional<uint32_t> map_physical(uint32_t physical, uint32_t size) {
  Regs r;
  r.set_bx(uint16_t(physical >> 16));
  r.set_cx(uint16_t(physical));
  r.set_si(uint16_t(size >> 16));
  r.set_di(uint16_t(size));
  r = call(0x0800, r);
  if (r.cf()) return std::nullopt;
  return uint32_t(r.bx()) << 16 | r.cx();
}

}  // namespace dpmi

}  // namespace pc
