// The flight game's sound: a SoundBlaster-compatible card programmed directly. One 8 KB buffer in DOS
// memory loops on an 8-bit DMA channel at 22222 samples a second; the card interrupts after each 4 KB
// half, and the main loop refills the finished half with the next 4 KB of the music file and mixes up to
// four effects into it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/types.h"

namespace zephrin {

inline constexpr uint32_t kSbBufferBytes = 8192, kSbHalfBytes = 4096;
inline constexpr uint16_t kSbDosParagraphs = 0x400;  // 16384 bytes, so an 8 KB area within one 64 KB page fits

struct SbChannel {
  uint32_t data = 0;      // guest address of the next byte
  uint32_t remaining = 0;  // bytes still to play
};

struct SbState {
  int port = 0, irq = 0, dma = 0;
  int on = 0;
  int irq_count = 0;      // written by the interrupt handler only
  int last_serviced = 0;
  pc::FarPtr saved_vector{};
  bool irq_was_masked = true;  // the IRQ's bit at port 0x21 before sb_init opened it
  uint32_t dos_linear = 0;  // 0: no block
  uint16_t dos_selector = 0;
  uint32_t buffer = 0;  // guest address of the 8 KB area
  uint8_t page = 0;
  uint16_t offset = 0;
  int music = -1;  // file handle
  long music_length = 0, music_position = 0;
  std::array<SbChannel, 4> channels{};
};

extern SbState sb_state;
void reset_sb_state();

// The card's settings from a BLASTER value: A port, I interrupt, D DMA channel, each hexadecimal; other
// letters are passed over. nullopt unless A is given, I lies in 2..7 and D in 1..3.
struct BlasterSettings {
  int port = 0, irq = 0, dma = 0;
};
std::optional<BlasterSettings> parse_blaster(std::string_view text);

// Where the 8 KB area starts in a DOS block at `linear`: the block's start, or the next 64 KB boundary when
// the area would cross it there.
uint32_t dma_buffer_start(uint32_t linear);

// "SOUND : Blaster variable not found in environment." or "SOUND : DSP not reset or not found." end the
// program; without low memory "ERROR: Not enough free low memory." and exit code 1.
void sb_init();
void sb_start_music(const char* name);
void sb_refill();
void sb_play(int channel, uint32_t data, uint32_t length);
void sb_irq_handler();
void sb_shutdown();

}  // namespace zephrin
