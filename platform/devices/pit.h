// The 8254 interval timer (ports 0x40-0x43) and system control port B (0x61): IRQ0 and the speaker.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/core/bus.h"
#include "platform/core/clock.h"

namespace pc {

class Machine;

class Pit : public PortDevice {
 public:
  explicit Pit(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // Reload value of a channel as programmed (0 stands for 65536).
  uint16_t reload(int ch) const { return ch_[size_t(ch)].reload; }
  // Period of channel 0 in PIT ticks (1..65536).
  uint32_t period0() const { return period(ch_[0]); }

  // The speaker's history: each change of what it sounds, for the audio sink.
  struct Tone {
    uint64_t time;  // PIT ticks
    bool on;
    uint32_t count;  // channel 2 period; frequency = 1193182 / count Hz
  };
  // The changes the audio sink has not taken yet, oldest first. Past kToneBacklog of them the sink is asked
  // to mix up to now, and what it still leaves (it has no capture or window, or it waits for a stream) goes,
  // oldest first: a long run keeps only what is still to be heard.
  static constexpr size_t kToneBacklog = 4096;
  const std::deque<Tone>& tone_log() const { return tones_; }
  void tones_taken(size_t n);  // the sink has sounded the oldest n
  // A BIOS beep (keyboard buffer full, BEL): a short tone that does not touch the ports.
  void beep();
  uint64_t beeps() const { return beeps_; }

 private:
  struct Channel {
    uint16_t reload = 0;  // as written; 0 = 65536
    uint8_t mode = 3;
    uint8_t access = 3;   // 1 low byte, 2 high byte, 3 low then high
    bool low_next = true;  // lobyte/hibyte write and read toggles
    bool read_low_next = true;
    uint8_t partial = 0;   // low byte written, waiting for the high byte
    bool latched = false;
    uint16_t latch = 0;
    bool running = false;  // a count has been loaded
    bool pending = false;  // a bare count waiting for the next reload
    uint16_t next = 0;
    uint64_t start = 0;    // start of the current period
  };
  static uint32_t period(const Channel& c) { return c.reload ? c.reload : 65536u; }
  uint16_t current(const Channel& c) const;  // counter value now
  bool out2() const;                          // channel 2 output
  void loaded(int ch, bool after_control);
  void schedule_irq0();
  void speaker_changed();
  void record(const Tone& tone);

  Machine& m_;
  std::array<Channel, 3> ch_{};
  Clock::EventId irq0_event_ = 0;
  bool irq0_scheduled_ = false;
  bool after_control0_ = false;  // channel 0's next count follows a control word
  uint8_t port61_ = 0;  // bits 0 (channel 2 gate) and 1 (speaker data) as written
  std::deque<Tone> tones_;
  bool tone_on_ = false;
  uint32_t tone_count_ = 0;
  uint64_t beeps_ = 0;
};

}  // namespace pc
