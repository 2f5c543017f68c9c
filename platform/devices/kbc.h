// The keyboard controller (ports 0x60, 0x64): a queue of set-1 scan-code bytes presented with IRQ1.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/bus.h"
#include "platform/core/clock.h"

namespace pc {

class Machine;

class Kbc : public PortDevice {
 public:
  explicit Kbc(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // Queues raw set-1 bytes as the keyboard sends them.
  void feed(std::span<const uint8_t> bytes);
  // Queues the make or break bytes of a named key; false when the name is unknown.
  bool key(std::string_view name, bool make);
  // The set-1 bytes of a named key ("Up", "Esc", "A", "KP7", "F12", "Pause" ...), case-insensitive.
  static std::optional<std::vector<uint8_t>> scan_bytes(std::string_view name, bool make);

  // Bit 7 of port 0x61 pulsed: the old keyboard acknowledge; accepted, nothing else to do.
  void acknowledge_pulse() { ++pulses_; }
  uint64_t pulses() const { return pulses_; }
  size_t queued() const { return queue_.size(); }
  // Typematic repeat of the last key held down: after 500 ms, 10.9 makes a second.
  bool typematic() const { return typematic_; }
  static constexpr uint64_t kRepeatDelay = kPitHz / 2;
  static constexpr uint64_t kRepeatPeriod = kPitHz * 10 / 109;
  bool output_full() const { return obf_; }
  // Bytes given that the program has yet to read while the keyboard can still deliver them: enabled, with
  // IRQ1 on in the command byte and in the interrupt controller.
  bool delivering() const;

 private:
  void track_typematic(std::span<const uint8_t> bytes);
  void repeat();
  void kick();  // presents the next queued byte when the output buffer is free
  void present();        // moves the next queued byte into the output buffer, raising IRQ1
  void schedule_next(uint64_t t);
  void reply(uint8_t b);  // a controller or keyboard answer goes ahead of queued keys

  Machine& m_;
  std::deque<uint8_t> queue_;
  uint8_t out_ = 0;
  bool obf_ = false;
  bool scheduled_ = false;
  Clock::EventId event_ = 0;
  bool kbd_enabled_ = true;
  uint8_t command_byte_ = 0x45;  // IRQ1 on, translation on
  uint8_t pending_cmd_ = 0;      // controller command waiting for its data byte on 0x60
  uint64_t last_read_ = 0;
  bool ever_read_ = false;
  uint64_t pulses_ = 0;
  bool typematic_ = false;
  std::vector<uint8_t> held_;  // make bytes of the key that repeats
  Clock::EventId repeat_event_ = 0;
};

}  // namespace pc
