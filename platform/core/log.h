// The machine's event log: a ring of typed entries, each kind switched on separately, and optionally a
// text file that receives every entry as it is made.
//
// Kinds and what they record:
//   Ports  every port access on the bus (the program's and the platform's own, such as the BIOS's EOI)
//          whose port lies in an enabled range
//   Mmio   every far access of the program (single, block, run and FIFO accesses, one entry per bus
//          access) whose linear address lies in an enabled range, to a device or to memory
//   Svc    every software interrupt reached by int86 (BIOS, DOS, DPMI, mouse), and every real-mode
//          interrupt DPMI 0300h passes to a sound driver (int 66h), with the registers in and out
//   Irq    an IRQ raised, raised again while still requested (lost), delivered, and ended by an EOI
//   Files  DOS file operations of the program: open, create, read, write, close (with the totals),
//          delete, rename, find
//   Bda    changes of the BIOS data area (0x400-0x4FF), by the program or the platform, seen at the
//          next entry point, service return or handler return: a write of the value already there
//          shows nothing
//   Warn   notices of the platform; always kept
//
// The text form (Log::format), one line per entry, fields separated by one blank:
//   <time> d<depth> <kind> <op> <body>
// <time> is the virtual time in PIT ticks (1 193 182 per second), decimal; <depth> the number of
// interrupt handlers running when the entry was made (a delivery is logged at the depth it interrupts).
// <kind> and <op>, with the body of each, lower-case hex without 0x unless said otherwise:
//   port r|w      PPPP/W VV          port (4 digits), width in bytes, value (2 x W digits)
//   mmio r|w      AAAAAAAA/W VV      linear address (8 digits), width, value (2 x W digits)
//   bda w         AAAAAAAA/W VV      linear address, bytes changed (1-4, little-endian value)
//   irq raise|lost|deliver|eoi N     the IRQ line, decimal (eoi: the line whose in-service bit it cleared)
//   svc in|out    VV REGS            vector (2 digits); REGS = eax=X ebx=X ecx=X edx=X esi=X edi=X ebp=X
//                                    with 8 digits each, then ds=X es=X flags=X with 4 digits each
//   file open|create  DOSPATH HOSTPATH MODE -> HANDLE      (MODE r, w or rw; HANDLE decimal)
//   file read|write   HANDLE DOSPATH ASKED -> DONE         (decimal byte counts; " error N" follows a short one)
//   file close        HANDLE DOSPATH read R written W      (the handle's totals, decimal)
//   file delete       DOSPATH HOSTPATH -> ok
//   file rename       FROM TO HOSTFROM HOSTTO -> ok       (DOS paths, then host paths)
//   file find         PATTERN -> NAME                      (the first match)
//   file next         -> NAME                              (the next match of the search)
// A failed open, create, delete, rename or find ends in "-> error N" (the DOS error, decimal) in place of its
// result. Only files on drives are logged: CON and NUL handles are not.
// DOS paths are canonical (drive, backslashes, upper case); host paths are relative to the drive's folder
// with '/' between names, "-" when the entry does not exist.
//   warn <text>   the notice (no op)
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class Clock;

class Log {
 public:
  enum class Kind : uint8_t { Ports, Mmio, Svc, Irq, Files, Bda, Warn, Kinds };
  enum class Op : uint8_t {
    None, Read, Write, In, Out, Raise, Lost, Deliver, Eoi,
    Open, Create, Close, Delete, Rename, Find, Next,
  };
  // An inclusive range of ports or linear addresses.
  struct Range {
    uint32_t first, last;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Entry {
    uint64_t time = 0;
    Kind kind = Kind::Warn;
    Op op = Op::None;
    uint32_t addr = 0;   // port, linear address, vector, IRQ line or handle
    uint8_t width = 0;   // bytes, for accesses
    uint32_t value = 0;  // the value read or written; eax in for svc; a byte count for file reads and writes
    uint8_t isr_depth = 0;
    std::string text;    // the body where the fields above do not make it (svc registers, file entries, warnings)
  };

  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Every address (or, for kinds without addresses, simply on) / only these ranges / off.
  void enable(Kind k, bool on = true);
  void enable(Kind k, std::vector<Range> ranges);
  bool enabled(Kind k) const { return enabled_[size_t(k)]; }
  // Ports and Mmio: enabled and `addr` inside one of the ranges.
  bool wants(Kind k, uint32_t addr) const {
    if (!enabled_[size_t(k)]) return false;
    const auto& rs = ranges_[size_t(k)];
    if (rs.empty()) return true;
    for (const Range& r : rs)
      if (addr >= r.first && addr <= r.last) return true;
    return false;
  }
  // Where entries made with record() take their time and depth (the machine binds its clock).
  void bind(const Clock* clock, const int* depth) {
    clock_ = clock;
    depth_ = depth;
  }
  // Adds an entry of an enabled kind (warnings always) to the ring and the file.
  void add(Entry e);
  // add() stamped with the bound clock and depth.
  void record(Kind k, Op op, uint32_t addr, uint8_t width, uint32_t value, std::string text = {});
  void warn(uint64_t time, std::string text);

  const std::deque<Entry>& entries() const { return ring_; }
  std::vector<Entry> last(size_t n) const;
  void clear() { ring_.clear(); }
  size_t capacity() const { return capacity_; }
  void set_capacity(size_t n) { capacity_ = n; }

  // Streams every entry from now on to `path` (created or truncated). False with `error` set when the
  // file cannot be opened.
  bool open_file(const std::string& path, std::string* error);
  // Writes what the file holds buffered (at the end of a run and when a run is aborted).
  void flush();

  static const char* name(Kind k);
  static const char* name(Op op);
  static std::string format(const Entry& e);
  // The REGS of an svc entry.
  static std::string registers(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t esi, uint32_t edi,
                               uint32_t ebp, uint16_t ds, uint16_t es, uint16_t flags);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::array<bool, size_t(Kind::Kinds)> enabled_{false, false, false, false, false, false, true};
  std::array<std::vector<Range>, size_t(Kind::Kinds)> ranges_;
  std::deque<Entry> ring_;
  size_t capacity_ = 4096;
  const Clock* clock_ = nullptr;
  const int* depth_ = nullptr;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace pc
