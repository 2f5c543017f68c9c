/*
 * Builds voice files. Each helper returns one Block holding the bytes after its length field.
 * voice_file writes the 26-byte header, then each block in the caller's order as type byte, 24-bit
 * length and data, with type 0 written as its byte alone.
 */
#include "formats/voice_writer.h"

#include <cstring>

namespace voice_writer {

namespace {

void le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Block sound(int rate, std::span<const uint8_t> samples) {
  // At 22050 Hz the constant is 256 − 1000000 / 22050 = 256 − 45 = 211.
  Block b{1, {uint8_t(256 - 1000000 / rate), 0}};
  b.data.insert(b.data.end(), samples.begin(), samples.end());
  return b;
}

Block extended(int rate, bool stereo) {
  Block b{8, {}};
  // Stereo halves the numerator: 22050 Hz stereo gives 65536 − 5804 = 59732.
  const uint32_t t = stereo ? 65536 - 128000000 / uint32_t(rate) : 65536 - 256000000 / uint32_t(rate);
  le(b.data, t, 2);
  b.data.push_back(0);  // unpacked
  b.data.push_back(stereo ? 1 : 0);
  return b;
}

Block new_format(int rate, int bits, int channels, int codec, std::span<const uint8_t> data) {
  Block b{9, {}};
  le(b.data, uint32_t(rate), 4);
  b.data.push_back(uint8_t(bits));
  b.data.push_back(uint8_t(channels));
  le(b.data, uint32_t(codec), 2);
  le(b.data, 0, 4);
  b.data.insert(b.data.end(), data.begin(), data.end());
  return b;
}

Block marker(int number) {
  Block b{4, {}};
  le(b.data, uint32_t(number), 2);
  return b;
}

Block repeat(int count) {
  Block b{6, {}};
  le(b.data, uint32_t(count), 2);
  return b;
}

Block repeat_end() { return {7, {}}; }
Block terminator() { return {0, {}}; }

std::vector<uint8_t> voice_file(const std::vector<Block>& blocks) {
  const char kSignature[] = "Creative Voice File\x1A";
  std::vector<uint8_t> out(kSignature, kSignature + 20);
  constexpr uint32_t kVersion = 0x010A;
  // 26 is the header length: the 20-byte signature plus three 16-bit words.
  le(out, 26, 2);  // the first block
  le(out, kVersion, 2);
  // The check word is the version's complement plus 0x1234, masked to 16 bits: 0x1129.
  le(out, (~kVersion + 0x1234) & 0xFFFF, 2);
  for (const Block& b : blocks) {
    out.push_back(b.type);
    if (b.type == 0) continue;
    le(out, uint32_t(b.data.size()), 3);
    out.insert(out.end(), b.data.begin(), b.data.end());
  }
  return out;
}

}  // namespace voice_writer
