/*
 * Builds RIFF WAVE files in memory as byte vectors. format_chunk and data_chunk each make a Chunk
 * holding an identifier and a body, and pcm16 turns signed samples into the little-endian bytes a
 * data chunk holds. riff lays the chunks out after "WAVE" and puts "RIFF" and the body size in
 * front. wave joins the two chunks for a plain PCM file.
 */
#include "formats/wave_writer.h"

namespace wave_writer {

namespace {

// Appends the low `bytes` bytes of v, least significant first: 0x12345678 with 2 bytes gives 78h
// 56h.
void le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Chunk format_chunk(int channels, int rate, int bits) {
  Chunk c{{'f', 'm', 't', ' '}, {}};
  const uint32_t block = uint32_t(channels * bits / 8);
  le(c.data, 1, 2);  // PCM
  le(c.data, uint32_t(channels), 2);
  le(c.data, uint32_t(rate), 4);
  // Byte rate is rate times block, so 44100 Hz stereo 16-bit gives 44100 * 4 = 176400.
  le(c.data, uint32_t(rate) * block, 4);
  le(c.data, block, 2);
  le(c.data, uint32_t(bits), 2);
  return c;
}

Chunk data_chunk(std::span<const uint8_t> bytes) { return {{'d', 'a', 't', 'a'}, {bytes.begin(), bytes.end()}}; }

std::vector<uint8_t> pcm16(std::span<const int16_t> samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) le(out, uint16_t(s), 2);
  return out;
}

std::vector<uint8_t> riff(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    le(body, uint32_t(c.data.size()), 4);
    body.insert(body.end(), c.data.begin(), c.data.end());
    // The pad byte is left out of the chunk's own length but is counted in the RIFF size below.
    if (c.data.size() % 2) body.push_back(0);
  }
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  le(out, uint32_t(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> wave(int channels, int rate, int bits, std::span<const uint8_t> data) {
  return riff({format_chunk(channels, rate, bits), data_chunk(data)});
}

}  // namespace wave_writer
