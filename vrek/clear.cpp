// OpClear: the set-up that picks one of four clear routines, and the routines that fill colour and depth
// over the clip bound of the render context, rectangle by rectangle of its clip list.
#include "vrek/clear.h"

#include <cmath>
#include <limits>

#include "vrek/float_convert.h"
#include "vrek/engine_registers.h"

namespace vrek {

namespace {

constexpr uint32_t kClearPacketSize = 24;
constexpr int32_t kClearSetupId = 4;
constexpr uint16_t kColourAndDepth = 0, kDepthOnly = 2;  // count 1: colour only

// Fills from the foreground pattern under an all-ones pattern; with the depth bank flag the depth
// buffer is filled with the plain foreground word.
constexpr uint32_t kPatternFillWord = 0x480C0044, kPlainFillWord = 0x080C0004;
constexpr uint32_t kStartRows = 0x1D5C;
constexpr uint32_t kTagClear = 0xF;  // depth-control bits 0-3: mark the filled blocks as cleared

struct CompiledRect {
  uint32_t x0, y0, x1, y1;  // x in pixels, y as line addresses
};
CompiledRect readRect(uint32_t a) {
  if (!guestRange(a, 16)) return {};
  return {rd32(a), rd32(a + 4), rd32(a + 8), rd32(a + 12)};
}
void writeClip(const CompiledRect& r, uint32_t d) {
  writeReg(reg::kClipLeft, r.x0);
  writeReg(reg::kClipRight, r.x1);
  writeReg(reg::kClipTop, r.y0 + d);
  writeReg(reg::kClipBottom, r.y1 + d);
}

// True when the fast routines apply: the RC owns the double buffering and the depth buffer is laid out
// for the card's cleared-block tags.
bool fastCondition() {
  const EngineState& e = engine();
  return e.currentRc == e.bufferOwner && e.zPitch && uint32_t(e.pitch) * e.height <= 0x100000;
}

// Fills the clip bound; with several clip rectangles once per rectangle, last first, clip registers
// moved to each. `d` is added to every line address written to the clip registers.
void fillOverClipList(const RenderContext& rc, uint32_t d) {
  const EngineState& e = engine();
  const auto& b = rc.clipBound;
  auto fill = [&] {
    writeReg(reg::kSpanLeft, uint32_t(b.x0));
    writeReg(reg::kSpanRight, uint32_t(b.x1) + 1);  // the fill's right end is exclusive
    writeReg(reg::kFirstLine, uint32_t(b.y0));
    writeReg(kStartRows, uint32_t(b.y1) - uint32_t(b.y0) + 1);
  };
  if (!(rc.flags & kFlagManyClipRects)) {
    fill();
    return;
  }
  const uint64_t first = e.firstClipRect;
  for (uint64_t r = e.currentClipRect;;) {
    fifoWait(8);
    fill();
    if (r < first + 16) break;
    r -= 16;
    writeClip(readRect(uint32_t(r)), d);
  }
  writeClip(readRect(e.currentClipRect), 0);
}

// The colour part. `index`: the packet carries a palette index; `fast`: the control word goes first.
void clearColour(RenderContext& rc, bool index, bool fast) {
  const uint32_t at = engine().currentPacket;
  auto control = [] { writeReg(reg::kControl, kPatternFillWord); };
  auto convert = [&] {
    if (index) {
      const uint32_t i = rd32(at + 8);
      rc.clearPixel = i | i << 8 | i << 16 | i << 24;
    } else {
      uint32_t rgb = 0;
      for (uint32_t c = 0; c < 3; ++c)
        rgb = rgb << 8 | (uint32_t(roundInt(double(rdf(at + 8 + 4 * c)) * 255.0)) & 0xFF);
      rc.clearRgb = rgb;
      rc.clearPixel = cvnColorPixel(rgb);
    }
  };
  if (fast) {
    fifoWait(6);
    control();
    convert();
    writeReg(reg::kForeground, rc.clearPixel);
  } else {
    convert();
    fifoWait(6);
    writeReg(reg::kForeground, rc.clearPixel);
    control();
  }
  fillOverClipList(rc, 0);
}

// Depth by cleared-block tags: one fill in 16-pixel columns over the whole bound.
void clearDepthFast(const RenderContext& rc) {
  const EngineState& e = engine();
  const auto& b = rc.clipBound;
  const CompiledRect bound = readRect(e.currentClipRect + 16);
  const uint32_t left = uint32_t(b.x0) & ~0xFu, right = (uint32_t(b.x1) & ~0xFu) + 1;
  fifoWait(12);
  writeReg(reg::kControl, kPatternFillWord);
  writeReg(reg::kDepthControl, e.zDepthControl | kTagClear);
  writeReg(reg::kAccess, (e.accessShadow & ~3u) | 1u);  // 16-bit depth cells
  writeReg(reg::kWriteMask, 0);
  writeReg(reg::kSpanLeft, left);
  writeReg(reg::kClipLeft, left);
  writeReg(reg::kSpanRight, right);
  writeReg(reg::kClipRight, right + 14);
  writeReg(reg::kClipTop, bound.y0);
  writeReg(reg::kClipBottom, bound.y1);
  writeReg(reg::kFirstLine, uint32_t(b.y0));
  writeReg(kStartRows, uint32_t(b.y1) - uint32_t(b.y0) + 1);
  fifoWait(7);
  writeClip(readRect(e.currentClipRect), 0);
  writeReg(reg::kAccess, e.accessShadow);
  writeReg(reg::kWriteMask, rc.writeMaskPixel);
  writeReg(reg::kDepthControl, 0);
}

// Depth as a 16-bit fill of the depth buffer, which lies at half the clear address in 16-bit cells
// (plus the drawn buffer's origin at depths above 8 bits, each buffer having its own).
void clearDepthFill(const RenderContext& rc, bool addOrigin) {
  const EngineState& e = engine();
  fifoWait(13);
  writeReg(reg::kAccess, (e.accessShadow & ~3u) | 1u);
  writeReg(reg::kWriteMask, 0xFFFFFFFFu);
  writeReg(reg::kForeground, (rc.clearDepth & 0xFFFF) * 0x10001u);
  writeReg(reg::kControl, e.clearDepthWord);
  const uint32_t origin = e.clearAddress / 2 + (addOrigin && (e.accessShadow & 3) ? e.currentOrigin : 0);
  writeReg(reg::kOrigin, origin);
  const uint32_t d = origin - e.currentOrigin;
  const CompiledRect cur = readRect(e.currentClipRect);
  writeReg(reg::kClipTop, cur.y0 + d);
  writeReg(reg::kClipBottom, cur.y1 + d);
  fillOverClipList(rc, d);
  if (!(rc.flags & kFlagManyClipRects)) writeClip(cur, 0);
  fifoWait(3);
  writeReg(reg::kAccess, e.accessShadow);
  writeReg(reg::kWriteMask, rc.writeMaskPixel);
  writeReg(reg::kOrigin, e.currentOrigin);
}

Routine runClear(RoutineFn self, bool index, bool fast) {
  EngineState& e = engine();
  if (!packetFits(kClearPacketSize)) return badPacket();
  RenderContext& rc = currentRc();
  const uint16_t what = packetCount();
  if (what != kDepthOnly) clearColour(rc, index, fast);
  if ((what == kColourAndDepth || what == kDepthOnly) && e.zBuffer == 1) {
    rc.clearDepth = uint32_t(roundInt(double(rdf(e.currentPacket + 20)) * 65535.0));
    if (fast)
      clearDepthFast(rc);
    else
      clearDepthFill(rc, !index);
  }
  advance(kClearPacketSize);
  return {self};
}

}  // namespace

Routine ClearIndexedFast() { return runClear(ClearIndexedFast, true, true); }
Routine ClearRgbFast() { return runClear(ClearRgbFast, false, true); }
Routine ClearIndexed() { return runClear(ClearIndexed, true, false); }
Routine ClearRgb() { return runClear(ClearRgb, false, false); }

Routine OpClear() {
  EngineState& e = engine();
  const bool reloaded = primitivePrologue(e.setupId);
  if (!reloaded && (e.setupId & 0xFFFF) == kClearSetupId && e.clearRoutine) return e.clearRoutine();
  const bool fast = fastCondition();
  if (e.paletteDoubleBuffer)
    e.clearRoutine = fast ? ClearIndexedFast : ClearIndexed;
  else
    e.clearRoutine = fast ? ClearRgbFast : ClearRgb;
  e.clearDepthWord = !fast && e.clearFlag ? kPlainFillWord : kPatternFillWord;
  fifoWait(12);
  static constexpr uint32_t kZeroed[] = {0x1C60, 0x1C78, 0x1C64, 0x1C70, 0x1C68, 0x1C74, 0x1C50, 0x1C58};
  for (uint32_t r : kZeroed) writeReg(r, 0);
  for (uint32_t i = 0; i < 4; ++i) writeReg(reg::kPattern0 + 4 * i, 0xFFFFFFFFu);
  e.setupId = kClearSetupId;
  return e.clearRoutine();
}

}  // namespace vrek
