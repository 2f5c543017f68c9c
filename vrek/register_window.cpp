// The card's register window, the video-BIOS probes and the switch between VGA pass-through and native mode.
#include "vrek/register_window.h"

#include "platform/pc.h"
#include "vrek/boards.h"
#include "vrek/discovery.h"
#include "platform/dos/dos.h"

namespace vrek {

namespace {

// Register window offsets.
constexpr uint32_t kEngineRegs = 0x1C00;
constexpr uint32_t kReset = 0x1E40;         // 1 holds the card while its bus interface and VGA decoding change
constexpr uint32_t kKeyWord = 0x1E44;       // bits 24-31: configuration key
constexpr uint32_t kKeyByte = 0x1E47;
constexpr uint32_t kChipIdReg = 0x1E48;
constexpr uint32_t kConfig = 0x1E50;        // bit 10: the card's VGA decoding on
constexpr uint32_t kMiscOut = 0x1FC2;
constexpr uint32_t kSeqIndex = 0x1FC4, kSeqData = 0x1FC5;
constexpr uint32_t kCrtcIndex = 0x1FD4, kCrtcData = 0x1FD5;
constexpr uint32_t kCrtcExtIndex = 0x1FDE, kCrtcExtData = 0x1FDF;
constexpr uint32_t kWindowBaseMirror = 0x2010;
constexpr uint32_t kDac = 0x3C00;
constexpr uint32_t kBusByte = 0x3C80, kBusIndex = 0x3C84, kBusData = 0x3C88;
constexpr uint32_t kSyncPolarity = 0x3E00;
// Every indexed bus-interface access here (ReadBusIndexed, WriteBusIndexed, bus_0a_byte, and
// RestoreVgaMode and EnterNativeMode before they read kBusByte) leaves the index register at this
// value.
constexpr uint8_t kBusRestIndex = 8;

constexpr uint32_t kVgaDecodeBit = 1u << 10;
constexpr uint16_t kVgaEnablePort = 0x46E8;
constexpr uint32_t kVideoRom = 0xC0000;
constexpr uint32_t kRomSignature = 0x78;

// Every window access goes through the current board's mapped selector and offset.
// rom_signature_is repoints s.window at the video ROM, so later window accesses read the ROM until
// something remaps it, as ProbeVlBios does.
pc::FarPtr at(uint32_t offset) { return pc::FarPtr{boards().window.sel, boards().window.off + offset}; }

void set_bits32(uint32_t offset, uint32_t bits) { WriteWindow32(offset, ReadWindow32(offset) | bits); }
void clear_bits32(uint32_t offset, uint32_t bits) { WriteWindow32(offset, ReadWindow32(offset) & ~bits); }

// A RAMDAC register reached through an index register and a data register.
void dac_indexed(uint32_t index_reg, uint32_t data_reg, uint8_t index, uint8_t value) {
  WriteWindow8(kDac + index_reg, index);
  WriteWindow8(kDac + data_reg, value);
}

// Sets or clears bits of the low byte of bus-interface register 0x0A.
void bus_0a_byte(uint8_t set, uint8_t clear) {
  WriteWindow8(kBusIndex, 0x0A);
  const uint8_t v = ReadWindow8(kBusData);
  // The register is selected again after the data read, before the write, in the same way as
  // WriteBusIndexed.
  WriteWindow8(kBusIndex, 0x0A);
  // Set is applied before clear, so a bit named in both ends up cleared.
  WriteWindow8(kBusData, uint8_t((v | set) & ~clear));
  WriteWindow8(kBusIndex, kBusRestIndex);
}

bool rom_signature_is(const char* sig, int n) {
  BoardState& s = boards();
  // On a failed mapping the result is false and s.window is left as it was; on success the window
  // stays on the ROM.
  auto rom = MapPhysical(s.descriptor, kVideoRom, kWindowPages);
  if (!rom) return false;
  s.window = *rom;
  for (int i = 0; i < n; ++i)
    if (pc::far_read8(pc::FarPtr{rom->sel, rom->off + kRomSignature + uint32_t(i)}) != uint8_t(sig[i])) return false;
  return true;
}

// The run-time clock: hundredths of a second since the program started.
uint32_t run_time_clock() { return uint32_t(dos::clock()); }

}  // namespace

uint32_t ReadWindow32(uint32_t offset) { return pc::far_read32(at(offset)); }
uint8_t ReadWindow8(uint32_t offset) { return pc::far_read8(at(offset)); }
void WriteWindow32(uint32_t offset, uint32_t v) { pc::far_write32(at(offset), v); }
void WriteWindow8(uint32_t offset, uint8_t v) { pc::far_write8(at(offset), v); }

uint32_t ReadEngineReg(uint16_t n) { return ReadWindow32(kEngineRegs + n); }
void WriteEngineReg(uint16_t n, uint32_t mask, uint32_t value) {
  // The value itself isn't masked: for an old value of 0x12345678, mask 0x0000FF00 and value
  // 0x0000AB00, the result is 0xAB00 | 0x12340078 = 0x1234AB78, and any value bits outside the
  // mask would be set as well.
  if (mask != kAllBits) value |= ReadEngineReg(n) & ~mask;
  WriteWindow32(kEngineRegs + n, value);
}
uint8_t ReadDacReg(uint16_t n) { return ReadWindow8(kDac + n); }
void WriteDacReg(uint16_t n, uint8_t mask, uint8_t value) {
  // With the register at 0xFF, mask 0xF0 and value 0x50 give 0x50 | 0x0F = 0x5F.
  if (mask != 0xFF) value = uint8_t(value | (ReadDacReg(n) & ~mask));
  WriteWindow8(kDac + n, value);
}
uint8_t ReadBusReg(uint16_t n) { return ReadWindow8(kBusByte + n); }
void WriteBusReg(uint16_t n, uint8_t mask, uint8_t value) {
  if (mask != 0xFF) value = uint8_t(value | (ReadBusReg(n) & ~mask));
  WriteWindow8(kBusByte + n, value);
}

uint32_t ReadBusIndexed(uint8_t n) {
  WriteWindow8(kBusIndex, n);
  const uint8_t b = ReadWindow8(kBusData);
  WriteWindow8(kBusIndex, kBusRestIndex);
  // The single data byte is copied into all four bytes, so 0x44 reads as 0x44444444.
  return b * 0x01010101u;
}

void WriteBusIndexed(uint8_t n, uint32_t mask, uint32_t value) {
  WriteWindow8(kBusIndex, n);
  // The old bits come from one byte copied into all four. With old 0x44, mask 0xF0 and value 0xA0,
  // the result is 0x444444A4.
  if (mask != kAllBits) value |= (ReadWindow8(kBusData) * 0x01010101u) & ~mask;
  WriteWindow8(kBusIndex, n);
  // The four bytes go to the same data register, low byte first.
  for (int i = 0; i < 4; ++i) WriteWindow8(kBusData, uint8_t(value >> (8 * i)));
  WriteWindow8(kBusIndex, kBusRestIndex);
}

void DelayMicroseconds(uint32_t us) {
  // The count is in clock ticks and is never zero: 2 us and 54999 us both give 1, and 110000 us
  // gives 2.
  const uint32_t count = us / 55000 > 1 ? us / 55000 : 1;
  const uint32_t start = run_time_clock();
  // The clock wraps at midnight: unsigned differences still count forward.
  while (run_time_clock() - start < count) {
  }
}

// The result is cached in boards().videoBios, which HasVideoBios and BoardUsesVga read later.
int ProbeVideoBios() {
  BoardState& s = boards();
  s.videoBios = rom_signature_is("_VB", 4) ? 1 : 0;  // "_VB" and its terminating zero
  return int(s.videoBios);
}

int HasVideoBios() { return int(boards().videoBios); }

int ProbeVlBios() {
  BoardState& s = boards();
  if (currentBoard().windowBase != kIsaWindow) return 0;
  const bool match = rom_signature_is("_VL", 3);
  // The window is moved back to the ISA window whether or not the signature matched; if that
  // mapping fails, it stays on the ROM.
  if (auto w = MapPhysical(s.descriptor, kIsaWindow, kWindowPages)) s.window = *w;
  return match ? 1 : 0;
}

int BoardUsesVga() {
  if (!boards().videoBios) return 0;
  if (currentBoard().vgaPresent) return 1;
  // Without vgaPresent, the board counts as using VGA only when the chip ID with its low four bits
  // cleared differs from kChipId.
  return (ReadWindow32(kChipIdReg) & ~0xFu) != kChipId ? 1 : 0;
}

void DisableVgaDecode() {
  if (!BoardUsesVga()) return;
  pc::outp(kVgaEnablePort, 0);
  // On ISA-window boards the window base is also written to its mirror with bit 31 clear;
  // EnableVgaDecode writes it with bit 31 set, before the port instead of after it.
  if (currentBoard().windowBase == kIsaWindow) WriteWindow32(kWindowBaseMirror, kIsaWindow);
}

void EnableVgaDecode() {
  if (!BoardUsesVga()) return;
  if (currentBoard().windowBase == kIsaWindow) WriteWindow32(kWindowBaseMirror, 0x80000000u | kIsaWindow);
  pc::outp(kVgaEnablePort, 8);
}

int IsVgaActive() {
  DisableVgaDecode();
  // VGA decoding is switched off first and switched on again only when config bit 10 is set, so a
  // 0 result leaves it off.
  if (!(ReadWindow32(kConfig) & kVgaDecodeBit)) return 0;
  EnableVgaDecode();
  return 1;
}

uint32_t ReadCursorEnable() {
  switch (currentBoard().ramdacType) {
    // Type 0 reads bits 0-1 of indexed register 3, type 1 reads bit 6 of indexed register 6, and
    // types 2 and 7 read bits 0-1 of a direct register. Any other type reports 0, which
    // cvnSetNativeMode later treats as a hidden cursor.
    case 0:
      WriteWindow8(kDac + 0x00, 3);
      return ReadWindow8(kDac + 0x08) & 3u;
    case 1:
      WriteWindow8(kDac + 0x18, 6);
      return ReadWindow8(kDac + 0x1C) & 0x40u;
    case 2:
    case 7:
      return ReadWindow8(kDac + 0x24) & 3u;
    default:
      return 0;
  }
}

void SetBiosVideoMode(uint16_t mode) {
  pc::Regs r;
  // AH is 0 here, which selects the BIOS set-mode function, with the mode number in AL.
  r.eax = mode;
  pc::int86(0x10, r);
}

std::array<uint16_t, 3> VgaPaletteEntry(int i) {
  if (i >= 64) return {0, 0, 0};
  // Bits 2 and 5 weigh red by 42 and 21, bits 1 and 4 green, and bits 0 and 3 blue. For i = 20
  // (binary 010100) this gives {42, 21, 0}, for 63 it gives {63, 63, 63}, and any i of 64 or more
  // is black.
  auto bit = [i](int b) { return uint16_t(i >> b & 1); };
  return {uint16_t(42 * bit(2) + 21 * bit(5)), uint16_t(42 * bit(1) + 21 * bit(4)),
          uint16_t(42 * bit(0) + 21 * bit(3))};
}

void RestoreVgaPalette() {
  // One index write is followed by 768 data writes. This relies on the DAC stepping through red,
  // green and blue and then on to the next entry, so entries 64-255 end up black.
  WriteWindow8(kDac + 0x00, 0);
  for (int i = 0; i < 256; ++i)
    for (uint16_t c : VgaPaletteEntry(i)) WriteWindow8(kDac + 0x04, uint8_t(c));
}

void BlankScreen(int off) {
  // IsVgaActive leaves VGA decoding off when config bit 10 is clear. Only blanking while VGA is
  // active uses the VGA sequencer ports; unblanking always goes through the window's copy of
  // sequencer register 1.
  if (IsVgaActive() && off == 1) {
    pc::outp(0x3C4, 1);
    pc::outp(0x3C5, uint8_t(pc::inp(0x3C5) | 0x20));
    return;
  }
  WriteWindow8(kSeqIndex, 1);
  const uint8_t v = ReadWindow8(kSeqData);
  // Any off other than 1 clears bit 5 (0xDF is ~0x20).
  WriteWindow8(kSeqData, off == 1 ? uint8_t(v | 0x20) : uint8_t(v & 0xDF));
}

int ConfigBit27() {
  // Bit 27 counts only on a chip revision other than 0.
  return chipRevision(currentBoard()) != 0 && (ReadWindow32(kConfig) & (1u << 27)) ? 1 : 0;
}

// Bits 1-3 of optionBits must equal 5: for 0xA, 0xA >> 1 & 7 = 5.
int BoardIsKeyed() { return (currentBoard().optionBits >> 1 & 7) == 5 ? 1 : 0; }

void LeaveVgaKeyed() {
  WriteWindow32(kReset, 0);
  DelayMicroseconds(2);
  if (currentBoard().windowBase == kIsaWindow) {
    WriteWindow8(kKeyByte, kConfigKey);
    // kKeyByte is the top byte of kKeyWord, so both paths put the key in the same place. The ISA
    // path makes its config changes byte-wise under the key, then writes 0x01000300, which has bit
    // 10 clear.
    WriteWindow8(kConfig + 3, 1);
    WriteWindow8(kConfig, 0);
    WriteWindow8(kKeyByte, 0);
    DelayMicroseconds(1);
    WriteWindow8(kConfig + 1, 0);
    WriteWindow32(kConfig, 0x01000300);
  } else {
    WriteWindow32(kKeyWord, (ReadWindow32(kKeyWord) & 0x00FFFFFFu) | uint32_t(kConfigKey) << 24);
    // Bit 28 changes only while the key is present; bit 10 is cleared after the key is taken away.
    clear_bits32(kConfig, 1u << 28);
    DelayMicroseconds(1);
    WriteWindow32(kKeyWord, ReadWindow32(kKeyWord) & 0x00FFFFFFu);
    clear_bits32(kConfig, kVgaDecodeBit);
  }
}

void EnterVgaKeyed() {
  WriteWindow32(kReset, 0);
  DelayMicroseconds(2);
  WriteWindow8(kKeyByte, kConfigKey);
  // Bits 28, 10 and 9 are set together while the key is present, and the key is removed once the
  // clock has advanced.
  set_bits32(kConfig, 1u << 28 | kVgaDecodeBit | 1u << 9);
  DelayMicroseconds(1);
  WriteWindow8(kKeyByte, 0);
}

void RestoreVgaMode() {
  BoardState& s = boards();
  HwBoard& b = currentBoard();
  DisableVgaDecode();
  s.savedCursor.width = b.cursor.width;
  // The cursor state is read before the RAMDAC programming below, and cvnSetNativeMode restores it
  // on the next switch to native mode.
  s.savedCursor.enableBits = uint16_t(ReadCursorEnable());
  clear_bits32(kConfig, kVgaDecodeBit);
  WriteWindow8(kMiscOut, 0x67);
  WriteWindow8(kCrtcExtIndex, 0x0A);
  WriteWindow8(kCrtcExtData, 0x80);
  BlankScreen(1);
  // These are the same CRTC index/value pairs that EnterNativeMode writes through ports
  // 0x3D4/0x3D5.
  for (auto [index, value] : {std::pair<uint8_t, uint8_t>{0x11, 0x40}, {1, 0}, {0, 0}, {6, 0}}) {
    WriteWindow8(kCrtcIndex, index);
    WriteWindow8(kCrtcData, value);
  }
  // Sync polarity back to the VGA's.
  if (b.ramdacType == 1 || b.ramdacType == 9) {
    const uint32_t index_reg = b.ramdacType == 1 ? 0x18 : 0x00, data_reg = b.ramdacType == 1 ? 0x1C : 0x28;
    WriteWindow8(kDac + index_reg, 0x1D);
    const uint8_t v = ReadWindow8(kDac + data_reg);
    WriteWindow8(kDac + data_reg, uint8_t(v & 0xFC));
  } else {
    WriteWindow8(kConfig + 2, uint8_t(ReadWindow8(kConfig + 2) | 1));
    WriteWindow8(kSyncPolarity, 0);
  }
  WriteWindow8(kBusIndex, kBusRestIndex);
  const uint8_t saved_bus = ReadWindow8(kBusByte);
  WriteWindow8(kBusByte, 0x40);
  const uint32_t r = ReadBusIndexed(0x0A);
  // r is register 0x0A, and bit 2 of r selects the value. The bits outside the mask are taken from
  // register 0 by WriteBusIndexed itself.
  WriteBusIndexed(0, 0xFFFF3F8F, (r & 4) ? 0x84000000u : 0xA4000000u);
  switch (b.ramdacType) {
    case 0:
      for (auto [reg, v] : {std::pair<uint32_t, uint8_t>{0x18, 1}, {0x00, 2}, {0x08, 0}, {0x00, 3}, {0x08, 0x10},
                            {0x18, 0}})
        WriteWindow8(kDac + reg, v);
      break;
    case 1:
      for (auto [reg, v] : {std::pair<uint32_t, uint8_t>{0x18, 0xFF}, {0x1C, 0}, {0x18, 0x1D}, {0x1C, 0}})
        WriteWindow8(kDac + reg, v);
      bus_0a_byte(0, 0x40);
      break;
    case 2:
    case 7:
      bus_0a_byte(0x80, 0);
      for (auto [reg, v] : {std::pair<uint32_t, uint8_t>{0x18, 0x80}, {0x00, 1}, {0x20, 0}, {0x24, 0}, {0x28, 0},
                            {0x18, 0}})
        WriteWindow8(kDac + reg, v);
      break;
    case 9:
      for (auto [index, v] : {std::pair<uint8_t, uint8_t>{0x2A, 1}, {0x2B, 1}, {0x1E, 4}, {0x1D, 0}, {0x1A, 0},
                              {0x18, 0x80}, {0x19, 0x98}, {0x39, 0x18}})
        dac_indexed(0x00, 0x28, index, v);
      bus_0a_byte(0, 0x40);
      break;
    default:
      break;
  }
  // The reset register is held at 1 while decoding changes, and released at 301.
  WriteWindow32(kReset, 1);
  DelayMicroseconds(2);
  if (ConfigBit27() || !BoardIsKeyed())
    set_bits32(kConfig, kVgaDecodeBit);
  else
    EnterVgaKeyed();
  // Sets bit 24 of bus register 0; EnterNativeMode clears it again.
  WriteBusIndexed(0, 1u << 24, 1u << 24);
  WriteWindow32(kReset, 0);
  DelayMicroseconds(2);
  WriteWindow8(kBusByte, saved_bus);
  // This undoes EnterNativeMode writing 1 to the config byte, for the case where it recorded the
  // low two bits as 0.
  if (!ConfigBit27() && !BoardIsKeyed() && b.windowBase == kIsaWindow && (s.savedConfigByte & 3) == 0) {
    WriteWindow8(kConfig, 0);
    set_bits32(kConfig, 1u << 9);
    WriteWindow8(kConfig, 0);
  }
  EnableVgaDecode();
  // The palette is written after the BIOS mode set, so these values are what the DAC holds
  // afterwards.
  SetBiosVideoMode(3);
  RestoreVgaPalette();
  BlankScreen(0);
}

void EnterNativeMode() {
  BoardState& s = boards();
  const HwBoard& b = currentBoard();
  BlankScreen(1);
  for (auto [port, v] : {std::pair<uint16_t, uint8_t>{0x3CE, 6}, {0x3CF, 0x0C}, {0x3C4, 0}, {0x3C5, 1},
                         {0x3D4, 0x11}, {0x3D5, 0x40}, {0x3D4, 1}, {0x3D5, 0}, {0x3D4, 0}, {0x3D5, 0},
                         {0x3D4, 6}, {0x3D5, 0}})
    pc::outp(port, v);
  DelayMicroseconds(8);
  DisableVgaDecode();
  int vl = 0;
  // vl stays 0 unless this ISA, non-keyed, bit-27-clear board has the VL signature. It picks the
  // keyed path below.
  if (!ConfigBit27() && !BoardIsKeyed() && b.windowBase == kIsaWindow) {
    vl = ProbeVlBios();
    s.savedConfigByte = ReadWindow8(kConfig);
    if ((s.savedConfigByte & 3) != 1) {
      clear_bits32(kConfig, 1u << 9);
      WriteWindow8(kConfig, 1);
    }
  }
  WriteWindow32(kReset, 1);
  DelayMicroseconds(2);
  if (!ConfigBit27() && (BoardIsKeyed() || vl == 1)) {
    // LeaveVgaKeyed begins by writing 0 to the reset register.
    LeaveVgaKeyed();
  } else {
    WriteWindow32(kReset, 1);
    DelayMicroseconds(2);
    clear_bits32(kConfig, kVgaDecodeBit);
  }
  WriteBusIndexed(0, 1u << 24, 0);
  WriteWindow32(kReset, 0);
  DelayMicroseconds(2);
  WriteWindow8(kMiscOut, 0x27);
  WriteWindow8(kBusIndex, kBusRestIndex);
  const uint8_t saved_bus = ReadWindow8(kBusByte);
  WriteWindow8(kBusByte, 0x40);
  // With this mask, bits 24 and 31 are cleared and every other bit keeps the register's old byte.
  WriteBusIndexed(0, 0x81000000u, 0);
  WriteWindow8(kBusByte, saved_bus);
}

}  // namespace vrek

using namespace vrek;

void cvnSetNativeMode(uint16_t mode) {
  BoardState& s = boards();
  HwBoard& b = currentBoard();
  const BoardRoutines& r = s.routines;
  if (mode == 0) {
    // The TV output is switched off before any check, so it happens even when nothing else
    // changes.
    if (r.setTvOutput) r.setTvOutput(0, b.ramdacType);
    // Without VGA, or with VGA already decoding, nativeMode is left as it was.
    if (!b.vgaPresent || IsVgaActive()) return;
    RestoreVgaMode();
    s.nativeMode = 0;
  } else if (mode == 1) {
    if (IsVgaActive()) {
      EnterNativeMode();
      WriteBusIndexed(0, 0, 0);  // register 0 takes the data byte in all four bytes
      // The board routines run only when a mode is selected and s.current indexes the per-board
      // arrays.
      if (b.selectedMode && s.current < kMaxBoards) {
        EngineMode& em = s.engineMode[s.current];
        if (r.boardSetup) r.boardSetup(&em);
        if (b.displayMode) {
          if (r.programDisplay) r.programDisplay(&em, &s.timing[s.current]);
          if (r.setTvOutput) {
            const bool tv = b.displayMode->flags & 0x02;
            // TV output on, with tvRamdacFlag set, reports RAMDAC type 7 in place of the board's
            // own type.
            r.setTvOutput(tv ? 1 : 0, tv && s.tvRamdacFlag ? 7 : b.ramdacType);
          }
          BlankScreen(0);
          if (s.savedCursor.width != 0 && r.setCursorSize) r.setCursorSize(s.savedCursor.width);
          if (s.savedCursor.enableBits != 0 && r.showCursor) r.showCursor(1);
        }
      }
    } else if (!ConfigBit27() && BoardIsKeyed()) {
      LeaveVgaKeyed();
    }
    // Every mode-1 path ends here, and any mode other than 0 or 1 changes nothing.
    s.nativeMode = 1;
  }
}

uint16_t cvnGetNativeMode() { return boards().nativeMode; }
