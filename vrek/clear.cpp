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

// The writes between two FIFO waits, sent together (each still its own register write) before the next
// wait or at the end of the routine. Guest reads between them touch no board register.
using Run = RegisterRun<16>;

void writeClip(Run& run, const CompiledRect& r, uint32_t d) {
  run.write(reg::kClipLeft, r.x0);
  run.write(reg::kClipRight, r.x1);
  run.write(reg::kClipTop, r.y0 + d);
  run.write(reg::kClipBottom, r.y1 + d);
}

// True when the fast routines apply: the RC owns the double buffering and the depth buffer is laid out
// for the card's cleared-block tags.
bool fastCondition() {
  const EngineState& e = engine();
  return e.currentRc == e.bufferOwner && e.zPitch && uint32_t(e.pitch) * e.height <= 0x100000;
}

// Fills the clip bound; with several clip rectangles once per rectangle, last first, clip registers
// moved to each. `d` is added to every line address written to the clip registers.
void fillOverClipList(const EngineState& e, const RenderContext& rc, uint32_t d, Run& run) {
  const auto& b = rc.clipBound;
  auto fill = [&] {
    run.write(reg::kSpanLeft, uint32_t(b.x0));
    run.write(reg::kSpanRight, uint32_t(b.x1) + 1);  // the fill's right end is exclusive
    run.write(reg::kFirstLine, uint32_t(b.y0));
    run.write(kStartRows, uint32_t(b.y1) - uint32_t(b.y0) + 1);
  };
  if (!(rc.flags & kFlagManyClipRects)) {
    fill();
    return;
  }
  const uint64_t first = e.firstClipRect;
  for (uint64_t r = e.currentClipRect;;) {
    run.send(e.window);
    fifoWait(e, 8);
    fill();
    if (r < first + 16) break;
    r -= 16;
    writeClip(run, readRect(uint32_t(r)), d);
  }
  writeClip(run, readRect(e.currentClipRect), 0);
}

// The colour part. `index`: the packet carries a palette index; `fast`: the control word goes first.
void clearColour(const EngineState& e, RenderContext& rc, bool index, bool fast, Run& run) {
  const uint32_t at = e.currentPacket;
  auto control = [&] { run.write(reg::kControl, kPatternFillWord); };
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
    fifoWait(e, 6);
    control();
    convert();
    run.write(reg::kForeground, rc.clearPixel);
  } else {
    convert();
    fifoWait(e, 6);
    run.write(reg::kForeground, rc.clearPixel);
    control();
  }
  fillOverClipList(e, rc, 0, run);
}

// Depth by cleared-block tags: one fill in 16-pixel columns over the whole bound.
void clearDepthFast(const EngineState& e, const RenderContext& rc, Run& run) {
  const auto& b = rc.clipBound;
  const CompiledRect bound = readRect(e.currentClipRect + 16);
  const uint32_t left = uint32_t(b.x0) & ~0xFu, right = (uint32_t(b.x1) & ~0xFu) + 1;
  run.send(e.window);
  fifoWait(e, 12);
  run.write(reg::kControl, kPatternFillWord);
  run.write(reg::kDepthControl, e.zDepthControl | kTagClear);
  run.write(reg::kAccess, (e.accessShadow & ~3u) | 1u);  // 16-bit depth cells
  run.write(reg::kWriteMask, 0);
  run.write(reg::kSpanLeft, left);
  run.write(reg::kClipLeft, left);
  run.write(reg::kSpanRight, right);
  run.write(reg::kClipRight, right + 14);
  run.write(reg::kClipTop, bound.y0);
  run.write(reg::kClipBottom, bound.y1);
  run.write(reg::kFirstLine, uint32_t(b.y0));
  run.write(kStartRows, uint32_t(b.y1) - uint32_t(b.y0) + 1);
  run.send(e.window);
  fifoWait(e, 7);
  writeClip(run, readRect(e.currentClipRect), 0);
  run.write(reg::kAccess, e.accessShadow);
  run.write(reg::kWriteMask, rc.writeMaskPixel);
  run.write(reg::kDepthControl, 0);
}

// Depth as a 16-bit fill of the depth buffer, which lies at half the clear address in 16-bit cells
// (plus the drawn buffer's origin at depths above 8 bits, each buffer having its own).
void clearDepthFill(const EngineState& e, const RenderContext& rc, bool addOrigin, Run& run) {
  run.send(e.window);
  fifoWait(e, 13);
  run.write(reg::kAccess, (e.accessShadow & ~3u) | 1u);
  run.write(reg::kWriteMask, 0xFFFFFFFFu);
  run.write(reg::kForeground, (rc.clearDepth & 0xFFFF) * 0x10001u);
  run.write(reg::kControl, e.clearDepthWord);
  const uint32_t origin = e.clearAddress / 2 + (addOrigin && (e.accessShadow & 3) ? e.currentOrigin : 0);
  run.write(reg::kOrigin, origin);
  const uint32_t d = origin - e.currentOrigin;
  const CompiledRect cur = readRect(e.currentClipRect);
  run.write(reg::kClipTop, cur.y0 + d);
  run.write(reg::kClipBottom, cur.y1 + d);
  fillOverClipList(e, rc, d, run);
  if (!(rc.flags & kFlagManyClipRects)) writeClip(run, cur, 0);
  run.send(e.window);
  fifoWait(e, 3);
  run.write(reg::kAccess, e.accessShadow);
  run.write(reg::kWriteMask, rc.writeMaskPixel);
  run.write(reg::kOrigin, e.currentOrigin);
}

Routine runClear(RoutineFn self, bool index, bool fast) {
  EngineState& e = engine();
  if (!packetFits(e, kClearPacketSize)) return badPacket();
  RenderContext& rc = *pc::ptr<RenderContext>(e.currentRc);
  const uint16_t what = rd16(e.currentPacket + 2);
  Run run;
  if (what != kDepthOnly) clearColour(e, rc, index, fast, run);
  if ((what == kColourAndDepth || what == kDepthOnly) && e.zBuffer == 1) {
    rc.clearDepth = uint32_t(roundInt(double(rdf(e.currentPacket + 20)) * 65535.0));
    if (fast)
      clearDepthFast(e, rc, run);
    else
      clearDepthFill(e, rc, !index, run);
  }
  run.send(e.window);
  e.currentPacket += kClearPacketSize;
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
  fifoWait(e, 12);
  static constexpr uint32_t kZeroed[] = {0x1C60, 0x1C78, 0x1C64, 0x1C70, 0x1C68, 0x1C74, 0x1C50, 0x1C58};
  RegisterRun<12> run;
  for (uint32_t r : kZeroed) run.write(r, 0);
  for (uint32_t i = 0; i < 4; ++i) run.write(reg::kPattern0 + 4 * i, 0xFFFFFFFFu);
  run.send(e.window);
  e.setupId = kClearSetupId;
  return e.clearRoutine();
}

}  // namespace vrek
