// The machine's event log: a ring of typed entries, each kind switched on separately.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace pc {

class Log {
 public:
  enum class Kind : uint8_t { Ports, Mmio, Svc, Irq, Files, Bda, Warn, Kinds };
  struct Entry {
    uint64_t time;
    Kind kind;
    uint32_t addr;
    uint8_t width;
    uint32_t value;
    uint8_t isr_depth;
    std::string text;
  };

  void enable(Kind k, bool on = true) { enabled_[size_t(k)] = on; }
  bool enabled(Kind k) const { return enabled_[size_t(k)]; }
  // Warnings are always kept; other kinds only while enabled.
  void add(Entry e);
  void warn(uint64_t time, std::string text) { add({time, Kind::Warn, 0, 0, 0, 0, std::move(text)}); }
  const std::deque<Entry>& entries() const { return ring_; }
  std::vector<Entry> last(size_t n) const;
  size_t capacity() const { return capacity_; }
  void set_capacity(size_t n) { capacity_ = n; }
  static const char* name(Kind k);
  static std::string format(const Entry& e);

 private:
  std::array<bool, size_t(Kind::Kinds)> enabled_{false, false, false, false, false, false, true};
  std::deque<Entry> ring_;
  size_t capacity_ = 4096;
};

}  // namespace pc
