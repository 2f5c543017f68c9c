// The SoundBlaster 16 subset: DSP command parser, reset answer and block ends as clock events,
// playback that pulls frames from the DMA controller as virtual time passes.
#include "platform/devices/sb16.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/core/config.h"
#include "platform/core/machine.h"
#include "platform/devices/audio_sink.h"
#include "platform/devices/dma.h"
#include "platform/devices/pic.h"

namespace pc {

namespace {
// Port offsets from the base.
constexpr uint16_t kMixerIndex = 0x4, kMixerData = 0x5, kReset = 0x6, kReadData = 0xA, kWrite = 0xC,
                   kReadStatus = 0xE, kAck16 = 0xF;
constexpr uint8_t kVersionMajor = 4, kVersionMinor = 5;

// Bytes a command takes, the command byte included.
size_t command_length(uint8_t c) {
  if ((c & 0xF0) == 0xB0 || (c & 0xF0) == 0xC0) return 4;  // mode, length low, length high
  switch (c) {
    case 0x40: return 2;
    case 0x41: case 0x42: case 0x14: case 0x48: return 3;
    default: return 1;
  }
}
}  // namespace

std::optional<SbSettings> SbSettings::parse(const std::string& option) {
  std::string v;
  for (char c : option) v += char(std::tolower(static_cast<unsigned char>(c)));
  if (v == "none" || v == "off") return std::nullopt;
  SbSettings s;
  unsigned port = 0, irq = 0, d8 = 0, d16 = 0;
  char tail = 0;
  if (v.empty()) return s;
  if (std::sscanf(v.c_str(), "%x , %u , %u , %u %c", &port, &irq, &d8, &d16, &tail) != 4 || port > 0xFFF0 ||
      irq > 15 || d8 > 3 || d16 < 4 || d16 > 7)
    throw ConfigError("option 'sb': expected port,irq,dma8,dma16 (e.g. 220,5,1,5) or none, got '" + option + "'");
  s.port = uint16_t(port);
  s.irq = int(irq);
  s.dma8 = int(d8);
  s.dma16 = int(d16);
  return s;
}

Sb16::Sb16(Machine& m, SbSettings s) : m_(m), s_(s) {
  m.ports().claim(s_.port, uint16_t(s_.port + 0xF), this);
  // Data bytes are taken by reading; those reads are never quiet polls.
  m.set_port_effectful(uint16_t(s_.port + kReadData));
  m.add_dump([this] { return dump(); });
}

Sb16::~Sb16() {
  if (pull_scheduled_) m_.clock().cancel(pull_event_);
  if (reset_pending_) m_.clock().cancel(reset_event_);
}

std::string Sb16::dump() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "SB16 at %Xh: %s%s, rate %u, block %u/%u bytes, IRQ status %u\n", s_.port,
                play_.active ? (play_.bits16 ? "16-bit playing" : "8-bit playing") : "idle",
                play_.paused ? " (paused)" : "", rate_, play_.block_done, play_.block_bytes, irq_status_);
  return buf;
}

uint8_t Sb16::mixer_read(uint8_t index) const {
  switch (index) {
    case 0x80: {
      static constexpr int kIrqs[4] = {2, 5, 7, 10};
      for (int i = 0; i < 4; ++i)
        if (kIrqs[i] == s_.irq) return uint8_t(1u << i);
      return 0;
    }
    case 0x81: return uint8_t((1u << s_.dma8) | (1u << s_.dma16));
    case 0x82: return irq_status_;
    default: return 0;
  }
}

uint32_t Sb16::in(uint16_t port, int) {
  switch (uint16_t(port - s_.port)) {
    case kMixerData: return mixer_read(mixer_index_);
    case kReadData:
      if (!out_.empty()) {
        last_read_ = out_.front();
        out_.pop_front();
      }
      return last_read_;
    case kWrite:
      if (busy_reads_ > 0) {
        --busy_reads_;
        return 0xFF;
      }
      return 0x7F;
    case kReadStatus:
      irq_status_ &= uint8_t(~1u);  // acknowledges the 8-bit interrupt
      return out_.empty() ? 0x7F : 0xFF;
    case kAck16: irq_status_ &= uint8_t(~2u); return 0xFF;
    default: return 0xFF;
  }
}

void Sb16::out(uint16_t port, int, uint32_t v) {
  const auto b = uint8_t(v);
  switch (uint16_t(port - s_.port)) {
    case kMixerIndex: mixer_index_ = b; return;
    case kMixerData: return;  // IRQ and DMA selection are fixed by the `sb` option
    case kReset:
      if (b & 1) {
        reset_high_ = true;
      } else if (reset_high_) {
        reset_high_ = false;
        reset_dsp();
      }
      return;
    case kWrite: command(b); return;
    default: return;
  }
}

void Sb16::reset_dsp() {
  stop();
  out_.clear();
  cmd_.clear();
  speaker_ = false;
  irq_status_ = 0;
  new_stream_ = true;
  if (reset_pending_) m_.clock().cancel(reset_event_);
  reset_pending_ = true;
  reset_event_ = m_.clock().schedule(m_.clock().now() + us_to_ticks(kResetAnswerUs), [this] {
    reset_pending_ = false;
    out_.push_back(0xAA);
  });
}

void Sb16::command(uint8_t b) {
  if (cmd_.empty()) cmd_len_ = command_length(b);
  cmd_.push_back(b);
  if (cmd_.size() < cmd_len_) return;
  run_command();
  cmd_.clear();
}

void Sb16::run_command() {
  const uint8_t c = cmd_[0];
  auto word = [&](size_t i) { return uint16_t(cmd_[i] | cmd_[i + 1] << 8); };
  if ((c & 0xF0) == 0xB0 || (c & 0xF0) == 0xC0) {
    // SB16 DMA: bit 2 auto-init; mode bit 4 signed, bit 5 stereo; length = samples - 1.
    bool bits16 = (c & 0xF0) == 0xB0;
    uint8_t mode = cmd_[1];
    uint32_t samples = uint32_t(word(2)) + 1;
    start(bits16, c & 0x04, mode & 0x20, mode & 0x10, samples * (bits16 ? 2u : 1u));
    return;
  }
  switch (c) {
    case 0x40: rate_ = 1000000u / (256u - cmd_[1]); return;
    case 0x41:
    case 0x42: rate_ = std::max<uint32_t>(1, uint32_t(cmd_[1]) << 8 | cmd_[2]); return;
    case 0x48: block_len8_ = word(1); return;
    case 0x14: start(false, false, false, false, uint32_t(word(1)) + 1); return;
    case 0x1C: start(false, true, false, false, uint32_t(block_len8_) + 1); return;
    case 0xD0:
    case 0xD5: pause(true); return;
    case 0xD4:
    case 0xD6: pause(false); return;
    case 0xDA:
    case 0xD9: play_.exit_after_block = true; return;
    case 0xD1: speaker_ = true; return;
    case 0xD3: speaker_ = false; return;
    case 0xE1:
      out_.push_back(kVersionMajor);
      out_.push_back(kVersionMinor);
      return;
    case 0xF2: raise(false); return;
    default:
      m_.log().warn(m_.clock().now(), "SB16: DSP command " + std::to_string(c) + " ignored");
      return;
  }
}

uint64_t Sb16::time_of(uint64_t frame) const { return play_.origin + (frame * kPitHz + rate_ - 1) / rate_; }

uint64_t Sb16::unsent_from() const {
  const uint64_t now = m_.clock().now();
  // A paused run goes on from its resume.
  if (play_.active) return play_.paused ? now : std::min(now, time_of(play_.frames));
  if (play_.frames == 0 || new_stream_ || stream_rate_ == 0) return now;
  // A block of the same stream re-armed within kFifoFrames of this one's end continues its run (start()).
  const uint64_t next = play_.origin + (play_.frames * kPitHz + stream_rate_ - 1) / stream_rate_;
  const uint64_t fifo_ticks = uint64_t(kFifoFrames) * kPitHz / stream_rate_;
  return next + fifo_ticks >= now ? std::min(now, next) : now;
}

void Sb16::start(bool bits16, bool auto_init, bool stereo, bool is_signed, uint32_t bytes) {
  const uint8_t format = uint8_t((bits16 ? 1 : 0) | (stereo ? 2 : 0) | (is_signed ? 4 : 0));
  // A re-armed block of the same kind continues where the last one ended.
  const bool continues = !play_.active && !new_stream_ && stream_rate_ == rate_ && stream_format_ == format;
  const uint64_t next_time = play_.frames ? time_of(play_.frames) : 0;
  if (pull_scheduled_) {
    m_.clock().cancel(pull_event_);
    pull_scheduled_ = false;
  }
  play_.bits16 = bits16;
  play_.stereo = stereo;
  play_.is_signed = is_signed;
  play_.auto_init = auto_init;
  play_.exit_after_block = false;
  play_.paused = false;
  play_.block_bytes = std::max<uint32_t>(bytes - bytes % frame_bytes(), frame_bytes());
  play_.block_done = 0;
  if (!continues) {
    m_.audio().dsp_begin(rate_, stereo ? 2 : 1, bits16 ? 16 : 8, is_signed);
    stream_rate_ = rate_;
    stream_format_ = format;
    new_stream_ = false;
  }
  // A block re-armed in time plays on without a gap, on the same timeline (its frames counted on from the
  // last block's, so their times carry no rounding from block to block). The DSP's FIFO still holds a few
  // frames when a block's last byte is fetched, so a re-arm up to kFifoFrames after the block's end is in
  // time (an interrupt handler takes a few microseconds to get there); a later one starts now.
  const uint64_t fifo_ticks = uint64_t(kFifoFrames) * kPitHz / std::max<uint32_t>(rate_, 1);
  if (!(continues && play_.frames && next_time + fifo_ticks >= m_.clock().now())) {
    play_.origin = m_.clock().now();
    play_.frames = 0;
  }
  play_.active = true;
  // For the stall watchdog; the program's own progress only when its code starts the block, not a handler
  // that re-arms it (Machine::progress tells them apart).
  m_.progress();
  schedule_pull();
}

void Sb16::stop() {
  if (pull_scheduled_) m_.clock().cancel(pull_event_);
  pull_scheduled_ = false;
  if (play_.active) m_.audio().dsp_idle();
  play_.active = false;
}

void Sb16::pause(bool on) {
  if (!play_.active || play_.paused == on) return;
  if (on) {
    pull_due();
    if (pull_scheduled_) m_.clock().cancel(pull_event_);
    pull_scheduled_ = false;
    play_.paused = true;
    m_.audio().dsp_idle();
  } else {
    play_.paused = false;
    play_.origin = m_.clock().now();  // the run goes on from now
    play_.frames = 0;
    schedule_pull();
  }
}

void Sb16::schedule_pull() {
  if (!play_.active || play_.paused) return;
  const uint32_t fb = frame_bytes();
  const uint64_t left = (play_.block_bytes - play_.block_done) / fb;
  const uint64_t step = std::min<uint64_t>(left, kFramesPerPull);
  pull_event_ = m_.clock().schedule(time_of(play_.frames + step), [this] {
    pull_scheduled_ = false;
    pull_due();
    schedule_pull();
  });
  pull_scheduled_ = true;
}

void Sb16::pull_due() {
  if (!play_.active || play_.paused) return;
  const uint32_t fb = frame_bytes();
  // Frames due by now, never past the block end.
  const uint64_t now = m_.clock().now();
  uint64_t due = now >= play_.origin ? (now - play_.origin) * rate_ / kPitHz : 0;
  uint64_t want = due > play_.frames ? due - play_.frames : 0;
  want = std::min<uint64_t>(want, (play_.block_bytes - play_.block_done) / fb);
  if (want == 0) return;
  const int ch = play_.bits16 ? s_.dma16 : s_.dma8;
  buf_.resize(size_t(want) * fb);
  size_t got = m_.dma().pull(ch, buf_.data(), buf_.size());
  got -= got % fb;
  if (got > 0) {
    m_.audio().dsp_data(time_of(play_.frames), buf_.data(), got, speaker_);
    play_.frames += got / fb;
    play_.block_done += uint32_t(got);
  }
  if (got < buf_.size()) {
    // The channel is masked or finished: the DSP stalls, and the run goes on from when data returns.
    play_.origin = now;
    play_.frames = 0;
    m_.audio().dsp_idle();
  }
  if (play_.block_done >= play_.block_bytes) block_end();
}

void Sb16::block_end() {
  raise(play_.bits16);
  if (play_.auto_init && !play_.exit_after_block) {
    play_.block_done = 0;
    return;
  }
  // Single cycle (or auto-init left): stop until re-armed; a re-armed block continues the stream.
  if (pull_scheduled_) m_.clock().cancel(pull_event_);
  pull_scheduled_ = false;
  play_.active = false;
  m_.audio().dsp_idle();
}

void Sb16::raise(bool bits16) {
  irq_status_ |= bits16 ? 2 : 1;
  ++irqs_;
  m_.pic().raise(s_.irq);
}

}  // namespace pc
