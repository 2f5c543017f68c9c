// Creative voice files: the 26-byte header and a list of typed blocks, each a type byte and a 24-bit
// little-endian length before its data; the terminator is the type byte 0 alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voice_writer {

struct Block {
  uint8_t type;
  std::vector<uint8_t> data;  // what follows the length (nothing for the terminator)
};

// Type 1: 8-bit samples with the time constant 256 - 1000000 / rate.
Block sound(int rate, std::span<const uint8_t> samples);
// Type 8: the stereo flag and time constant of the type 1 block that follows it.
Block extended(int rate, bool stereo);
// Type 9: samples of any format, with their rate, bits, channels and codec (0 8-bit, 4 16-bit signed).
Block new_format(int rate, int bits, int channels, int codec, std::span<const uint8_t> data);
Block marker(int number);
Block repeat(int count);  // 0xFFFF: for ever
Block repeat_end();
Block terminator();

// The header, then the blocks in order.
std::vector<uint8_t> voice_file(const std::vector<Block>& blocks);

}  // namespace voice_writer
