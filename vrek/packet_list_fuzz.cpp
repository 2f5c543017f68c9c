// Fuzzes the packet interpreter on the reference board after the library's own start-up: any list of
// packets, ended by OpEnd, posted as a program posts it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/pc.h"
#include "testing/fuzz_target.h"
#include "vrek/constants.h"
#include "vrek/engine_state.h"
#include "vrek/testing/mode_machine.h"
#include "vrek/vrek.h"

namespace {

constexpr std::uint32_t kListDwords = 4096;  // the posted buffer: the input, then OpEnd

// The reference board in its 640 x 400 x 16 double-buffered mode, the board's RC selected and one
// packet buffer: made afresh for each input, so that no input runs on what an earlier one left.
struct Environment {
  vrek::modetest::ModeMachine mm{"reference"};
  std::uint32_t rc = 0, list = 0;
  Environment() {
    cvnSelectHw(&mm.table[0]);
    HwMode* mode = vrek::modetest::ModeMachine::find(640, 400, 16, 0x10, 1);
    cvnSelectHwMode(mode);
    cvnSetDisplayMode(mode, 0x10001);
    rc = cvnAllocRC();
    cvnSelectRC(rc);
    list = cvnAllocBuffer(kListDwords).off;
  }
};


std::uint32_t put16(std::uint32_t p, std::uint16_t v) {
  vrek::wr16(p, v);
  return p + 2;
}
std::uint32_t put32(std::uint32_t p, std::uint32_t v) {
  vrek::wr32(p, v);
  return p + 4;
}
std::uint32_t packed(int x, int y) { return std::uint32_t(std::uint16_t(y)) << 16 | std::uint16_t(x); }

// A packet of 32-bit words behind the header (opcode, count, RC).
std::uint32_t packet(std::uint32_t p, std::uint16_t op, std::uint32_t rc, std::initializer_list<std::uint32_t> words,
                     std::uint16_t count) {
  p = put16(p, op);
  p = put16(p, count);
  p = put32(p, rc);
  for (std::uint32_t w : words) p = put32(p, w);
  return p;
}

// The bytes a builder run leaves between the start of a scratch buffer and `end`.
std::vector<std::uint8_t> bytes(std::uint32_t from, std::uint32_t end) {
  std::vector<std::uint8_t> out(end - from);
  std::memcpy(out.data(), pc::ptr<std::uint8_t>(from, out.size()), out.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment e;
  const std::size_t n = std::min<std::size_t>(size, (kListDwords - 1) * 4);
  std::memcpy(pc::ptr<std::uint8_t>(e.list, n), data, n);
  cvnMakeEnd(e.list + std::uint32_t(n));
  cvnPostBuffer(e.list, pc::kFlatData);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  Environment e;
  const std::uint32_t rc = e.rc, s = cvnAllocBuffer(512).off;
  std::vector<std::vector<std::uint8_t>> seeds;
  const float clear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  std::uint32_t clearWords[4];
  std::memcpy(clearWords, clear, sizeof clearWords);

  std::uint32_t p = s;
  p += cvnMakeSetColor(p, rc, 1.0f, 0.0f, 0.0f);
  p = packet(p, vrek::kOpDevPolygon, rc, {packed(10, 10), packed(200, 20), packed(150, 180), packed(5, 90)}, 4);
  p = packet(p, vrek::kOpDevPolyline, rc, {packed(0, 0), packed(639, 399), packed(320, 0)}, 3);
  seeds.push_back(bytes(s, p));

  p = s;
  p += cvnMakeSetWindow(p, rc, 0, 0, 639, 399);
  p += cvnMakeSetViewport(p, rc, 10, 10, 600, 380);
  p = packet(p, vrek::kOpPolygon, rc, {packed(-50, 20), packed(700, 40), packed(300, 500), packed(20, 300)}, 4);
  p = packet(p, vrek::kOpPolygon, rc, {packed(5, 5), packed(60, 5), packed(30, 70)}, 3);
  p = packet(p, vrek::kOpPolyline, rc, {packed(1, 1), packed(100, 300), packed(600, 20)}, 3);
  seeds.push_back(bytes(s, p));

  p = s;
  p += cvnMakeClear(p, rc, 0, clearWords);
  p += cvnMakeSetRasterOp(p, rc, 0x6666);
  p += cvnMakeSetWriteMask(p, rc, 1, 0x00FF00FF);
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  p += cvnMakeSync(p);
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  seeds.push_back(bytes(s, p));

  p = s;
  p += cvnMakeSetBackColor(p, rc, 0.0f, 0.0f, 1.0f);
  p += cvnMakeSetLineStyle(p, rc, 0xF0F0);
  p += cvnMakeSetTransparency(p, rc, 1, 0);
  p += cvnMakeSetNoWindowClip(p, rc, 1);
  p = packet(p, vrek::kOpDevPolyline, rc, {packed(-10, 50), packed(700, 60)}, 2);
  p += cvnMakeResetState(p, rc);
  seeds.push_back(bytes(s, p));

  // Packets naming the library's own statics as their RC or as light-list memory: bad packets, and the
  // library stays bound to its board.
  const std::uint32_t area = vrek::lib().statics.area;
  p = s;
  p += cvnMakeSetColor(p, area + 16, 1.0f, 1.0f, 1.0f);
  seeds.push_back(bytes(s, p));
  p = s;
  p = packet(p, vrek::kOpSetLightList, rc, {area + 8}, 0);
  p += cvnMakeSetColor(p, rc, 1.0f, 1.0f, 1.0f);
  seeds.push_back(bytes(s, p));
  cvnFreeBuffer(s);
  return seeds;
}
