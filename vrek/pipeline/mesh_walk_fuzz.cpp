// Fuzzes the filled and outline mesh modules: quad and triangle mesh packets of arbitrary element data,
// layout and render mode, drawn on the reference board in one or two clip rectangles.
//
// Input: byte 0 the render mode (8, 9, 10, 0, 12, 13 or 14 by its value mod 7), byte 1 options (bit 0
// triangles, bit 1 two clip rectangles, bit 2 local viewer, bit 3 a model matrix that does not keep unit
// length, bit 4 no clip planes),
// bytes 2-5 the layout word, then packets: a 16-bit count of dwords and that many dwords of element data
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
using test::putFloat;
using test::putWord;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  test::RefFrameBoard board{m};
  static constexpr uint8_t kModes[7] = {kModeFlat,     kModeGouraud, kModePrelit,      kModeConstant,
                                        kModeLitLines, kModeLines,   kModeLinesSwapped};
  const uint8_t mode = kModes[data[0] % 7], options = data[1];
  uint32_t layout;
  std::memcpy(&layout, data + 2, 4);

  const uint32_t rc = cvnAllocRC(), lightMemory = cvnAllocBuffer(256).off;
  test::PacketList packets{rc, uint32_t(2 * size + 1024)};
  uint32_t& p = packets.p;
  packets.clearFrame(0, 0, 0);
  packets.matrix(0, {1, 0, 0, 0, 0, options & 8 ? 1.5f : 1.0f, 0, 0, 0, 0, 1, 0, 0, 0, -8, 1});
  packets.matrix(1, test::kFramePerspective);
  packets.matrix(2, test::kFrameViewport);
  const float viewer[6] = {0, 0, 0, 0, 0, -1};
  p += cvnMakeSetViewer(p, rc, options & 4 ? 1 : 0, viewer);
  const float material[13] = {0.1f, 0.1f, 0.1f, 0.3f, 0.3f, 0.3f, 0.8f, 0.6f, 0.4f, 1, 1, 1, 5};
  p += cvnMakeSetMaterial(p, rc, material);
  const float lights[] = {1, 0.2f, 0.2f, 0.2f,                                      // ambient
                          2, 1, 1, 1, 1, 1, 1, -0.3f, -0.4f, -0.866f,               // directional
                          3, 0.5f, 0.5f, 1, 1, 1, 1, 0.2f, 0.2f, -6, 1, 0.1f,       // point
                          4, 1, 0.8f, 0.4f, 0.3f, 0.3f, 0.3f, 0, 1, -4, 0, -0.3f, -0.95f, 1, 0.02f, 4, 0.95f, 0.7f};
  packets.lights(lightMemory, lights);
  p += cvnMakeSetWordPair(p, rc, layout);
  p += cvnMakeSetRenderMode(p, rc, mode);
  if (options & 16) p += cvnMakeSetPixelCode(p, rc, 0);
  if (options & 2) {
    test::setClipList(rc, std::vector<test::RefRect>{{0, 0, 639, 219}, {0, 180, 500, 399}}, 640, 400);
  }

  packets.inputPackets(options & 1 ? kOpTriangleMesh : kOpQuadMesh, {data + 6, size - 6});
  packets.post();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // A quad strip and a triangle strip near the middle of the view, in every mode and layout that the
  // modes read, with and without two clip rectangles.
  struct Layout {
    uint8_t mode;
    uint32_t word;
    uint32_t face, vertex;  // floats in the face and vertex blocks
  };
  const Layout layouts[] = {{0, 0x0100, 3, 0},     {0, 0x0101, 3, 0},     {1, 0x0101, 3, 3},
                            {2, 0x02030303, 6, 6}, {2, 0x00020001, 0, 3}, {2, 0x03000300, 6, 0},
                            {3, 0x0000, 0, 0},     {3, 0x0302, 6, 3},     {4, 0x02030303, 6, 6},
                            {5, 0x0101, 3, 3},     {6, 0x00020002, 0, 3}};
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const Layout& l : layouts)
    for (uint8_t options : {0, 1, 2, 7, 12, 19}) {
      std::vector<uint8_t> s = {l.mode, options};
      putWord(s, l.word);
      // The layout word's vertex code for mode 8: a vertex normal is stepped over.
      const uint32_t vertexFloats = l.mode == 0 ? ((l.word & 0xFF) ? 3 : 0) : l.vertex;
      const bool quads = !(options & 1);
      std::vector<uint8_t> packet;
      auto vertex = [&](float x, float y) {
        putFloat(packet, x), putFloat(packet, y), putFloat(packet, 0.2f * x * y);
        for (uint32_t i = 0; i < vertexFloats; ++i) putFloat(packet, i % 3 == 2 ? 0.9f : 0.3f);
      };
      auto face = [&] {
        for (uint32_t i = 0; i < l.face; ++i) putFloat(packet, i % 3 == 2 ? 1.0f : 0.2f);
      };
      for (int k = 0; k < 6; ++k) {
        const float x = -1.5f + 0.5f * float(k);
        if (quads) {
          putWord(packet, k == 0 ? 0xF : k % 2 ? 0x9 : 0x6);
          face();
          if (k == 0) vertex(x, -1), vertex(x + 0.5f, -1), vertex(x + 0.5f, 1), vertex(x, 1);
          else vertex(x + 0.5f, -1), vertex(x + 0.5f, 1);
        } else {
          putWord(packet, k == 0 ? 0x7 : 1u << ((k + 2) % 3));
          face();
          if (k == 0) vertex(x, -1), vertex(x, 1), vertex(x + 0.5f, -1);
          else vertex(x + 0.25f * float(k + 1), k % 2 ? 1.0f : -1.0f);
        }
      }
      test::putInputPacket(s, packet);
      seeds.push_back(s);
    }
  return seeds;
}
