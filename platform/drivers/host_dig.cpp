// The host digital driver: environment parsing, DSP detection, IRQ hook through the image's IRQ stub,
// auto-init playback of both DMA halves, the shared word, stop and shutdown.
#include "platform/drivers/host_dig.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/core/machine.h"
#include "platform/pc.h"

namespace pc {

namespace {
using namespace drivers;
// Offsets from the DSP base port. dsp_write polls kWrite, where bit 7 set means busy. dsp_read
// polls kStatus, where bit 7 set means data is waiting. irq reads kStatus to acknowledge an 8-bit
// interrupt and kAck16 to acknowledge a 16-bit one.
constexpr uint16_t kReset = 0x6, kReadData = 0xA, kWrite = 0xC, kStatus = 0xE, kAck16 = 0xF;
// Page register ports for 8-bit DMA channels 0 to 3, indexed by channel.
constexpr std::array<uint8_t, 4> kPage8 = {0x87, 0x83, 0x81, 0x82};
// Page register ports for 16-bit DMA channels 4 to 7, indexed by channel minus 4.
constexpr std::array<uint8_t, 4> kPage16 = {0x8F, 0x8B, 0x89, 0x8A};

uint8_t irq_vector(int irq) { return irq < 8 ? uint8_t(0x08 + irq) : uint8_t(0x70 + irq - 8); }
}  // namespace

HostDig::HostDig(Machine& m, uint16_t seg) : m_(m), seg_(seg) {}

IoParams HostDig::params() const {
  IoParams p;
  std::memcpy(&p, m_.mem().host(base() + kOffIoParams), sizeof p);
  return p;
}

void HostDig::set_params(const IoParams& p) { std::memcpy(m_.mem().host(base() + kOffIoParams), &p, sizeof p); }

// The word sits 8 bytes into the shared block, after the far pointers to the two DMA halves at
// offsets 0 and 4. start sets it to 0, irq toggles it between 0 and 1, and stop sets it to -1.
int16_t HostDig::shared_word() const {
  int16_t v;
  std::memcpy(&v, m_.mem().host(base() + kDigSharedAt + 8), 2);
  return v;
}

void HostDig::set_shared_word(int16_t v) { std::memcpy(m_.mem().host(base() + kDigSharedAt + 8), &v, 2); }

void HostDig::call(RmRegs& r) {
  const auto fn = uint16_t(r.eax);
  auto set_ax = [&](uint16_t v) { r.eax = (r.eax & 0xFFFF0000u) | v; };
  switch (fn) {
    case 0x300: return;
    case 0x301:
      // DX:AX capability block, CX:BX shared block.
      r.edx = seg_;
      set_ax(kDigCapsAt);
      r.ecx = seg_;
      r.ebx = kDigSharedAt;
      return;
    case 0x302: return;
    // AX is 0 on success and FFFFh (-1) when no usable port is given.
    case 0x303: set_ax(uint16_t(parse_environment())); return;
    case 0x304: set_ax(uint16_t(detect())); return;
    case 0x305:
      hook_irq();
      dsp_write(kWrite, 0xD1);  // speaker on
      return;
    case 0x306:
      stop();
      dsp_write(kWrite, 0xD3);
      unhook_irq();
      return;
    // CX is the output rate in Hz and DX the format: bit 0 selects 16-bit and bit 1 stereo.
    case 0x401: start(uint16_t(r.ecx), uint16_t(r.edx)); return;
    case 0x402: stop(); return;
    case 0x405:
      // The library filled a half; filling the one now playing means it came too late.
      ++fills_;
      // The shared word names the half now playing, so a fill naming that half lands where the DMA
      // is reading.
      if (playing_ && int16_t(r.edx) == shared_word()) ++underruns_;
      return;
    default:
      m_.log().warn(m_.clock().now(), "sblaster.dig: function " + std::to_string(fn) + " is not supported");
      return;
  }
}

// Tokens are split on spaces; the first character, in any case, is the key. A is hex and the
// others decimal. Bad I, D or H values are skipped and keep their defaults, but a bad or zero A
// fails the whole parse. "A220 I5 D1 H5" gives port 220h, IRQ 5, DMA 1 and DMA 5. "I7 D3 A2X0"
// fails because strtol stops at X. Params are stored only on success.
int HostDig::parse_environment() {
  // BLASTER-style: "A220 I5 D1 H5 ...", at most 128 characters and maybe unterminated.
  const char* v = reinterpret_cast<const char*>(m_.mem().host(base() + kOffEnvValue));
  std::string s(v, strnlen(v, kEnvValueMax));
  IoParams p;
  bool have_port = false;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    char key = char(std::toupper(static_cast<unsigned char>(s[i++])));
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    std::string val = s.substr(i, j - i);
    i = j;
    int base = key == 'A' ? 16 : 10;
    char* end = nullptr;
    long n = val.empty() ? -1 : std::strtol(val.c_str(), &end, base);
    // end must reach the terminator, so trailing characters reject the value; an empty value is
    // never ok.
    bool ok = !val.empty() && end && *end == '\0' && n >= 0 && n <= 0xFFFF;
    switch (key) {
      case 'A':
        if (!ok || n == 0) return -1;
        p.port = int32_t(n);
        have_port = true;
        break;
      case 'I': if (ok && n <= 15) p.irq = int32_t(n); break;
      case 'D': if (ok && n <= 3) p.dma8 = int32_t(n); break;
      case 'H': if (ok && n >= 4 && n <= 7) p.dma16 = int32_t(n); break;
      default: break;
    }
  }
  if (!have_port) return -1;
  set_params(p);
  return 0;
}

void HostDig::dsp_write(uint16_t port, uint8_t v) {
  IoParams p = params();
  if (p.port <= 0) return;
  const auto base_port = uint16_t(p.port);
  // Polls for one millisecond of virtual time until the DSP is not busy; the byte is written even
  // if the wait runs out.
  const uint64_t deadline = m_.clock().now() + ms_to_ticks(1);
  while ((inp(uint16_t(base_port + kWrite)) & 0x80) && m_.clock().now() < deadline) {
  }
  outp(uint16_t(base_port + port), v);
}

int HostDig::dsp_read(uint16_t) {
  IoParams p = params();
  const auto base_port = uint16_t(p.port);
  // Waits on the clock, not on a count of polls: the reset answers after 100 us.
  const uint64_t deadline = m_.clock().now() + ms_to_ticks(1);
  while (!(inp(uint16_t(base_port + kStatus)) & 0x80))
    if (m_.clock().now() >= deadline) return -1;
  return inp(uint16_t(base_port + kReadData));
}

int HostDig::detect() {
  IoParams p = params();
  // The upper bound keeps base_port + kAck16 within 16 bits.
  if (p.port <= 0 || p.port > 0xFFF0) return 0;
  const auto base_port = uint16_t(p.port);
  // A reset pulse of 1 then 0; a present DSP answers AAh on its data port.
  outp(uint16_t(base_port + kReset), 1);
  outp(uint16_t(base_port + kReset), 0);
  if (dsp_read(kReadData) != 0xAA) return 0;
  // E1h asks for the DSP version, and major 4 or higher counts as found. minor >= 0 only checks
  // that the second read did not time out.
  dsp_write(kWrite, 0xE1);
  int major = dsp_read(kReadData);
  int minor = dsp_read(kReadData);
  return major >= 4 && minor >= 0 ? 1 : 0;
}

void HostDig::hook_irq() {
  IoParams p = params();
  // A repeated 305h does nothing, so saved_vector_ keeps the first vector.
  if (hooked_ || p.irq < 0 || p.irq > 15) return;
  irq_ = p.irq;
  const uint32_t slot = uint32_t(irq_vector(irq_)) * 4;
  // Saves the far pointer at vector*4 in the real-mode table and replaces it with
  // seg_:kDigIrqStubAt, offset in the low word.
  std::memcpy(&saved_vector_, m_.mem().host(slot), 4);
  const uint32_t stub = uint32_t(seg_) << 16 | kDigIrqStubAt;
  std::memcpy(m_.mem().host(slot), &stub, 4);
  // Unmasks the line in the mask register (21h master, A1h slave) and remembers whether it was
  // masked for unhook_irq.
  const uint16_t imr_port = irq_ < 8 ? 0x21 : 0xA1;
  const auto bit = uint8_t(1u << (irq_ & 7));
  uint8_t imr = inp(imr_port);
  was_masked_ = imr & bit;
  outp(imr_port, uint8_t(imr & ~bit));
  if (irq_ >= 8) outp(0x21, uint8_t(inp(0x21) & ~4u));  // the cascade line
  hooked_ = true;
}

void HostDig::unhook_irq() {
  if (!hooked_) return;
  const uint16_t imr_port = irq_ < 8 ? 0x21 : 0xA1;
  const auto bit = uint8_t(1u << (irq_ & 7));
  uint8_t imr = inp(imr_port);
  // Restores only this line's mask bit, then the saved vector.
  outp(imr_port, was_masked_ ? uint8_t(imr | bit) : uint8_t(imr & ~bit));
  std::memcpy(m_.mem().host(uint32_t(irq_vector(irq_)) * 4), &saved_vector_, 4);
  hooked_ = false;
}

// Single-mask registers: 0Ah for the 8-bit controller, D4h for the 16-bit one; 4 | channel masks
// that channel.
void HostDig::mask_dma(int ch) {
  if (ch < 4) outp(0x0A, uint8_t(4 | ch));
  else outp(0xD4, uint8_t(4 | (ch - 4)));
}

void HostDig::program_dma(int ch, uint32_t linear, uint32_t bytes) {
  // Auto-init, memory to device, over both halves.
  mask_dma(ch);
  if (ch < 4) {
    const auto port = uint16_t(ch * 2);
    // Clearing the flip-flop makes each address and count pair go low byte first.
    outp(0x0C, 0);
    // Mode 58h plus the channel selects single transfer, auto-init and a read from memory.
    outp(0x0B, uint8_t(0x58 | ch));
    outp(port, uint8_t(linear));
    outp(port, uint8_t(linear >> 8));
    outp(kPage8[size_t(ch)], uint8_t(linear >> 16));
    // The count register holds length minus 1; 2*half = 1000h bytes writes 0FFFh.
    outp(uint16_t(port + 1), uint8_t(bytes - 1));
    outp(uint16_t(port + 1), uint8_t((bytes - 1) >> 8));
    outp(0x0A, uint8_t(ch));
  } else {
    const int c = ch - 4;
    const auto port = uint16_t(0xC0 + c * 4);
    // The 16-bit controller counts words and addresses words within a 128K page, so the address is
    // halved and the page's low bit cleared.
    const uint32_t words = bytes / 2, addr = linear >> 1;
    outp(0xD8, 0);
    outp(0xD6, uint8_t(0x58 | c));
    outp(port, uint8_t(addr));
    outp(port, uint8_t(addr >> 8));
    outp(kPage16[size_t(c)], uint8_t((linear >> 16) & 0xFE));
    outp(uint16_t(port + 2), uint8_t(words - 1));
    outp(uint16_t(port + 2), uint8_t((words - 1) >> 8));
    outp(0xD4, uint8_t(c));
  }
}

// The DMA runs from half0 over 2*half bytes, taking the halves as adjacent. Halves at 1000:0000
// and 1000:0800 give half0 10000h, a half of 800h and 1000h bytes of DMA.
void HostDig::start(uint16_t rate, uint16_t format) {
  IoParams p = params();
  if (playing_) stop();
  auto far_lin = [&](uint32_t at) {
    uint16_t off, seg;
    std::memcpy(&off, m_.mem().host(at), 2);
    std::memcpy(&seg, m_.mem().host(at + 2), 2);
    return uint32_t(seg) * 16 + off;
  };
  const uint32_t half0 = far_lin(base() + kDigSharedAt), half1 = far_lin(base() + kDigSharedAt + 4);
  if (half1 <= half0) {
    m_.log().warn(m_.clock().now(), "sblaster.dig: function 401h with DMA halves out of order");
    return;
  }
  const uint32_t half = half1 - half0;
  bits16_ = format & 1;
  const bool stereo = format & 2;
  uint32_t flags;
  // Capability entries are 14 bytes each from caps+26, one per format 0-3; bit 0 of the first
  // dword marks signed samples.
  std::memcpy(&flags, m_.mem().host(base() + kDigCapsAt + 26 + 14 * (format & 3)), 4);
  const bool is_signed = flags & 1;
  dma_ch_ = bits16_ ? p.dma16 : p.dma8;
  // A 16-bit format needs channel 4-7 and an 8-bit format channel 0-3.
  if (dma_ch_ < 0 || dma_ch_ > 7 || (bits16_ != (dma_ch_ >= 4))) {
    m_.log().warn(m_.clock().now(), "sblaster.dig: no usable DMA channel for the format");
    return;
  }
  program_dma(dma_ch_, half0, 2 * half);
  // 41h sets the output rate, high byte first: 22050 sends 56h then 22h.
  dsp_write(kWrite, 0x41);
  dsp_write(kWrite, uint8_t(rate >> 8));
  dsp_write(kWrite, uint8_t(rate));
  // Length in samples - 1, a stereo frame counting two samples.
  const uint32_t samples = half / (bits16_ ? 2u : 1u);
  // B6h or C6h is 16- or 8-bit output with auto-init and FIFO; the mode byte adds 20h for stereo
  // and 10h for signed.
  dsp_write(kWrite, bits16_ ? 0xB6 : 0xC6);
  dsp_write(kWrite, uint8_t((stereo ? 0x20 : 0) | (is_signed ? 0x10 : 0)));
  // A half of 800h bytes at 16 bits is 400h samples, sent as 3FFh.
  dsp_write(kWrite, uint8_t(samples - 1));
  dsp_write(kWrite, uint8_t((samples - 1) >> 8));
  // Half 0 plays first.
  set_shared_word(0);
  playing_ = true;
}

void HostDig::stop() {
  if (!playing_) return;
  // D5h or D0h pauses 16- or 8-bit DMA, then D9h or DAh leaves auto-init mode.
  dsp_write(kWrite, bits16_ ? 0xD5 : 0xD0);
  dsp_write(kWrite, bits16_ ? 0xD9 : 0xDA);
  mask_dma(dma_ch_);
  set_shared_word(-1);
  playing_ = false;
}

// The image's IRQ stub calls this. Each DSP interrupt ends one half, so the shared word flips to
// the other half while playing.
void HostDig::irq() {
  IoParams p = params();
  ++irqs_;
  if (p.port > 0) inp(uint16_t(p.port + (bits16_ ? kAck16 : kStatus)));
  if (playing_) set_shared_word(shared_word() == 0 ? 1 : 0);
  // The slave gets its non-specific EOI first, then the master.
  if (irq_ >= 8) outp(0xA0, 0x20);
  outp(0x20, 0x20);
}

}  // namespace pc
