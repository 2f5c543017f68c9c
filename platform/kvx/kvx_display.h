// The KVX card's display side: misc output and clock synthesiser, sequencer, CRTC, the decoded
// picture state and the scan-out of video memory to a frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/display.h"
#include "platform/kvx/kvx_diag.h"
#include "platform/kvx/kvx_ramdac.h"

namespace pc::kvx {

// The synthesiser's serial receiver on misc-output bits 2 (clock) and 3 (data), and its registers.
class ClockSynth {
 public:
  ClockSynth();
  // A misc-output write: a rising clock edge samples the data line. False on a malformed word.
  bool misc_written(uint8_t old_misc, uint8_t misc);
  uint32_t word(int reg) const { return regs_[reg & 3]; }
  void set_word(int reg, uint32_t w) { regs_[reg & 3] = w; }
  // Output frequency of a register in Hz.
  uint64_t hz(int reg) const;
  static uint64_t word_hz(uint32_t word, uint64_t reg3_hz);
  // The VCO of a register lies inside the bounds of its range index (memory-derived words: always).
  bool locked(int reg) const;
  uint64_t vco_khz(int reg) const;

 private:
  bool sample(bool bit);
  std::array<uint32_t, 4> regs_{};
  enum class State { Idle, Bits } state_ = State::Idle;
  unsigned ones_ = 0, zeros_ = 0;
  unsigned nbits_ = 0;
  uint32_t bits_ = 0;
};

// The picture the card shows, decoded from its registers, and why it is not shown when it is not.
struct DisplayState {
  bool native = false;  // configuration bit 10 clear: the card drives the monitor
  bool shown = false;   // a picture is really shown
  int hdisp = 0, htotal = 0, vdisp = 0, vtotal = 0, vsync_start = 0, vsync_end = 0;
  int zoom_y = 1, lines = 0;  // lines = vdisp / zoom_y buffer rows, at least one while any line is visible
  uint64_t start = 0, pitch = 0;  // in pixels
  int depth = 0, bytes_per_pixel = 1;
  PixelFormat format = PixelFormat::Unknown;
  bool packed8 = false, interlace = false, tv_on = false;
  uint64_t pixel_clock_hz = 0;
  double refresh_hz = 0;
  bool timing_valid = false;  // the CRTC/clock describe a scannable frame (retrace follows it)
  int cursor_dx = 0, cursor_dy = 0;  // revision-0 cursor display offsets
  std::vector<std::string> violations;  // why no picture is shown
  std::vector<std::string> warnings;    // picture drawn, but something is off
};

// Everything outside the display block that decides the picture.
struct DisplayInputs {
  bool pass_through = true;      // 0x1E50 bit 10
  bool reset_hold = false;       // 0x1E40
  uint32_t display_control = 0;  // 0x1E5C
  uint8_t revision = 2;
  uint32_t bus_reg0 = 0;         // bus-interface register 0 (revision-0 half window)
  std::array<uint16_t, 4> window_rect{};  // bus-interface registers 3-6: left, right, top, bottom
  uint64_t vram_bytes = 0;
  int tv_control = -1;           // TV add-on control word, -1 without the add-on
};

class KvxDisplay {
 public:
  explicit KvxDisplay(Diag& diag);

  // What a write changed.
  enum Change : unsigned { kNothing = 0, kTiming = 1, kStart = 2, kPicture = 4 };

  // Byte registers 0x1FC0-0x1FFF.
  uint8_t read(uint32_t off) const;
  unsigned write(uint32_t off, uint8_t v);

  uint8_t misc() const { return misc_; }
  uint8_t crtc(unsigned i) const { return crtc_[i & 0xFF]; }
  uint8_t ext(unsigned i) const { return ext_[i & 0xFF]; }
  uint8_t seq(unsigned i) const { return seq_[i & 0xFF]; }
  const ClockSynth& synth() const { return synth_; }
  ClockSynth& synth() { return synth_; }

  DisplayState decode(const DisplayInputs& in, const Ramdac& dac) const;
  // The width and height of the frame scanout() gives for a decoded state.
  static std::pair<int, int> frame_size(const DisplayState& s);
  // The bytes of video memory the rows of that frame read: from its first pixel to one past its last.
  static std::pair<uint64_t, uint64_t> picture_bytes(const DisplayState& s);
  // The frame a monitor shows: black of the decoded size when no picture is shown. Pixels that lie past the
  // end of `vram` are black too: nothing drives them.
  Frame scanout(const DisplayState& s, const DisplayInputs& in, const Ramdac& dac,
                std::span<const uint8_t> vram) const;

 private:
  Diag& diag_;
  uint8_t misc_ = 0;
  uint8_t seq_index_ = 0, crtc_index_ = 0, ext_index_ = 0;
  std::array<uint8_t, 256> seq_{}, crtc_{}, ext_{};
  ClockSynth synth_;
};

}  // namespace pc::kvx
