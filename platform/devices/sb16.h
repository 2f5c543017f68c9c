// The SoundBlaster 16 subset: DSP reset, 8-bit and 16-bit DMA playback on the clock, the mixer's
// interrupt and DMA registers. Consumed bytes go to the audio sink with their time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/bus.h"
#include "platform/core/clock.h"

namespace pc {

class Machine;

// Where the card answers: the `sb` option "port,irq,dma8,dma16" (port in hex) or "none".
struct SbSettings {
  uint16_t port = 0x220;
  int irq = 5, dma8 = 1, dma16 = 5;
  // Throws ConfigError for a malformed value; nullopt for "none".
  static std::optional<SbSettings> parse(const std::string& option);
};

class Sb16 : public PortDevice {
 public:
  Sb16(Machine& m, SbSettings s);
  ~Sb16() override;
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  const SbSettings& settings() const { return s_; }
  bool playing() const { return play_.active; }
  uint32_t rate() const { return rate_; }
  uint64_t irqs() const { return irqs_; }
  // The earliest clock time at which a frame the DSP has yet to hand the audio sink can sound: the next
  // frame of a run that plays (or waits for its DMA); that of a block just ended while a re-arm may still
  // continue it (kFifoFrames); now otherwise, since a stream started later sounds from its start. The sink
  // mixes no further on its own, so that no frame comes in behind the mix.
  uint64_t unsent_from() const;
  // Test hook: the next n reads of the write-status port report busy.
  void set_busy_reads(int n) { busy_reads_ = n; }

 private:
  static constexpr uint64_t kResetAnswerUs = 100;
  static constexpr uint32_t kFramesPerPull = 256;
  // Frames the DSP has fetched ahead of the one sounding: how late a single-cycle block may be re-armed
  // and still follow the last without a gap.
  static constexpr uint32_t kFifoFrames = 16;

  struct Playback {
    bool active = false;
    bool paused = false;
    bool bits16 = false;
    bool stereo = false;
    bool is_signed = false;
    bool auto_init = false;
    bool exit_after_block = false;  // DAh/D9h: finish this block, then stop
    uint32_t block_bytes = 0;       // bytes per block (one IRQ each)
    uint32_t block_done = 0;        // bytes of the current block already pulled
    uint64_t origin = 0;            // clock time of frame 0 of the run
    uint64_t frames = 0;            // frames pulled since origin
  };

  void command(uint8_t b);
  void run_command();
  void reset_dsp();
  void start(bool bits16, bool auto_init, bool stereo, bool is_signed, uint32_t bytes);
  void stop();
  void pause(bool on);
  uint32_t frame_bytes() const { return (play_.bits16 ? 2u : 1u) * (play_.stereo ? 2u : 1u); }
  uint64_t time_of(uint64_t frame) const;  // clock time at which that frame of the run is due
  void schedule_pull();
  void pull_due();
  void block_end();
  void raise(bool bits16);
  uint8_t mixer_read(uint8_t index) const;
  std::string dump() const;

  Machine& m_;
  SbSettings s_;
  // DSP command parser.
  std::vector<uint8_t> cmd_;
  size_t cmd_len_ = 0;  // bytes the current command takes, command byte included
  std::deque<uint8_t> out_;  // bytes for the read-data port
  uint8_t last_read_ = 0xAA;
  bool reset_high_ = false;
  Clock::EventId reset_event_ = 0;
  bool reset_pending_ = false;
  int busy_reads_ = 0;
  // Programmed state.
  uint32_t rate_ = 22050;
  uint16_t block_len8_ = 0x7FF;  // 48h: bytes - 1 of the 8-bit auto-init block
  bool speaker_ = false;
  bool new_stream_ = true;  // a reset since the last stream: the next start begins a new capture
  uint32_t stream_rate_ = 0;
  uint8_t stream_format_ = 0xFF;
  Playback play_;
  Clock::EventId pull_event_ = 0;
  bool pull_scheduled_ = false;
  // Interrupt status (mixer 82h): bit 0 8-bit, bit 1 16-bit.
  uint8_t irq_status_ = 0;
  uint8_t mixer_index_ = 0;
  uint64_t irqs_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace pc
