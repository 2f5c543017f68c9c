// Fuzzes triangles by vertex reference: packets of arbitrary offsets, corners and vertex records, drawn
// with depth on the reference board in one or two clip rectangles.
//
// Input: byte 0 options (bit 0 two clip rectangles, bit 1 a count one dword past the triangles), byte 1
// the number of vertex records, then the records (x, y, depth word: 12 bytes each), the x and y offsets
// (8 bytes) and the corners (address word, colour: 8 bytes each) as far as the input goes. An address
// word with bit 31 clear names record (word mod records); with bit 31 set it is used as it stands.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "testing/fuzz_target.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"

namespace {

using namespace vrek;
using test::putWord;

uint32_t word(const std::uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  test::RefFrameBoard board{m};
  const uint8_t options = data[0];
  const uint32_t records = data[1];
  size_t at = 2;

  const uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, uint32_t(size + 256)};
  const uint32_t block = cvnAllocBuffer(6 * std::max(records, 1u)).off;
  for (uint32_t r = 0; r < records && at + 12 <= size; ++r, at += 12)
    for (uint32_t k = 0; k < 3; ++k) wr32(block + 24 * r + 12 + 4 * k, word(data + at + 4 * k));

  uint32_t& p = packets.p;
  packets.clearFrame(0, 0, 0);
  if (options & 1) {
    test::setClipList(rc, std::vector<test::RefRect>{{0, 0, 639, 219}, {0, 180, 500, 399}}, 640, 400);
  }

  const uint32_t packet = p;
  wr16(p, kOpTriangleRefList);
  wr32(p + 4, rc);
  wr32(p + 8, at + 4 <= size ? word(data + at) : 0);
  wr32(p + 12, at + 8 <= size ? word(data + at + 4) : 0);
  at += 8;
  uint32_t dwords = 0;
  for (; at + 8 <= size && dwords + 2 <= 0xFFF0; at += 8, dwords += 2) {
    const uint32_t a = word(data + at);
    const uint32_t address = a & 0x80000000u ? a : block + 24 * (a % std::max(records, 1u));
    wr32(p + 16 + 4 * dwords, address);
    wr32(p + 20 + 4 * dwords, word(data + at + 4));
  }
  if (options & 2) wr32(p + 16 + 4 * dwords++, 0);
  wr16(packet + 2, uint16_t(dwords));
  p += 16 + 4 * dwords;
  packets.post();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // A fan of triangles over the screen with depths and colours, then the same with offsets that wrap
  // corners to the far side, with corners on one row, and with one corner naming no guest RAM.
  std::vector<std::vector<std::uint8_t>> seeds;
  const int32_t pts[6][2] = {{100, 50}, {500, 80}, {320, 350}, {40, 300}, {600, 390}, {320, 50}};
  for (int variant = 0; variant < 4; ++variant)
    for (uint8_t options : {0, 1, 3}) {
      std::vector<uint8_t> s = {options, 6};
      for (uint32_t i = 0; i < 6; ++i) {
        putWord(s, uint32_t(pts[i][0] << 16));
        putWord(s, uint32_t((variant == 2 && i < 3 ? 200 : pts[i][1]) << 16));
        putWord(s, 0xFFFF - 4000 * i);
      }
      putWord(s, variant == 1 ? uint32_t(-(700 << 16)) : 0x8000);
      putWord(s, variant == 1 ? uint32_t(-(1 << 15)) : 0);
      const uint32_t corners[4][3] = {{0, 1, 2}, {3, 4, 5}, {5, 2, 0}, {1, 3, 4}};
      for (const auto& t : corners)
        for (uint32_t c : t) {
          putWord(s, variant == 3 && c == 4 ? 0xFFFFFF00u : c);
          putWord(s, 0x00402000u * (c + 1) + 0x30 * c);
        }
      seeds.push_back(s);
    }
  return seeds;
}
