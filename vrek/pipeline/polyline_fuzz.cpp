// Fuzzes the 3D polyline: packets of arbitrary point data drawn on the reference board through a
// perspective view, with any clip-plane mask, in one or three clip rectangles, depth buffered or not.
//
// Input: byte 0 options (bit 0 three clip rectangles, bit 1 depth buffering), byte 1 the clip-plane mask
// as OpSetPixelCode takes it, then packets: a 16-bit count of dwords and that many dwords of point data
// (as far as the input goes).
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


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  test::RefFrameBoard board{m};
  const uint8_t options = data[0], planes = data[1];
  const uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, uint32_t(2 * size + 1024)};
  uint32_t& p = packets.p;
  packets.clearFrame(0, 0, 0);
  packets.matrix(1, test::kFramePerspective);
  packets.matrix(2, test::kFrameViewport);
  p += cvnMakeSetZBuffer(p, rc, options & 2 ? 1 : 0, 0);
  p += cvnMakeSetPixelCode(p, rc, planes & 0x3F);
  const float material[13] = {0, 0, 0, 0, 0, 0, 0.9f, 0.8f, 0.2f, 0, 0, 0, 0};
  p += cvnMakeSetMaterial(p, rc, material);
  if (options & 1) {
    test::setClipList(rc, std::vector<test::RefRect>{{0, 0, 639, 199}, {0, 150, 400, 399}, {300, 0, 639, 399}}, 640, 400);
  }
  packets.inputPackets(kOpPolyline3D, {data + 2, size - 2});
  packets.post();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // A zig-zag from behind the eye out through the far plane and across every side, in every option.
  std::vector<std::vector<std::uint8_t>> seeds;
  for (uint8_t options : {0, 1, 2, 3})
    for (uint8_t planes : {0x3F, 0x00, 0x0A}) {
      std::vector<uint8_t> s = {options, planes};
      std::vector<uint8_t> points;
      for (int k = 0; k < 12; ++k)
        for (float v : {k % 2 ? -6.0f : 5.0f, k % 3 ? 3.0f : -4.0f, 2.0f - 2.5f * float(k)}) test::putFloat(points, v);
      test::putInputPacket(s, points);
      seeds.push_back(s);
    }
  return seeds;
}
