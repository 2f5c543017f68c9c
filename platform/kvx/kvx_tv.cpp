// TV add-on register model: control word, identification, two colour LUTs, sequence and word banks.
#include "platform/kvx/kvx_tv.h"

#include "platform/core/machine.h"

namespace pc::kvx {

// Claims offsets 0..31 from `base` as one range; in() and out() subtract `base` to get the offset,
// and the destructor releases exactly this range.
TvAddon::TvAddon(Machine& m, uint16_t base, uint8_t revision) : m_(m), base_(base), revision_(revision) {
  m_.ports().claim(base_, uint16_t(base_ + 31), this);
  // Data ports advance an index when read.
  for (unsigned r : {5u, 17u}) m_.set_port_effectful(uint16_t(base_ + r));
}

TvAddon::~TvAddon() { m_.ports().release(base_, uint16_t(base_ + 31), this); }

// Reads one byte register by offset. A palette-data read returns the byte at its index and moves
// the index on, wrapping at 768 bytes, while the index register reads back the entry number (index
// / 3). For example, after 4 is written to offset 4 the index is 12, three reads of offset 5
// return bytes 12 to 14, and offset 4 then reads 5.
uint8_t TvAddon::in8(unsigned r) {
  switch (r) {
    case 0: return uint8_t(control_);
    case 1: return uint8_t(control_ >> 8);
    case 2: return uint8_t(0x40 | revision_);
    case 4: return uint8_t(lut2_index_ / 3);
    case 5: {
      const uint8_t v = lut2_[lut2_index_];
      lut2_index_ = uint16_t((lut2_index_ + 1) % 768);
      return v;
    }
    case 6: return seq_index_;
    case 7: return seq_[seq_index_ & 15];
    case 8: return word_index_;
    // Offset 10 reads the byte that `word_byte_` selects but does not toggle it; offset 11 always
    // reads the high byte.
    case 10: return uint8_t(words_[word_index_ % 20] >> (8 * word_byte_));
    case 11: return uint8_t(words_[word_index_ % 20] >> 8);
    case 16: return uint8_t(lut1_index_ / 3);
    case 17: {
      const uint8_t v = lut1_[lut1_index_];
      lut1_index_ = uint16_t((lut1_index_ + 1) % 768);
      return v;
    }
    // Any other offset reads back the last byte that out8 stored there.
    default: return singles_[r & 31];
  }
}

void TvAddon::out8(unsigned r, uint8_t v) {
  switch (r) {
    case 0: control_ = uint16_t((control_ & 0xFF00) | v); return;
    case 1: control_ = uint16_t((control_ & 0x00FF) | v << 8); return;
    case 2: return;  // identification is read-only
    // The entry number is scaled to bytes: 255 gives 765, so the index always stays below 768.
    case 4: lut2_index_ = uint16_t(v * 3); return;
    case 5:
      lut2_[lut2_index_] = v;
      lut2_index_ = uint16_t((lut2_index_ + 1) % 768);
      return;
    case 6: seq_index_ = uint8_t(v & 15); return;
    case 7:
      seq_[seq_index_] = v;
      seq_index_ = uint8_t((seq_index_ + 1) & 15);
      return;
    case 8:
      // Resets the byte toggle, so the next byte write to offset 10 lands in the low byte.
      word_index_ = uint8_t(v % 20);
      word_byte_ = 0;
      return;
    case 10: {  // low byte then high byte of the indexed word
      uint16_t& w = words_[word_index_];
      // Writes alternate low then high: 0x34 and then 0x12 give the word 0x1234.
      w = word_byte_ ? uint16_t((w & 0x00FF) | v << 8) : uint16_t((w & 0xFF00) | v);
      word_byte_ ^= 1;
      return;
    }
    // The index and data offsets also keep the written byte in `singles_`.
    case 16: lut1_index_ = uint16_t(v * 3); singles_[16] = v; return;
    case 17:
      lut1_[lut1_index_] = v;
      lut1_index_ = uint16_t((lut1_index_ + 1) % 768);
      singles_[17] = v;
      return;
    default: singles_[r & 31] = v; return;
  }
}

// Splits a wide access into byte reads at consecutive offsets, wrapping at 32, and assembles them
// low byte first. A 16-bit read at offset 10 returns the whole indexed word and leaves the byte
// toggle alone.
uint32_t TvAddon::in(uint16_t port, int width) {
  const unsigned r = unsigned(port - base_);
  uint32_t v = 0;
  if (width == 2 && r == 10) v = words_[word_index_];
  else
    for (int i = 0; i < width; ++i) v |= uint32_t(in8((r + unsigned(i)) & 31)) << (8 * i);
  trace_.push_back({m_.clock().now(), port, uint8_t(width), false, v});
  return v;
}

void TvAddon::out(uint16_t port, int width, uint32_t v) {
  const unsigned r = unsigned(port - base_);
  // The write is logged before it takes effect; a read is logged after its value is known.
  trace_.push_back({m_.clock().now(), port, uint8_t(width), true, v});
  // A 16-bit write to offset 10 replaces the whole indexed word and leaves `word_byte_` as it was.
  if (width == 2 && r == 10) {
    words_[word_index_] = uint16_t(v);
    return;
  }
  for (int i = 0; i < width; ++i) out8((r + unsigned(i)) & 31, uint8_t(v >> (8 * i)));
}

}  // namespace pc::kvx
