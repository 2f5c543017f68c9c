// Fuzzes the float triangles and the spans: packets of arbitrary vertex and span data in any render mode,
// drawn on the reference board by CPU copy or ISA DMA, in one or three clip rectangles.
//
// Input: byte 0 the render mode (8, 9, 0 or 10 by its value mod 4), byte 1 options (bit 0 three clip
// rectangles, bit 1 depth buffering off, bit 2 command transfer by ISA DMA, bit 3 its byte addressing,
// bits 4-7 the raster operation), then packets: a kind byte (bit 0 a span, else a float triangle; bit 1
// another render context) and the packet's 72 or 44 data bytes (as far as the input goes).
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
using test::putFloat;

constexpr uint32_t kTriangleData = 72, kSpanData = 44;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr uint8_t kModes[4] = {kModeFlat, kModeGouraud, kModeConstant, kModePrelit};
  const uint8_t mode = kModes[data[0] % 4], options = data[1];
  const bool dma = options & 4;
  pc::Machine m{test::refFrameConfig(dma)};
  pc::Machine::Scope scope(m);
  test::RefFrameBoard board{m, test::refFrameTransfer(dma, options >> 3 & 1)};

  const std::array<uint32_t, 2> rcs = {cvnAllocRC(), cvnAllocRC()};
  const uint32_t list = cvnAllocBuffer(uint32_t(2 * size + 1024)).off;
  uint32_t p = list;
  for (uint32_t rc : rcs) {
    p += cvnMakeSelectBuffers(p, rc, 1, 2);
    p += cvnMakeSetZBuffer(p, rc, options & 2 ? 0 : 1, 0);
    p += cvnMakeSetRenderMode(p, rc, mode);
    p += cvnMakeSetRasterOp(p, rc, uint16_t(options >> 4));
  }
  const float clear[4] = {0, 0, 0, 1};
  uint32_t clearWords[4];
  std::memcpy(clearWords, clear, sizeof clearWords);
  p += cvnMakeClear(p, rcs[0], 0, clearWords);
  if (options & 1) {
    test::setClipList(rcs[0], std::vector<test::RefRect>{{0, 0, 399, 249}, {200, 100, 639, 399}, {0, 300, 300, 399}}, 640, 400);
  }

  for (size_t at = 2; at < size;) {
    const uint8_t kind = data[at++];
    const bool span = kind & 1;
    const uint32_t bytes = span ? kSpanData : kTriangleData;
    wr16(p, span ? kOpSpans : kOpTriangleF);
    wr16(p + 2, 0);
    wr32(p + 4, rcs[kind >> 1 & 1]);
    std::memset(host(p + 8), 0, bytes);
    const size_t n = std::min<size_t>(bytes, size - at);
    std::memcpy(host(p + 8), data + at, n);
    at += n;
    p += 8 + bytes;
  }
  cvnMakeEnd(p);
  cvnPostBuffer(list, pc::kFlatData);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // Two float triangles (one flat-topped) and two spans (one reversed), the second of each for the
  // other render context, in every mode, transfer and clip choice.
  std::vector<uint8_t> packets;
  auto triangle = [&](uint8_t kind, std::array<float, 18> v) {
    packets.push_back(kind);
    for (float f : v) putFloat(packets, f);
  };
  auto span = [&](uint8_t kind, int32_t y, int32_t x1, int32_t x2) {
    packets.push_back(kind);
    for (int32_t v : {y, x1, x2, 1000, 60000}) test::putWord(packets, uint32_t(v));
    for (float c : {1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 1.0f}) putFloat(packets, c);
  };
  triangle(0, {40.5f, 30.2f, 20000, 1, 0, 0, 300, 60, 20000, 0, 1, 0, 120.7f, 330, 20000, 0, 0, 1});
  triangle(2, {500, 10, 40000, 0.1f, 0.8f, 0.3f, 600, 10, 40000, 0.8f, 0.1f, 0.3f, 560, 120.5f, 5000, 0.3f, 0.3f, 1});
  span(1, 200, 10, 400);
  span(3, 201, 400, 10);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (uint8_t mode = 0; mode < 4; ++mode)
    for (uint8_t options : {0x00, 0xC0, 0x01, 0x62, 0x05, 0x0D}) {
      std::vector<uint8_t> s = {mode, options};
      s.insert(s.end(), packets.begin(), packets.end());
      seeds.push_back(s);
    }
  return seeds;
}
