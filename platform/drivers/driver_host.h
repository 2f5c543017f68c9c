// The sound-driver host: real-mode calls that reach a driver image's trap stub (DPMI 0300h through
// int 66h, or an IRQ reflected to the image's IRQ stub) run the host driver of the stub's kind, one
// instance per image segment, with chaining to the previous int 66h vector by handle.
#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace pc {

class Machine;

// The code of one loaded image, written in C++. Runs with interrupts off, as INT enters real mode.
class HostDriver {
 public:
  virtual ~HostDriver() = default;
  // A driver function: AX = function, BX = handle; the registers come back to the caller.
  virtual void call(RmRegs& r) = 0;
  // The image's IRQ stub was reached by a reflected hardware interrupt.
  virtual void irq() {}
};

class DriverHost {
 public:
  explicit DriverHost(Machine& m);
  ~DriverHost();

  // Host drivers by trap kind ("SDIG", "TEST"; the MIDI driver adds "SMDI"). The factory gets the
  // image's segment.
  using Factory = std::function<std::unique_ptr<HostDriver>(Machine&, uint16_t seg)>;
  void register_kind(const std::string& kind, Factory f);

  // The instance behind an image segment (null before its function 300h).
  HostDriver* instance(uint16_t seg);

  // The latest calls that reached a host driver, in order (tests read them): at most kKeptCalls, the
  // oldest going first, so a run of hours keeps the same few hundred kilobytes.
  struct Call {
    uint64_t time;
    uint16_t seg;
    std::string kind;
    uint16_t fn, bx, cx, dx, si, di;
  };
  static constexpr size_t kKeptCalls = 8192;
  const std::deque<Call>& calls() const { return calls_; }
  // Every call the run made, including those no longer kept.
  uint64_t calls_made() const { return calls_made_; }

 private:
  bool real_mode(uint8_t vec, Far16 target, RmRegs& r);
  void dispatch(Far16 target, const std::string& kind, RmRegs& r, int depth);
  std::string kind_at(uint32_t linear) const;
  uint16_t word(uint32_t linear) const;
  void patch_header(uint16_t seg);

  Machine& m_;
  std::map<std::string, Factory> kinds_;
  std::map<uint16_t, std::unique_ptr<HostDriver>> instances_;
  std::deque<Call> calls_;
  uint64_t calls_made_ = 0;
};

}  // namespace pc
