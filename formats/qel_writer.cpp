/*
 * Writes frames in the .qel layout. The first frame's record count becomes the count for all
 * frames, each frame is checked against it, and every integer and float is written as a
 * little-endian 32-bit word, floats by their bit pattern.
 */
#include "formats/qel_writer.h"

#include <bit>
#include <stdexcept>

namespace qel_writer {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putInt(std::vector<uint8_t>& out, int32_t v) { put32(out, uint32_t(v)); }
void putFloat(std::vector<uint8_t>& out, float v) { put32(out, std::bit_cast<uint32_t>(v)); }

}  // namespace

std::vector<uint8_t> write(std::span<const move_frames::Frame> frames) {
  // With no frames both counts are 0, and the output is the 8 count bytes alone.
  const size_t records = frames.empty() ? 0 : frames.front().records.size();
  std::vector<uint8_t> out;
  out.reserve(8 + frames.size() * (4 + 52 * records));
  putInt(out, int32_t(frames.size()));
  putInt(out, int32_t(records));
  for (const move_frames::Frame& f : frames) {
    if (f.records.size() != records) throw std::invalid_argument("qel writer: every frame needs the same records");
    putInt(out, f.index);
    for (const move_frames::Record& r : f.records) {
      putInt(out, r.tag);
      for (float v : r.rotation) putFloat(out, v);
      for (float v : r.translation) putFloat(out, v);
    }
  }
  return out;
}

}  // namespace qel_writer
