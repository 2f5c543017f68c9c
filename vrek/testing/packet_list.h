// Test support: a packet list for one render context, written packet by packet and posted in one go, a
// packet of data dwords, and the context's clip list.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/pc.h"
#include "vrek/engine_state.h"
#include "vrek/vrek.h"

namespace vrek::test {

// Writes a packet of opcode word `opcode` for `rc` at `p`, counting `data` dwords; returns the position behind it.
inline uint32_t writePacket(uint32_t p, uint16_t opcode, uint32_t rc, std::span<const uint32_t> data) {
  wr16(p, opcode);
  wr16(p + 2, uint16_t(data.size()));
  wr32(p + 4, rc);
  if (!data.empty()) std::memcpy(host(p + 8), data.data(), 4 * data.size());
  return p + 8 + 4 * uint32_t(data.size());
}

// Fuzz seeds: a little-endian dword or float appended to `out`, and a packet as
// PacketList::inputPackets reads it (a 16-bit count of dwords, then the dwords' bytes).
inline void putWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putFloat(std::vector<uint8_t>& out, float f) { putWord(out, std::bit_cast<uint32_t>(f)); }
inline void putInputPacket(std::vector<uint8_t>& out, std::span<const uint8_t> dwords) {
  const uint16_t count = uint16_t(dwords.size() / 4);
  out.push_back(uint8_t(count)), out.push_back(uint8_t(count >> 8));
  out.insert(out.end(), dwords.begin(), dwords.end());
}

// Gives `rc` a clip list of `rects` (inclusive device pixels, each with x0, y0, x1, y1) bounded by the
// width x height screen; cvnSetCL's result.
template <class Rect>
int setClipList(uint32_t rc, const std::vector<Rect>& rects, int width, int height) {
  const uint32_t cl = cvnAllocCL(uint32_t(rects.size())), at = cvnAllocBuffer(uint32_t(8 + 4 * rects.size())).off;
  wr32(at, uint32_t(rects.size()));
  uint32_t q = at + 16;
  for (const Rect& r : rects)
    for (int32_t v : {r.x0, r.y0, r.x1, r.y1}) wr32(q, uint32_t(v)), q += 4;
  for (int32_t v : {0, 0, width - 1, height - 1}) wr32(q, uint32_t(v)), q += 4;
  return cvnSetCL(rc, cl, at);
}

class PacketList {
 public:
  PacketList(uint32_t rc, uint32_t dwords) : rc_(rc), start_(cvnAllocBuffer(dwords).off), p(start_) {}

  uint32_t start() const { return start_; }
  // Ends the list at the write position, posts it and starts over at its beginning; the post's result.
  int post() {
    cvnMakeEnd(p);
    p = start_;
    return cvnPostBuffer(start_, pc::kFlatData);
  }
  // Loads matrix `which` (0 model, 1 model-to-clip factor, 2 viewport), replacing what it held.
  void matrix(uint16_t which, const std::array<float, 16>& v) {
    wr16(p, kOpSetMatrix);
    wr16(p + 2, which);
    wr32(p + 4, rc_);
    wr32(p + 8, 0);  // load, not combine
    std::memcpy(host(p + 12), v.data(), 64);
    p += 76;
  }
  // The light records `words`, copied by the library into `memory`.
  void lights(uint32_t memory, std::span<const float> words) {
    wr16(p, kOpSetLightList);
    wr16(p + 2, uint16_t(words.size()));
    wr32(p + 4, rc_);
    wr32(p + 8, memory);
    std::memcpy(host(p + 12), words.data(), 4 * words.size());
    p += 12 + 4 * uint32_t(words.size());
  }
  // Packets of opcode word `opcode` from fuzzer input: each a 16-bit count of dwords and that many dwords
  // of data, as far as the input goes.
  void inputPackets(uint16_t opcode, std::span<const uint8_t> input) {
    for (size_t at = 0; at + 2 <= input.size();) {
      const uint16_t count = uint16_t(input[at] | input[at + 1] << 8);
      at += 2;
      const size_t bytes = std::min<size_t>(size_t(count) * 4, (input.size() - at) & ~size_t(3));
      wr16(p, opcode);
      wr16(p + 2, uint16_t(bytes / 4));
      wr32(p + 4, rc_);
      std::memcpy(host(p + 8), input.data() + at, bytes);
      p += 8 + uint32_t(bytes);
      at += bytes;
    }
  }
  // Shows buffer 1 and draws buffer 2 with depth buffering, cleared to (r, g, b) at the far depth.
  void clearFrame(float r, float g, float b) {
    p += cvnMakeSelectBuffers(p, rc_, 1, 2);
    p += cvnMakeSetZBuffer(p, rc_, 1, 0);
    const float colour[4] = {r, g, b, 1.0f};
    uint32_t words[4];
    std::memcpy(words, colour, sizeof words);
    p += cvnMakeClear(p, rc_, 0, words);
  }

 private:
  uint32_t rc_, start_;

 public:
  uint32_t p;  // where the next packet goes
};

}  // namespace vrek::test
