#include "zephrin/sound.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/fatal_error.h"
#include "common/jmisc.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"

namespace zephrin {

SbState sb_state;

void reset_sb_state() { sb_state = SbState{}; }

namespace {

constexpr const char* kNoCard = "SOUND : DSP not reset or not found.";
// DMA page registers of channels 1, 2 and 3.
constexpr std::array<uint16_t, 4> kPagePort = {0, 0x83, 0x81, 0x82};

SbState& sb = sb_state;

void dsp_write(uint8_t value) {
  const uint16_t port = uint16_t(sb.port + 0x0C);
  while (pc::inp(port) & 0x80) {
  }
  pc::outp(port, value);
}

// The reset: 1 then 0 on the reset port a millisecond apart, then the data byte once it is there.
bool dsp_reset() {
  pc::outp(uint16_t(sb.port + 6), 1);
  dos::delay(1);
  pc::outp(uint16_t(sb.port + 6), 0);
  while (!(pc::inp(uint16_t(sb.port + 0x0E)) & 0x80)) {
  }
  return pc::inp(uint16_t(sb.port + 0x0A)) == 0xAA;
}

void play_block() {
  dsp_write(0x14);
  dsp_write(0xFF);
  dsp_write(0x0F);
}

uint8_t irq_bit() { return uint8_t(1u << sb.irq); }

// The IRQ's mask bit as sb_init found it. IRQ 2 is the AT's cascade, open from power-on: masking it at
// exit would cut off IRQs 8-15 (the mouse among them) after the game.
void restore_irq_mask() {
  const uint8_t mask = pc::inp(0x21);
  pc::outp(0x21, sb.irq_was_masked ? uint8_t(mask | irq_bit()) : uint8_t(mask & ~irq_bit()));
}

}  // namespace

std::optional<BlasterSettings> parse_blaster(std::string_view text) {
  // -1: not given. Values are read as hexadecimal digits and held at a bound no valid setting reaches.
  int values[3] = {-1, -1, -1};
  size_t i = 0;
  while (i < text.size()) {
    const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
    const char* letters = "aid";
    const char* which = c ? std::strchr(letters, c) : nullptr;
    if (!which) {
      ++i;
      continue;
    }
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    long value = 0;
    bool digits = false;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      i += 2;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
      const int digit = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
                                                                            : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10;
      value = std::min(value * 16 + digit, 0x100000L);
      digits = true;
      ++i;
    }
    if (digits) values[which - letters] = int(value);
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  }
  const int port = values[0], irq = values[1], dma = values[2];
  // The card's registers reach port + 0x0F.
  if (port < 0 || port > 0xFFF0 || irq < 2 || irq > 7 || dma < 1 || dma > 3) return std::nullopt;
  return BlasterSettings{port, irq, dma};
}

uint32_t dma_buffer_start(uint32_t linear) {
  const uint32_t next = (linear + 0x2000) & 0xF0000;
  return next - linear > 0x1FFF ? linear : next;
}

void sb_init() {
  sb.on = 1;
  const char* blaster = dos::getenv("BLASTER");
  if (!blaster) common::fatal_error("SOUND : Blaster variable not found in environment.");
  // The settings are checked before any port is touched: a missing or odd value would reach the DMA
  // controller's or the interrupt controller's ports.
  const std::optional<BlasterSettings> settings = parse_blaster(std::string_view(blaster, strnlen(blaster, 255)));
  if (!settings) common::fatal_error("%s", kNoCard);
  sb.port = settings->port;
  sb.irq = settings->irq;
  sb.dma = settings->dma;

  if (!dsp_reset()) common::fatal_error("%s", kNoCard);
  dsp_write(0x40);
  dsp_write(0xD3);  // 1000000 / (256 - 211) = 22222 Hz
  dsp_write(0xD1);

  sb.saved_vector = dos::getvect(sb.irq + 8);
  dos::setvect(sb.irq + 8, pc::isr_ref(sb_irq_handler));
  const uint8_t mask = pc::inp(0x21);
  sb.irq_was_masked = (mask & irq_bit()) != 0;
  pc::outp(0x21, uint8_t(mask & ~irq_bit()));

  const std::optional<pc::dpmi::DosBlock> block = pc::dpmi::alloc_dos(kSbDosParagraphs);
  if (!block) {
    // Nothing would put the vector and the mask back at exit.
    restore_irq_mask();
    dos::setvect(sb.irq + 8, sb.saved_vector);
    dos::puts("ERROR: Not enough free low memory.");
    dos::exit(1);
  }
  sb.dos_selector = block->sel;
  sb.dos_linear = uint32_t(block->seg) * 16;
  dos::printf("mem = %X\n", sb.dos_linear);
  sb.buffer = dma_buffer_start(sb.dos_linear);
  sb.page = uint8_t(sb.buffer >> 16 & 0x0F);
  sb.offset = uint16_t(sb.buffer & 0xFFFF);
  dos::atexit(sb_shutdown);
}

void sb_start_music(const char* name) {
  const std::span<uint8_t> buffer = pc::span_at<uint8_t>(sb.buffer, kSbBufferBytes);
  std::fill(buffer.begin(), buffer.end(), uint8_t(0x80));
  sb.music = common::xopen(name, dos::kORdOnly | dos::kOBinary);
  sb.music_length = dos::filelength(sb.music);
  common::xread(sb.music, buffer.data(), kSbBufferBytes);
  sb.music_position = kSbBufferBytes;

  const uint8_t ch = uint8_t(sb.dma);
  pc::outp(0x0A, uint8_t(ch | 4));
  pc::outp(0x0B, uint8_t(ch | 0x58));
  pc::outp(kPagePort[ch], sb.page);
  pc::outp(0x0C, 0);
  pc::outp(uint16_t(ch * 2), uint8_t(sb.offset & 0xFF));
  pc::outp(uint16_t(ch * 2), uint8_t(sb.offset >> 8));
  pc::outp(uint16_t(ch * 2 + 1), 0xFF);
  pc::outp(uint16_t(ch * 2 + 1), 0x1F);
  pc::outp(0x0A, ch);
  play_block();
}

void sb_irq_handler() {
  pc::inp(uint16_t(sb.port + 0x0E));
  play_block();
  ++sb.irq_count;
  pc::outp(0x20, 0x20);
}

void sb_refill() {
  const int count = sb.irq_count;
  if (count == sb.last_serviced) return;
  const std::span<uint8_t> half = pc::span_at<uint8_t>(sb.buffer + ((count & 1) ? 0 : kSbHalfBytes), kSbHalfBytes);
  if (sb.music_position + long(kSbHalfBytes) < sb.music_length) {
    common::xread(sb.music, half.data(), kSbHalfBytes);
    sb.music_position += kSbHalfBytes;
  } else {
    std::fill(half.begin(), half.end(), uint8_t(0x80));
    const long rest = std::clamp(sb.music_length - sb.music_position, 0L, long(kSbHalfBytes));
    if (rest > 0) common::xread(sb.music, half.data(), unsigned(rest));
    sb.music_position = 0;
    common::xseek(sb.music, 0, dos::kSeekSet);
  }
  // Each effect is centred on 0x80 like the music: its offset from the centre is added, held to 0..255.
  for (SbChannel& channel : sb.channels) {
    if (channel.remaining == 0) continue;
    const uint32_t n = std::min(channel.remaining, kSbHalfBytes);
    const std::span<const uint8_t> effect = pc::span_at<const uint8_t>(channel.data, n);
    for (uint32_t i = 0; i < n; ++i) half[i] = uint8_t(std::clamp(int(half[i]) + int(effect[i]) - 0x80, 0, 255));
    channel.data += n;
    channel.remaining -= n;
  }
  sb.last_serviced = count;
}

void sb_play(int channel, uint32_t data, uint32_t length) {
  if (channel < 0 || channel >= int(sb.channels.size())) return;
  sb.channels[size_t(channel)] = {data, length};
}

void sb_shutdown() {
  if (!sb.on) return;
  sb.on = 0;
  // At exit a failed reset is reported and the rest is still put back.
  if (!dsp_reset()) dos::printf("\n\n%s", kNoCard);
  pc::outp(0x0A, uint8_t(sb.dma | 4));
  dsp_write(0xD0);
  dsp_write(0xD3);
  restore_irq_mask();
  dos::setvect(sb.irq + 8, sb.saved_vector);
  if (sb.dos_linear) pc::dpmi::free_dos(sb.dos_selector);
  sb.dos_linear = 0;
  if (sb.music >= 0) common::xclose(sb.music);
  sb.music = -1;
}

}  // namespace zephrin
