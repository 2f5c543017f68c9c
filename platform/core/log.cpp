// The machine's event log.
#include "platform/core/log.h"

#include <cerrno>
#include <cstring>

#include "platform/core/clock.h"

namespace pc {

Log::Log() = default;
Log::~Log() = default;

void Log::enable(Kind k, bool on) {
  // Switching Warn off has no effect, so add() keeps every warning; clearing the ranges makes
  // wants() accept every address.
  enabled_[size_t(k)] = on || k == Kind::Warn;
  ranges_[size_t(k)].clear();
}

// An empty vector also means every address, because wants() treats no ranges as no limit.
void Log::enable(Kind k, std::vector<Range> ranges) {
  enabled_[size_t(k)] = true;
  ranges_[size_t(k)] = std::move(ranges);
}

void Log::add(Entry e) {
  // Only the kind is tested here; address ranges are left to callers through wants().
  if (!enabled(e.kind)) return;
  if (file_) {
    // The file is written before the ring is trimmed, so it keeps entries that the ring later
    // drops.
    const std::string line = format(e);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fputc('\n', file_.get());
  }
  // The oldest entries go first; a capacity of 0 keeps nothing, and a lowered capacity takes
  // effect at the next add.
  ring_.push_back(std::move(e));
  while (ring_.size() > capacity_) ring_.pop_front();
}

void Log::record(Kind k, Op op, uint32_t addr, uint8_t width, uint32_t value, std::string text) {
  // With no clock bound the time is 0, and with no depth bound the depth is 0.
  add({clock_ ? clock_->now() : 0, k, op, addr, width, value, uint8_t(depth_ ? *depth_ : 0), std::move(text)});
}

void Log::warn(uint64_t time, std::string text) {
  add({time, Kind::Warn, Op::None, 0, 0, 0, uint8_t(depth_ ? *depth_ : 0), std::move(text)});
}

std::vector<Log::Entry> Log::last(size_t n) const {
  // A count beyond the size gives the whole ring; with 10 entries and n = 3, from is 7 and entries
  // 7 to 9 are returned.
  size_t from = ring_.size() > n ? ring_.size() - n : 0;
  return {ring_.begin() + std::ptrdiff_t(from), ring_.end()};
}

bool Log::open_file(const std::string& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // On failure any file opened earlier stays in use.
  if (!f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  file_.reset(f);
  return true;
}

void Log::flush() {
  if (file_) std::fflush(file_.get());
}

const char* Log::name(Kind k) {
  static constexpr const char* kNames[] = {"port", "mmio", "svc", "irq", "file", "bda", "warn"};
  // Values outside the table, such as Kind::Kinds, give "?".
  return size_t(k) < std::size(kNames) ? kNames[size_t(k)] : "?";
}

const char* Log::name(Op op) {
  static constexpr const char* kNames[] = {"-",     "r",      "w",      "in",     "out",    "raise",
                                           "lost",  "deliver", "eoi",   "open",   "create", "close",
                                           "delete", "rename", "find",  "next"};
  return size_t(op) < std::size(kNames) ? kNames[size_t(op)] : "?";
}

std::string Log::registers(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t esi, uint32_t edi,
                           uint32_t ebp, uint16_t ds, uint16_t es, uint16_t flags) {
  // The longest text is 117 characters: seven 12-character registers, ds, es and flags, and nine
  // blanks.
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x ebp=%08x ds=%04x es=%04x flags=%04x", eax, ebx,
                ecx, edx, esi, edi, ebp, unsigned(ds), unsigned(es), unsigned(flags));
  return buf;
}

std::string Log::format(const Entry& e) {
  char head[64];
  std::snprintf(head, sizeof head, "%llu d%u %s", static_cast<unsigned long long>(e.time), unsigned(e.isr_depth),
                name(e.kind));
  std::string s = head;
  if (e.kind == Kind::Warn) return s + " " + e.text;
  s += ' ';
  // Accesses are r and w; a file's reads and writes are spelled out, as its other operations are.
  if (e.kind == Kind::Files && (e.op == Op::Read || e.op == Op::Write))
    s += e.op == Op::Read ? "read" : "write";
  else
    s += name(e.op);
  char body[48];
  // Two hex digits per byte, so width 1 gives "f8"; width 0 counts as 4 bytes, giving 8 digits.
  const int digits = 2 * (e.width ? e.width : 4);
  switch (e.kind) {
    case Kind::Ports:
      std::snprintf(body, sizeof body, " %04x/%u %0*x", e.addr, unsigned(e.width), digits, e.value);
      return s + body;
    case Kind::Mmio:
    case Kind::Bda:
      std::snprintf(body, sizeof body, " %08x/%u %0*x", e.addr, unsigned(e.width), digits, e.value);
      return s + body;
    case Kind::Irq:
      std::snprintf(body, sizeof body, " %u", e.addr);
      return s + body;
    case Kind::Svc:
      std::snprintf(body, sizeof body, " %02x ", e.addr);
      return s + body + e.text;
    default:
      // Files and any other kind add their text only when it is non-empty.
      return e.text.empty() ? s : s + " " + e.text;
  }
}

}  // namespace pc
