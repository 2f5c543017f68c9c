// RIFF WAVE files: PCM sound in its "fmt " and "data" chunks, and any chunks in any order for broken or
// unusual files. Every chunk of odd size is followed by a pad byte, as the format has it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace wave_writer {

struct Chunk {
  std::array<char, 4> id;
  std::vector<uint8_t> data;
};

// The "fmt " chunk of PCM sound.
Chunk format_chunk(int channels, int rate, int bits);
Chunk data_chunk(std::span<const uint8_t> bytes);
// Signed 16-bit samples, little-endian.
std::vector<uint8_t> pcm16(std::span<const int16_t> samples);

// "RIFF", its size, "WAVE", then the chunks in order.
std::vector<uint8_t> riff(const std::vector<Chunk>& chunks);
// A plain PCM file: "fmt " then "data".
std::vector<uint8_t> wave(int channels, int rate, int bits, std::span<const uint8_t> data);

}  // namespace wave_writer
