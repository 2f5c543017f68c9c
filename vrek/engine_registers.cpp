// Engine registers: waits, loading a render context, resync, window transfers and the command transfer.
#include "vrek/engine_registers.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vrek {

// Shorthand that waits on the engine's own register window.
void fifoWait(uint32_t n) { fifoWait(engine().window, n); }

void idleWait() { pc::far_wait8(regAt(reg::kBusy), 1, 0, 0); }

// Spins with no time limit until the window mode register drops its bus-DMA bit, which busDma sets
// when it starts a transfer.
void transferWait() {
  while (readReg8(reg::kWindowMode) & kWinBusDma) {
  }
}

// Called before a primitive touches the engine. It waits out any command DMA, rewrites pitch and
// depth if a resync is pending, and reloads the registers if another RC is loaded. Returns true
// when the caller must send its own setup, that is after a reload or when setupId differs from id.
bool primitivePrologue(int32_t id) {
  EngineState& e = engine();
  transferWait();
  if (e.resync[1]) cvnSyncRegisters();
  bool loaded = false;
  if (e.loadedRc != e.currentRc) {
    cvnLoadEngineState();
    loaded = true;
  }
  return loaded || e.setupId != id;
}

// Alternates between the two command buffers: a true toggle takes buffer 0, a false one buffer 1,
// and the toggle then flips. The taken buffer is kept in current because busDma converts addresses
// relative to it.
uint32_t takeCommandBuffer() {
  EngineState& e = engine();
  e.current = e.toggle ? e.commandBuffers[0] : e.commandBuffers[1];
  e.toggle = !e.toggle;
  return e.current.linear;
}

namespace {

// The window mode is cleared, then switched on keeping only the kWinKeep bits. Dwords go out in
// blocks of at most kFifoSlots, each after waiting for that many free slots. Fewer than four
// trailing bytes are not sent, and afterwards only the kWinKeep bits stay set.
void cpuCopy(uint32_t start, uint32_t end) {
  uint8_t m = readReg8(reg::kWindowMode);
  writeReg8(reg::kWindowMode, 0);
  writeReg8(reg::kWindowMode, uint8_t((m & kWinKeep) | kWinOn));
  uint32_t offset = 0;
  std::array<uint32_t, kFifoSlots> block;
  for (uint32_t p = start; p < end;) {
    uint32_t n = std::min<uint32_t>(kFifoSlots, (end - p) / 4);
    if (n == 0) break;
    fifoWait(n);
    std::memcpy(block.data(), host(p, n * 4), n * 4);
    // The window takes 7 KB of offsets; a longer send starts over at offset 0.
    if (offset + n * 4 > reg::kWindowBytes) offset = 0;
    pc::far_write_block32(regAt(reg::kWindow + offset), block.data(), n);
    offset += n * 4;
    p += n * 4;
  }
  uint8_t cur = readReg8(reg::kWindowMode);
  writeReg8(reg::kWindowMode, uint8_t(cur & kWinKeep));
}

// start and end must lie in the current command buffer, since the physical address is its physical
// base plus the offset. An empty range returns before touching the controller; otherwise the
// previous transfer is waited out first.
void busDma(uint32_t start, uint32_t end) {
  EngineState& e = engine();
  uint32_t address = e.current.physical + (start - e.current.linear);
  uint32_t bytes = end - start;
  if (bytes == 0) return;
  transferWait();
  // Clearing the flip-flop makes the next two writes to each address or count port go low byte
  // first, then high byte.
  pc::outp(dma::kFlipFlop, 0);
  pc::outp(dma::kStatusCmd, 0);
  const dma::ChannelPorts& ports = e.dmaPorts;
  // EISA timing takes a byte address with a fourth page byte and a byte count minus one. Otherwise
  // the channel counts in words: address 0x123456 loads word address 0x91A2B as 0x2B then 0x1A,
  // page 0x12 with bit 0 cleared, and 256 bytes load a count of 127.
  if (e.eisaTiming) {
    pc::outp(ports.address, uint8_t(address));
    pc::outp(ports.address, uint8_t(address >> 8));
    pc::outp(ports.page, uint8_t(address >> 16));
    pc::outp(uint16_t(ports.page + dma::kEisaHighPageOffset), uint8_t(address >> 24));
    pc::outp(ports.count, uint8_t(bytes - 1));
    pc::outp(ports.count, uint8_t((bytes - 1) >> 8));
  } else {
    uint32_t words = address / 2;
    pc::outp(ports.address, uint8_t(words));
    pc::outp(ports.address, uint8_t(words >> 8));
    pc::outp(ports.page, uint8_t((address >> 16) & 0xFE));
    pc::outp(ports.count, uint8_t(bytes / 2 - 1));
    pc::outp(ports.count, uint8_t((bytes / 2 - 1) >> 8));
  }
  // Writing only the channel's low two bits to the single mask register clears its mask, which
  // lets the transfer run.
  pc::outp(dma::kMask, uint8_t(e.dmaChannel & 3));
  uint8_t m = readReg8(reg::kWindowMode);
  writeReg8(reg::kWindowMode, 0);
  // Setting the bus-DMA bit starts the engine's side, and transferWait polls this bit until the
  // transfer ends.
  writeReg8(reg::kWindowMode, uint8_t((m & kWinKeep) | kWinBusDma));
}

}  // namespace

void sendCommands(uint32_t start, uint32_t end) {
  if (engine().transferMethod == kTransferDma)
    busDma(start, end);
  else
    cpuCopy(start, end);
}

}  // namespace vrek

using namespace vrek;

// Waits for nine FIFO slots, then loads the current RC as one run of eight writes: access bits,
// write mask, origin, the four clip edges and depth control. Buffer halves 0, 1 and 2 set access
// bits 2-3 to 0, 8 and 12, and any other value gives 0. The second origin is used only with two
// origins and front and back buffers 1 and 2 in either order.
void cvnLoadEngineState() {
  EngineState& e = engine();
  RenderContext& rc = *pc::ptr<RenderContext>(e.currentRc);
  static constexpr uint32_t kHalfCodes[3] = {0, 8, 12};
  uint32_t half = rc.bufferHalf < 3 ? kHalfCodes[rc.bufferHalf] : 0;
  fifoWait(e, 9);
  RegisterRun<8> run;
  e.accessShadow = (e.accessShadow & ~0x0Cu) | half;
  run.write(reg::kAccess, e.accessShadow);
  run.write(reg::kWriteMask, rc.writeMaskPixel);
  bool flipped = (rc.frontBuffer == 1 && rc.backBuffer == 2) || (rc.frontBuffer == 2 && rc.backBuffer == 1);
  e.currentOrigin = e.twoOrigins && flipped ? e.originB : e.originA;
  run.write(reg::kOrigin, e.currentOrigin);
  // The engine clips to the last rectangle of the list; primitives that honour several rectangles
  // walk back from it to the first.
  // A list whose rectangles do not all lie in guest RAM is unusable: the rectangle pair is left
  // empty (first above last, neither readable), so nothing walks it, and the clip registers get zeros.
  const int32_t n = guestRange(rc.clipList, 16) ? std::max(rdi32(rc.clipList), 1) : 0;
  const uint64_t bytes = 16 * uint64_t(n) + 16;
  std::array<uint32_t, 4> r{};
  if (n > 0 && bytes <= 0xFFFFFFFF && guestRange(rc.clipList, uint32_t(bytes))) {
    const uint32_t last = rc.clipList + 16 * uint32_t(n);
    for (uint32_t i = 0; i < 4; ++i) r[i] = rd32(last + 4 * i);
    e.firstClipRect = rc.clipList + 16;
    e.currentClipRect = last;
  } else {
    e.firstClipRect = 0xFFFFFFFF;
    e.currentClipRect = 0xFFFFFFF0;
  }
  // Rectangles are stored as x0, y0, x1, y1, so left and right take words 0 and 2, and top and
  // bottom take words 1 and 3.
  run.write(reg::kClipLeft, r[0]);
  run.write(reg::kClipRight, r[2]);
  run.write(reg::kClipTop, r[1]);
  run.write(reg::kClipBottom, r[3]);
  run.write(reg::kDepthControl, 0);
  run.send(e.window);
  // Depth control is armed only when this RC owns the buffers, zPitch is set and pitch times
  // height is at most 0x100000; 640 * 400 = 256000 passes.
  e.zDepthControl = e.currentRc == e.bufferOwner && e.zPitch && uint32_t(e.pitch) * e.height <= 0x100000 ? 0x3F0 : 0;
  // Recorded last, so primitivePrologue skips the reload until another RC becomes current.
  e.loadedRc = e.currentRc;
}

// Rewrites the pitch, puts the depth code in the access shadow's low two bits while keeping its
// other bits, and clears both resync flags.
void cvnSyncRegisters() {
  EngineState& e = engine();
  fifoWait(3);
  writeReg(reg::kPitch, e.pitch);
  e.accessShadow = (e.accessShadow & ~3u) | e.depthCode;
  writeReg(reg::kAccess, e.accessShadow);
  e.resync[0] = e.resync[1] = 0;
}

// Waits once for a full FIFO, then writes n dwords in blocks of kWindowBlockDwords, each block to
// the same window start.
void cvnWindowWrite(const uint32_t* src, uint32_t n) {
  fifoWait(kFifoSlots);
  for (uint32_t done = 0; done < n;) {
    uint32_t k = std::min(reg::kWindowBlockDwords, n - done);
    pc::far_write_block32(regAt(reg::kWindow), src + done, k);
    done += k;
  }
}

namespace {
// XORs each dword with invert before swapping its bytes: 0x11223344 goes out as 0x44332211, or as
// 0xBBCCDDEE when inverted. Chunks of up to 256 dwords go through the FIFO write.
void writeSwapped(const uint32_t* src, uint32_t n, uint32_t invert) {
  fifoWait(kFifoSlots);
  std::array<uint32_t, 256> chunk;
  for (uint32_t done = 0; done < n;) {
    uint32_t k = std::min<uint32_t>(uint32_t(chunk.size()), n - done);
    for (uint32_t i = 0; i < k; ++i) chunk[i] = __builtin_bswap32(src[done + i] ^ invert);
    pc::far_write_fifo32(regAt(reg::kWindow), chunk.data(), k);
    done += k;
  }
}
}  // namespace

void cvnWindowWriteSwapped(const uint32_t* src, uint32_t n) { writeSwapped(src, n, 0); }
void cvnWindowWriteSwappedInverted(const uint32_t* src, uint32_t n) { writeSwapped(src, n, 0xFFFFFFFFu); }

void cvnWindowRead(uint32_t* dst, uint32_t n) {
  fifoWait(kFifoSlots);
  for (uint32_t done = 0; done < n;) {
    uint32_t k = std::min(reg::kWindowBlockDwords, n - done);
    pc::far_read_block32(regAt(reg::kWindow), dst + done, k);
    done += k;
  }
}

// Reads rows whose pixel count need not fill whole dwords, with ppd pixels per dword and k carried
// between rows as (k - w) & mask. Example: w = 10, ppdShift 2, mask 3. Row 0 with k = 0 reads 2 +
// 1 = 3 dwords and leaves k = 2. Row 1 first reads 2 pixels from start, then 2 dwords from start +
// 2, and k returns to 0.
void cvnWindowReadRows(uint8_t* dst, uint32_t dstBytes, uint32_t w, uint32_t rows, uint32_t mask,
                       uint32_t shift, uint32_t ppdShift, uint32_t start, uint32_t end, uint32_t step) {
  // Stores one dword at a byte position relative to dst, dropping bytes outside the buffer.
  auto store = [&](int64_t at, uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    for (int i = 0; i < 4; ++i)
      if (at + i >= 0 && at + i < int64_t(dstBytes)) dst[at + i] = b[i];
  };
  uint8_t m = readReg8(reg::kWindowMode);
  writeReg8(reg::kWindowMode, 0);
  writeReg8(reg::kWindowMode, 12);
  writeReg8(reg::kWindowMode, uint8_t((m & kWinUseMask) | 0x0D));
  writeReg(reg::kSpanLeft, 0);
  writeReg(reg::kSourceStep, 0);
  uint32_t k = 0;
  int64_t pos = 0;
  uint32_t ppd = 1u << ppdShift;
  std::array<uint32_t, 64> chunk;
  for (uint32_t row = 0; row < rows; ++row) {
    fifoWait(6);
    writeReg(reg::kSourceEnd, end);
    if (k != 0) {
      writeReg(reg::kSourceStart, start);
      writeReg(reg::kSpanRight, k - 1);
      writeReg(reg::kStartRowsRead, 1);
      fifoWait(kFifoSlots);
      // This dword completes the previous row's last dword.
      store(pos - int64_t(k << shift), pc::far_read32(regAt(reg::kWindow)));
    }
    uint32_t n = w / ppd + (((w - 1) & mask) >= k ? 1 : 0);
    if (n != 0) {
      writeReg(reg::kSourceStart, start + k);
      writeReg(reg::kSpanRight, w - 1 - k);
      writeReg(reg::kStartRowsRead, 1);
      fifoWait(kFifoSlots);
      for (uint32_t done = 0; done < n;) {
        uint32_t c = std::min<uint32_t>(uint32_t(chunk.size()), n - done);
        pc::far_read_block32(regAt(reg::kWindow), chunk.data(), c);
        for (uint32_t i = 0; i < c; ++i, pos += 4) store(pos, chunk[i]);
        done += c;
      }
    }
    k = (k - w) & mask;
    start += step;
    end += step;
  }
}

// Ignores both arguments and always returns the same constant.
uint32_t cvnRegister08Value(uint32_t, uint32_t) { return reg::kRegister08Value; }

// Returns the value written, not a value read back from the port.
uint16_t cvnOutWord(uint16_t port, uint16_t value) {
  pc::outpw(port, value);
  return value;
}

uint16_t cvnInWord(uint16_t port) { return pc::inpw(port); }

// Sets up command DMA on channel 6 or 7. It masks the channel, selects its ports and programs
// demand mode towards the device, plus the EISA extended mode for the timing and width when EISA
// timing is set. It then locks 4 * kCommandBufferSize bytes of the command area through the DOS
// extender and finds each of the two buffers' physical address.
void cvnSetupCommandDma() {
  EngineState& e = engine();
  uint8_t ch = e.dmaChannel;
  if (ch != 6 && ch != 7) {
    // Only controller 2's channels 6 and 7 have ports the card can use; anything else copies.
    e.transferMethod = kTransferCpu;
    return;
  }
  pc::outp(dma::kMask, ch);
  e.dmaPorts = ch == 6 ? dma::kChannel6 : dma::kChannel7;
  pc::outp(dma::kMode, uint8_t((ch & 3) | dma::kModeDemandToDevice));
  if (e.eisaTiming == 1)
    pc::outp(dma::kEisaExtMode, uint8_t((ch & 3) | (e.eisaWidth ? dma::kEisaTiming1Wide : dma::kEisaTiming1)));
  else if (e.eisaTiming != 0)
    pc::outp(dma::kEisaExtMode, uint8_t((ch & 3) | (e.eisaWidth ? dma::kEisaOtherWide : dma::kEisaOther)));
  Library& L = lib();
  uint32_t bufferA = L.statics.commandArea;
  pc::Regs r;
  r.eax = kDosPageService;
  r.ebx = kDosLockPages;
  r.ecx = bufferA;
  r.edx = 4 * kCommandBufferSize;
  pc::int86(0x21, r);
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t start = bufferA + i * kCommandBufferSize;
    pc::Regs b;
    b.eax = kDosGetSegmentBase;
    b.ebx = pc::kFlatData;
    b.ecx = 0;  // the flat data segment's base, if the extender does not answer
    pc::int86(0x21, b);
    uint32_t linear = b.ecx + start;
    pc::Regs p;
    p.eax = kDosLinearToPhysical;
    p.ebx = linear;
    p.ecx = linear;  // linear equals physical, if the extender does not answer
    pc::int86(0x21, p);
    // Both addresses move back by the physical page offset so each buffer starts on a 4 KB
    // physical page: a physical 0x123456 gives k = 0x456, so the buffer starts 0x456 bytes
    // earlier.
    uint32_t k = p.ecx & 0xFFF;
    e.commandBuffers[i] = {start - k, p.ecx - k};
  }
  // The first command transfer starts from buffer 0.
  e.current = e.commandBuffers[0];
}
