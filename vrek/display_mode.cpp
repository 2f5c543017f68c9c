// Display-mode programming: the timing lookup, CRTC and clock values, the memory controller, the
// RAMDAC set-up per RAMDAC, and cvnSetDisplayMode.
#include "vrek/display_mode.h"

#include <algorithm>
#include <cstring>

#include "platform/pc.h"
#include "vrek/clocks.h"
#include "vrek/cursor.h"
#include "vrek/draw2d.h"
#include "vrek/hw_modes.h"
#include "vrek/kvx_inf.h"
#include "vrek/palette.h"
#include "vrek/register_window.h"
#include "vrek/setup_file.h"
#include "vrek/tv_output.h"

namespace vrek {

namespace {

// Register window offsets.
constexpr uint32_t kAccess = 0x1C08;  // read-timing word
// Read by ProbeMemoryAndDac while the probing values are in place.
constexpr uint32_t kOptionA = 0x1C10, kOptionB = 0x1C14;
constexpr uint32_t kProbeReg = 0x1E00, kFreeSlots = 0x1E10, kBusy = 0x1E16, kRunMarker = 0x1E18,
                   kReg1E1C = 0x1E1C;
constexpr uint32_t kConfig = 0x1E50, kOpMode = 0x1E54, kDisplayControl = 0x1E5C;
constexpr uint32_t kMiscWrite = 0x1FC2, kMiscRead = 0x1FCC;
constexpr uint32_t kSeqIndex = 0x1FC4, kSeqData = 0x1FC5;
constexpr uint32_t kCrtcIndex = 0x1FD4, kCrtcData = 0x1FD5, kExtIndex = 0x1FDE, kExtData = 0x1FDF;
constexpr uint32_t kDac = 0x3C00;
constexpr uint32_t kBusByte = 0x3C80, kBusIndex = 0x3C84, kBusData = 0x3C88;
constexpr uint32_t kPolarity = 0x3E00;
// Written to the read-timing register after each probe and in BoardSetup.
constexpr uint32_t kTimingWord = 0xC4001110;
// A card that never reports room or idle must not hang the program.
constexpr int kStatusPolls = 1000000;

// All accessors take offsets from the window's own offset within its selector.
uint32_t rd32(pc::FarPtr w, uint32_t off) { return pc::far_read32(pc::FarPtr{w.sel, w.off + off}); }
uint8_t rd8(pc::FarPtr w, uint32_t off) { return pc::far_read8(pc::FarPtr{w.sel, w.off + off}); }
void wr32(pc::FarPtr w, uint32_t off, uint32_t v) { pc::far_write32(pc::FarPtr{w.sel, w.off + off}, v); }
void wr8(pc::FarPtr w, uint32_t off, uint8_t v) { pc::far_write8(pc::FarPtr{w.sel, w.off + off}, v); }

// The index is written once; the four reads of the data register are assembled low byte first.
uint32_t bus_read(pc::FarPtr w, uint8_t index) {
  wr8(w, kBusIndex, index);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(rd8(w, kBusData)) << (8 * i);
  return v;
}
// The four data bytes go out low byte first, in the same order bus_read assembles them.
void bus_write(pc::FarPtr w, uint8_t index, uint32_t v) {
  wr8(w, kBusIndex, index);
  for (int i = 0; i < 4; ++i) wr8(w, kBusData, uint8_t(v >> (8 * i)));
}

// Built at compile time. Names are copied up to 25 characters and anything longer is cut. The
// start values give 1024 by 768 visible, with a pitch of 1024.
constexpr VideoParameterTable make_defaults() {
  constexpr const char* kNames[kVideoParamCount] = {
      "Pixel_clk",         "H_Front_porch",         "H_sync",         "H_back_porch",   "H_Overscan",
      "H_Visible",         "V_front_porch",         "V_sync",         "V_back_porch",   "V_Overscan",
      "V_visible",         "P_width",               "Overscan_Enable", "Interlace_mode_Enable",
      "Start_add_Frame_Buffer", "Zoom_factor_x",    "Zoom_factor_y",  "Virtuel_VIDEO_pitch", "ALW",
      "H_blanking_Skew",   "H_retrace_end_Skew",    "Cursor_end_Skew", "Cursor_Enable", "CRTC_test_Enable",
      "V_IRQ_Enable",      "Select_5_Refresh_Cycle", "CRTC_reg_0_7_Protect", "Hsync_pol", "Vsync_pol"};
  constexpr int32_t kStart[kVideoParamCount] = {75000, 24, 136, 144, 16, 1024, 3, 6, 29, 2, 768, 8, 0, 0, 0,
                                                1,     1,  1024, 1,  0,  0,    0, 0, 0,  0, 0, 0,   0, 0};
  VideoParameterTable t{};
  for (int i = 0; i < kVideoParamCount; ++i) {
    for (size_t k = 0; kNames[i][k] != 0 && k < 25; ++k) t[size_t(i)].name[k] = kNames[i][k];
    t[size_t(i)].value = kStart[i];
  }
  return t;
}
constexpr VideoParameterTable kDefaultParams = make_defaults();

// The library's own palette, clip and cursor routines from the start.
DisplayHooks& hooks_storage() {
  // Built once, on the first call. InstallDisplayHooks replaces the whole set, so a null member
  // turns that step off in cvnSetDisplayMode.
  static DisplayHooks h = [] {
    DisplayHooks d;
    d.loadDefaultPalette = LoadDefaultPalette;
    d.setClipRect = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { cvnSetClipRect(x0, y0, x1, y1); };
    d.setCursorHotspot = cvnSetCursorHotspot;
    return d;
  }();
  return h;
}

// The pitch table of the clock divider: pitch, column A (alternate pitch), column B.
struct PitchRow {
  uint16_t pitch;
  float a, b;
};
// Rows must stay in ascending pitch order for pitch_row's first-match search.
constexpr PitchRow kPitchTable[] = {{640, 12.27f, 31.5f},  {768, 14.75f, 45.0f},  {800, 33.0f, 50.0f},
                                    {1024, 45.0f, 75.0f},  {1152, 62.0f, 106.0f}, {1280, 80.0f, 135.0f},
                                    {1600, 0.0f, 200.0f}};

// A pitch the table does not list takes the row of the next wider pitch (the widest for wider ones).
const PitchRow& pitch_row(uint16_t pitch) {
  // For example, pitch 900 takes the 1024 row and pitch 2000 takes the 1600 row.
  for (const PitchRow& r : kPitchTable)
    if (r.pitch >= pitch) return r;
  return kPitchTable[std::size(kPitchTable) - 1];
}

// Timing sets of a section as (set span, count); the built-in image's when the count is negative.
std::span<const uint8_t> sets_of(const uint8_t* section) {
  const std::span<const uint8_t> head(section, setup::kSectionHeaderSize);
  const int16_t count = setup::get_s16(head, setup::kSecSetCount);
  // A count of 0 also gives an empty span. FindTiming reads the count again to tell a negative
  // count from an empty section.
  if (count < 0) return {};
  return std::span<const uint8_t>(section + setup::kSectionHeaderSize, size_t(count) * setup::kSetSize);
}

std::optional<TimingChoice> find_in(std::span<const uint8_t> sets, int code, int depth, uint32_t zoom) {
  // The horizontal zoom is the low 16 bits, with 0 read as 1. The block slot comes from the low
  // byte alone: 2 picks block 1, 4 picks block 2, and anything else block 0.
  const uint16_t zx = uint16_t(zoom) ? uint16_t(zoom) : 1;
  const uint8_t zl = uint8_t(zoom);
  const size_t slot = zl == 2 ? 1 : zl == 4 ? 2 : 0;
  for (size_t at = 0; at + setup::kSetSize <= sets.size(); at += setup::kSetSize) {
    // The first set with the same resolution code and depth decides the result; any later matching
    // set is never reached.
    if (setup::get_s16(sets, at) != code || setup::get_s16(sets, at + 2) != depth) continue;
    size_t block = at + 4 + slot * setup::kBlockSize;
    // When the zoom's own block holds -1 as its clock, block 0 is used instead.
    if (int32_t(setup::get_u32(sets, block)) == -1 && zl > 1) block = at + 4;
    const int32_t clock = int32_t(setup::get_u32(sets, block));
    if (clock <= 0) return std::nullopt;  // an empty block is no timing
    // The clock is divided by the horizontal zoom: a block clock of 80000 at zoom 2 gives 40000.
    TimingChoice c{clock / int32_t(zx), {}};
    for (size_t k = 0; k < c.words.size(); ++k) c.words[k] = setup::get_s16(sets, block + 4 + 2 * k);
    return c;
  }
  return std::nullopt;
}

// Sequencer register 1, bit 5: set blanks the screen and clear shows it. The read-modify-write
// keeps the other bits.
void screen(pc::FarPtr w, bool off) {
  wr8(w, kSeqIndex, 1);
  const uint8_t v = rd8(w, kSeqData);
  wr8(w, kSeqData, off ? uint8_t(v | 0x20) : uint8_t(v & ~0x20));
}

// The RAMDAC's indexed registers through an index and a data register.
void dac_ix(pc::FarPtr w, uint32_t index_reg, uint32_t data_reg, uint8_t index, uint8_t v) {
  wr8(w, kDac + index_reg, index);
  wr8(w, kDac + data_reg, v);
}

int32_t bit(int64_t v, int n) { return int32_t(v >> n & 1); }

// The horizontal blank end is rebuilt from reg 3's low five bits and reg 5's bit 7, then lifted
// into the 64-column span of blank start reg 2. For example, start 130 and end 10 give 10 + 2 * 64
// = 138. The x offset is (reg 0 + 4 - end) * 8, and 0 when the end is 0. Vertically, total and
// blank start gather their overflow bits and the blank end is lifted by 256 steps. The y offset is
// doubled when reg 23 has bit 2, which ComputeCrtc sets for halved timing. Negative results wrap
// in the 16-bit fields.
void cursor_offsets(const CrtcValues& v, HwBoard& b) {
  int32_t x = 0;
  int32_t bl = bit(v[5], 7) * 32 + int32_t(v[3] & 0x1F);
  if (bl != 0) {
    int32_t q = int32_t(v[2] / 64);
    if (int32_t(v[2] & 0x3F) > bl) ++q;
    bl += q * 64;
    x = (int32_t(v[0]) + 4 - bl) * 8;
  }
  const int32_t t = int32_t(v[6]) + 1 + bit(v[7], 0) * 256 + bit(v[7], 5) * 512;
  const int32_t s = int32_t(v[21]) + bit(v[7], 3) * 256 + bit(v[9], 5) * 512;
  const int32_t e = int32_t(v[22]);
  int32_t q = s / 256;
  if ((s & 0x7F) > e) ++q;
  int32_t y = t - (e + q * 256);
  if (v[23] & 4) y *= 2;
  b.cursorDisplayOffsetX = uint16_t(x);
  b.cursorDisplayOffsetY = uint16_t(y);
}

}  // namespace

const VideoParameterTable& DefaultVideoParameters() { return kDefaultParams; }

void InstallDisplayHooks(const DisplayHooks& h) { hooks_storage() = h; }
const DisplayHooks& displayHooks() { return hooks_storage(); }

// One instance per machine, shared by cvnFillVideoParameters and cvnSetDisplayMode.
DisplayProgramState& displayState() { return MachineLocal<DisplayProgramState>(); }

std::optional<TimingChoice> FindTiming(const uint8_t* section, uint32_t zoom, const HwMode& mode) {
  // A width and flags with no resolution code have no timing anywhere.
  const int code = ResolutionCode(mode.width, mode.flags);
  if (code < 0) return std::nullopt;
  // 24-bit modes use the 32-bit timing sets.
  const int depth = mode.depth == 24 ? 32 : mode.depth;
  const auto builtin = setup::builtin_image(boards().builtinVariant);
  // The built-in sets start after the image header and the one section header.
  const std::span<const uint8_t> builtin_sets(builtin.data() + setup::kHeaderSize + setup::kSectionHeaderSize,
                                              builtin.size() - setup::kHeaderSize - setup::kSectionHeaderSize);
  if (section) {
    const auto own = sets_of(section);
    const bool negative = own.empty() && setup::get_s16(std::span<const uint8_t>(section, setup::kSectionHeaderSize),
                                                        setup::kSecSetCount) < 0;
    // A section with a negative set count is searched as the built-in image. A miss in either case
    // falls through to the built-in sets below.
    if (const auto c = find_in(negative ? builtin_sets : own, code, depth, zoom)) return c;
  }
  // A mode the section has no timing for is shown with the built-in timing of its resolution and depth.
  return find_in(builtin_sets, code, depth, zoom);
}

bool UsesAltHorizontal() {
  const HwBoard& b = currentBoard();
  // The alternate horizontal layout applies to RAMDAC 9 on chip revision 2 or later; otherwise it
  // follows bit 26 of the operating mode register, which BoardSetup sets when probe word B has bit
  // 22 clear.
  if (b.ramdacType == 9 && (b.chipCode & 0xF) >= 2) return true;
  return ReadWindow32(kOpMode) >> 26 & 1;
}

void ComputeCrtc(const VideoParameterTable& p, CrtcValues& R) {
  auto P = [&](VideoParam k) { return int64_t(p[size_t(k)].value); };
  const bool b24 = P(kPWidth) == 24;
  const bool alt = UsesAltHorizontal();
  const int ramdac = currentBoard().ramdacType;
  int64_t HFP = P(kHFrontPorch), HS = P(kHSync), HBP = P(kHBackPorch), HOV = P(kHOverscan), HV = P(kHVisible);
  const int64_t VFP = P(kVFrontPorch), VS = P(kVSync), VBP = P(kVBackPorch), VOV = P(kVOverscan), VV = P(kVVisible);
  // A zoom of 0 counts as 1, so no division is by zero.
  const int64_t Z = std::max<int64_t>(1, P(kZoomX)), ZY = std::max<int64_t>(1, P(kZoomY));
  const int64_t OE = P(kOverscanEnable), IL = P(kInterlaceEnable), PITCH = P(kVirtualPitch), S = P(kStartAddress);
  R.fill(0);
  // For 24-bit, the horizontal values are scaled by 3/4 and the porches and sync are rounded up to
  // multiples of 32. For example, a front porch of 24 becomes 18, then 32.
  if (b24) {
    for (int64_t* v : {&HFP, &HS, &HBP, &HOV, &HV}) *v = *v * 3 / 4;
    for (int64_t* v : {&HFP, &HS, &HBP}) *v = (*v + 31) / 32 * 32;
  }
  // The horizontal total in 8-pixel cells. With the defaults, (24 + 1024 + 136 + 144) / 8 = 166,
  // so r0 = 161.
  int64_t T = (HFP + HV + HS + HBP) / 8;
  int64_t r0 = T / Z - 5;
  // For 24-bit, the cell count r0 + 5 is raised to a multiple of 3, and T grows by the same step
  // times the zoom.
  if (b24 && (r0 + 5) % 3 != 0) {
    const int64_t d = 3 - (r0 + 5) % 3;
    T += d * Z;
    r0 += d;
  }
  const int64_t V8 = HV / 8;
  const int64_t r1 = V8 / Z - 1;
  // Overscan cells: 0 with no overscan, just the enable flag for 1 to 3 pixels, otherwise HOV / 8
  // when overscan is enabled.
  const int64_t O = HOV == 0 ? 0 : HOV <= 3 ? OE : (OE ? HOV / 8 : 0);
  // With the defaults (no overscan enabled, not the alternate layout, RAMDAC not 9), V8 = 128
  // gives r1 = 127 and r2 = 127.
  const int64_t r2 = alt ? r1 - 1 : ramdac == 9 ? (V8 + O) / Z : (V8 + O) / Z - 1;
  const int64_t F8 = HFP / 8, S8 = HS / 8, B8 = HBP / 8;
  // The extended blank end is kept only when the blank range crosses a 64, 128 or 192 boundary
  // past the blank start; otherwise it is 0.
  int64_t E = (((F8 + B8 + S8 - 2 * O * OE) + V8 + O) / Z - 2) & 0xFF;
  bool crosses = false;
  for (int64_t c : {64, 128, 192})
    if (r2 < c && E + 1 > c) crosses = true;
  if (!crosses) E = 0;
  // The low five bits of the blank end (T / Z - 2 in the alternate layout) go here, with the blank
  // skew in bits 5 and 6.
  const int64_t r3 = ((alt ? T / Z - 2 : E) & 0x1F) + (P(kHBlankSkew) & 3) * 32;
  const int64_t r4 = (V8 + F8) / Z - 1;
  // The retrace end fills the low five bits, the retrace skew bits 5 and 6, and bit 5 of the blank
  // end (of r0 + 3 in the alternate layout) bit 7.
  const int64_t r5 = (((V8 + F8 + S8) / Z - 1) & 0x1F) + (P(kHRetraceEndSkew) & 3) * 32 +
                     (alt ? bit(r0 + 3, 5) : bit(E, 5)) * 128;
  const int64_t VT = VFP + VV + VS + VBP;
  // A vertical total above 1023 lines is programmed halved (D = 2), and reg 23 is then marked with
  // 0xC4. The defaults give 806 lines, D = 1, total 804, retrace start 770, display end 767 and
  // blank start 767.
  const int64_t D = VT > 1023 ? 2 : 1;
  const int64_t TT = VT / D - 2;
  const int64_t RS = (VFP + VV) / D - 1;
  const int64_t DE = VV / D - 1;
  const int64_t BS = (VOV * OE + VV) / D - 1;
  // The offset register is pitch / 8, doubled for interlace, then halved: a pitch of 1024 gives
  // 64.
  int64_t r19 = (PITCH / 8 + (PITCH * IL) / 8) / 2;
  if (b24) r19 = 3 * r19 / 4;
  R[0] = uint32_t(r0);
  R[1] = uint32_t(r1);
  R[2] = uint32_t(r2);
  R[3] = uint32_t(r3);
  R[4] = uint32_t(r4);
  R[5] = uint32_t(r5);
  R[6] = uint32_t(TT & 0xFF);
  // The overflow register collects bits 8 and 9 of total, display end, retrace start and blank
  // start, plus the fixed bit 4.
  R[7] = uint32_t(bit(TT, 8) | bit(DE, 8) << 1 | bit(RS, 8) << 2 | bit(BS, 8) << 3 | 0x10 | bit(TT, 9) << 5 |
                  bit(DE, 9) << 6 | bit(RS, 9) << 7);
  R[8] = 0;
  // The scan-line register holds zoom y - 1 in its low five bits and bit 9 of blank start in bit
  // 5.
  R[9] = uint32_t(((ZY == 1 ? 0 : ZY - 1) & 0x1F) + bit(BS, 9) * 32 + 0x40);
  R[10] = uint32_t(((P(kCursorEnable) & 1) ? 0 : 32) + (P(kCrtcTestEnable) & 1) * 128);
  R[11] = uint32_t((P(kCursorEndSkew) & 3) * 32);
  // The start address goes in 8-byte units split across two registers, with the high part as S /
  // 2048 and the low byte as S / 8.
  R[12] = uint32_t(S / 2048);
  R[13] = uint32_t(S / 8 & 0xFF);
  R[16] = uint32_t(RS & 0xFF);
  R[17] = uint32_t((((VFP + VV + VS) / D - 1) & 0x0F) + 0x10 + (P(kVIrqEnable) & 1) * 32 +
                   (P(kFiveRefreshCycles) & 1) * 64 + (P(kCrtcProtect) & 1) * 128);
  R[18] = uint32_t(DE & 0xFF);
  R[19] = uint32_t(r19);
  R[21] = uint32_t(BS & 0xFF);
  R[22] = uint32_t((((VV + VOV * OE) + (VBP + VS + VFP - 2 * VOV * OE) - (VOV * OE == 0 ? 1 : 0)) / D - 1) & 0xFF);
  R[23] = D == 2 ? 0xC4 : 0xC0;
  R[24] = 0xFF;
  R[26] = 0x90;
  R[28] = uint32_t((IL & 1) * 64);
  // Slots past the CRTC indices carry ALW, the clock in Hz and the horizontal polarity on to
  // ComputeModeTiming.
  R[kCrtcAlw] = uint32_t(P(kAlw));
  R[kCrtcClockHz] = uint32_t(P(kPixelClk) * 1000);
  R[kCrtcHPol] = uint32_t(P(kHSyncPol));

  // Refresh code: the first candidate the horizontal timing leaves room for.
  const int64_t Y = int64_t(R[kCrtcClockHz] / 1000000) * 925 / 8;
  const int64_t X = HFP * 1000 / (8 * Z);
  const int64_t W = ((HFP + HS + HBP) * 1000 / 8) / Z;
  auto qualifies = [&](int64_t k) { return X - 1000 <= k && Y - 625 <= k && k <= W - Y - 2000; };
  uint32_t refresh = 0;
  if (currentBoard().chipCode / 16 == 0) {
    constexpr int64_t kCand[] = {5000, 11000, 24000, 28000};
    for (uint32_t i = 0; i < 4; ++i)
      if (qualifies(kCand[i])) {
        refresh = i;
        break;
      }
  } else {
    constexpr int64_t kCand[] = {3000, 4000, 5000, 11000, 24000, 28000};
    constexpr uint32_t kCode[] = {4, 5, 0, 1, 2, 3};
    // A match at 3000 records code 4 but the search goes on, so a later match replaces it; the
    // loop stops at the first match after index 0. With no match the code stays 0.
    for (size_t i = 0; i < 6; ++i) {
      if (!qualifies(kCand[i])) continue;
      refresh = kCode[i];
      if (i != 0) break;
    }
  }
  R[kCrtcRefresh] = refresh;
  // The pipe depth here is ((n + 7) * 100 / n + 50) / 100, which rounds to the nearest whole
  // number: 8-bit pixels (n = 4) give 3, 16-bit give 5, and any other width gives 8. These are the
  // pipe values ProgramDisplay tests.
  if (ramdac == 2 || ramdac == 7) {
    const int64_t n = P(kPWidth) == 8 ? 4 : P(kPWidth) == 16 ? 2 : 1;
    R[kCrtcPipe] = uint32_t(((n + 7) * 100 / n + 50) / 100);
  } else {
    R[kCrtcPipe] = 2;
  }
}

void ComputeModeTiming(const VideoParameterTable& p, const CrtcValues& v, ModeTiming& t) {
  auto P = [&](VideoParam k) { return p[size_t(k)].value; };
  t.alw = uint8_t(v[kCrtcAlw]);
  t.interlace = uint8_t(P(kInterlaceEnable));
  t.refreshCode = uint8_t(v[kCrtcRefresh]);
  t.vsyncPolarity = uint8_t(P(kVSyncPol));
  t.hsyncPolarity = uint8_t(P(kHSyncPol));
  t.ramdacPipe = uint8_t(v[kCrtcPipe]);
  t.busWord7 = 0;
  // Only bit 7 survives. cvnSetDisplayMode sets it after programming, and ProgramDisplay then
  // keeps more bits of the bus words.
  t.status &= 0x80;
  t.hBackPorch = uint16_t(P(kHBackPorch));
  // Interlaced modes double the vertical back porch.
  t.vBackPorch = uint16_t(P(kVBackPorch) * (P(kInterlaceEnable) ? 2 : 1));
  t.pixelClock = uint32_t(P(kPixelClk));
  for (size_t i = 0; i < t.crtc.size(); ++i) t.crtc[i] = uint8_t(v[i]);

  const HwBoard& b = currentBoard();
  // The mode being shown is preferred over the selected one; with neither, pitch 640 and depth 8
  // are used.
  const HwMode* mode = b.displayMode ? b.displayMode : b.selectedMode;
  const uint16_t pitch = mode ? mode->pitch : 640;
  const uint16_t depth = mode ? (mode->depth ? mode->depth : 8) : 8;
  const PitchRow& row = pitch_row(pitch);
  const float value = (mode && (mode->flags & kModeAltPitch)) ? row.a : row.b;
  // For RAMDAC 0 the value is multiplied by the bytes per pixel; for the others it is divided by
  // the pixels per 32 bits. For example, pitch 1024 in column b at 8 bits with a non-zero RAMDAC
  // gives 75 / 4 = 18.75.
  const float f = b.ramdacType == 0 ? float(depth / 8) * value : value / float(std::max(1, 32 / depth));
  if (b.busCode == 1) {
    t.clockDivider = uint8_t(int32_t(f / 1.6384f));
    t.clockRange = 0;
  } else {
    // 18.75 is below 22, so the divider is 0, q = 18.75 and the range is 2.
    const uint8_t div = f < 22 ? 0 : f < 44 ? 1 : f < 88 ? 3 : f < 176 ? 7 : 9;
    const float q = f / float(div + 1);
    t.clockDivider = div;
    t.clockRange = q < 14 ? 0 : q < 17.5f ? 1 : 2;
  }
}

bool ProbeMemoryAndDac(pc::FarPtr w, uint32_t& A, uint32_t& B, uint32_t& code) {
  // The probe waits up to kStatusPolls reads for 32 free slots and then for the busy bit to clear,
  // and carries on either way.
  for (int i = 0; i < kStatusPolls && rd8(w, kFreeSlots) < 32; ++i) {
  }
  for (int i = 0; i < kStatusPolls && (rd8(w, kBusy) & 1); ++i) {
  }
  // The operating mode and probe register are saved so that both are restored once the option
  // words are read.
  const uint32_t mode = rd32(w, kOpMode), probe = rd32(w, kProbeReg);
  wr32(w, kOpMode, mode & 0xFF0FFFFE);
  wr32(w, kAccess, 0xFFFFFFFF);
  wr32(w, kProbeReg, 0x00F80000);
  // Eight reads of offset 0, whose values are thrown away, come between the probing writes and the
  // reads of the option words.
  for (int i = 0; i < 8; ++i) (void)rd32(w, 0);
  A = rd32(w, kOptionA);
  B = rd32(w, kOptionB);
  // The mode is written first with bit 0 clear and then in full.
  wr32(w, kOpMode, mode & ~1u);
  wr32(w, kOpMode, mode);
  wr32(w, kAccess, kTimingWord);
  wr32(w, kProbeReg, probe);
  // Bit 24 of A is replaced by bit 3 of B.
  A = (A & ~(1u << 24)) | (B >> 3 & 1) << 24;

  // Each RAMDAC test runs only when the earlier ones failed. 6 is the code when none matches, and
  // the result is also stored in modeState.
  code = 6;
  const uint8_t saved18 = rd8(w, kDac + 0x18);
  wr8(w, kDac + 0x18, 0x3F);
  if (rd8(w, kDac + 0x1C) == 0x20) {
    code = 1;
  } else {
    wr8(w, kDac + 0x18, saved18);
    wr8(w, kDac + 0x00, 0x3F);
    uint8_t v = rd8(w, kDac + 0x28);
    if (v == 0x26) {
      code = 9;
    } else {
      wr8(w, kDac + 0x00, 0);
      wr8(w, kDac + 0x08, 0xFF);
      v = rd8(w, kDac + 0x28);
      if ((v & 0x70) == 0x50) {
        code = 10;
      } else if ((v & 0xC0) == 0x40) {
        code = 2;
      } else {
        wr8(w, kDac + 0x30, 0);
        wr8(w, kDac + 0x10, 0x55);
        if (rd8(w, kDac + 0x30) == 0x55) {
          code = 4;
        } else {
          // Three registers are saved as s1 to s3 and written back in reverse order once the
          // identification byte is read.
          wr8(w, kDac + 0x18, 0x82);
          const uint8_t s1 = rd8(w, kDac + 0x28);
          wr8(w, kDac + 0x28, uint8_t((s1 & 0x0F) | 0x40));
          const uint8_t s2 = rd8(w, kDac + 0x18);
          wr8(w, kDac + 0x18, 2);
          const uint8_t s3 = rd8(w, kDac + 0x28);
          wr8(w, kDac + 0x28, uint8_t(s1 & 0x0F));
          const uint8_t id = rd8(w, kDac + 0x18);
          wr8(w, kDac + 0x28, s3);
          wr8(w, kDac + 0x18, s2);
          wr8(w, kDac + 0x28, s1);
          code = id == 0x82 ? 7 : 6;
        }
      }
    }
  }
  ModeState& ms = modeState();
  ms.probeA = A;
  ms.probeB = B;
  ms.probeCode = code;
  return true;
}

bool ProbeCurrentBoard(uint32_t& A, uint32_t& B, uint32_t& code) {
  return ProbeMemoryAndDac(boards().window, A, B, code);
}

// The bus byte at index 8 is zeroed while the board is set up and restored at the end.
void BoardSetup(EngineMode* e) {
  const pc::FarPtr w = boards().window;
  wr8(w, kBusIndex, 8);
  const uint8_t saved = rd8(w, kBusByte);
  wr8(w, kBusByte, 0);
  uint32_t A = 0, B = 0, code = 0;
  ProbeMemoryAndDac(w, A, B, code);
  wr32(w, kAccess, kTimingWord);
  wr32(w, kReg1E1C, 0);
  wr32(w, kRunMarker, 0xF);
  // The operating mode keeps its masked bits and gains 0x10 and 0x90000. The memory code goes in
  // bits 20 to 23 and bits 19 and 20 of B in bits 24 and 25. Bit 26 is set when B's bit 22 is
  // clear, and UsesAltHorizontal reads that bit.
  uint32_t mode = (rd32(w, kOpMode) & 0xF800FFEF) | 0x10 | 0x90000;
  mode |= uint32_t(e->engineMemoryCode & 0xF) << 20;
  mode |= (B >> 19 & 3) << 24;
  if (!(B >> 22 & 1)) mode |= 1u << 26;
  wr32(w, kOpMode, mode);
  const uint32_t config = rd32(w, kConfig);
  // Config bit 16 is copied from bit 21 of B.
  wr32(w, kConfig, (config & ~(1u << 16)) | (B >> 21 & 1) << 16);
  const uint8_t low = rd8(w, kConfig);
  // Transfer code 1 sets the config byte's low two bits to 01 and code 2 clears them; any other
  // code leaves them.
  if (e->busTransferCode == 1) wr8(w, kConfig, uint8_t((low & 0xFC) | 1));
  if (e->busTransferCode == 2) wr8(w, kConfig, uint8_t(low & 0xFC));
  wr8(w, kBusIndex, 8);
  wr8(w, kBusByte, saved);
}

void ProgramDisplay(EngineMode* e, ModeTiming* t) {
  const pc::FarPtr w = boards().window;
  const HwBoard& b = currentBoard();
  uint32_t A = 0, B = 0, probe = 0;
  // The probe runs again, so the RAMDAC code is current for this mode.
  ProbeMemoryAndDac(w, A, B, probe);
  const uint8_t D = e->depthCode;
  const bool rev0 = e->revisionCode == 0;
  const uint32_t IL = t->interlace ? 1 : 0;
  const uint32_t hpol = t->hsyncPolarity & 1, vpol = t->vsyncPolarity & 1;
  const uint32_t p = t->status & 1;
  uint8_t saved_bus = 0;
  // Revision 0 boards program their display through the bus words; their bus byte at index 8 is
  // zeroed here and restored at the end.
  if (rev0) {
    wr8(w, kBusIndex, 8);
    saved_bus = rd8(w, kBusByte);
    wr8(w, kBusByte, 0);
  }

  // Depth goes in the low two bits. ALW sets bit 2 except at depth code 0x12. Interlace adds 8,
  // 0x10 or 0x18 by pitch bucket.
  uint32_t ctl = (rd32(w, kDisplayControl) & 0xFFF0F9C0) | (D & 3);
  if (D != 0x12) ctl += (t->alw & 1u) * 4;
  if (IL) ctl += e->pitch <= 768 ? 8 : e->pitch <= 1024 ? 0x10 : 0x18;
  // Refresh code bits 0, 1 and 2 go to bits 5, 9 and 10; code 1 sets bit 5 only.
  ctl |= uint32_t(t->refreshCode & 1) << 5 | uint32_t(t->refreshCode >> 1 & 1) << 9 |
         uint32_t(t->refreshCode >> 2 & 1) << 10;
  const uint32_t pipe = t->ramdacPipe;
  if (!rev0) {
    // Sync polarity goes to the polarity register except on RAMDAC 1 and on revision 2. Revision 2
    // puts it in misc output bits 6 and 7, inverted, or both forced on for RAMDAC 9.
    if (probe != 1 && e->revisionCode != 2) {
      wr8(w, kConfig + 2, uint8_t(rd8(w, kConfig + 2) | 1));
      wr8(w, kPolarity, uint8_t(vpol | hpol << 1));
    }
    if (e->revisionCode == 2) {
      uint8_t misc = uint8_t((rd8(w, kMiscRead) & 0x3F) | hpol << 6 | vpol << 7);
      misc = probe == 9 ? uint8_t(misc | 0xC0) : uint8_t(misc ^ 0xC0);
      wr8(w, kMiscWrite, misc);
    }
    if (probe == 2 || probe == 6 || probe == 7 || probe == 10) {
      // Pipe 3, 5 and 8, from ComputeCrtc, become codes 1, 2 and 3 in bits 18 and 19.
      ctl += pipe == 3 ? 0x40000 : pipe == 5 ? 0x80000 : pipe == 8 ? 0xC0000 : 0;
      ctl += D == 0 ? 0x10000 : D == 1 ? 0x20000 : D == 2 ? 0x30000 : 0;
    } else if (probe == 1 || probe == 9) {
      ctl += (pipe == 2 || pipe == 3) ? 0x40000 : (pipe >= 4 && pipe <= 6) ? 0x80000 : pipe > 6 ? 0xC0000 : 0;
      ctl += D == 1 ? 0x10000 : D == 2 ? 0x20000 : 0;
    }
    wr32(w, kDisplayControl, ctl);
  } else {
    wr32(w, kDisplayControl, ctl);
    // Bus word 0 keeps more of its bits once status bit 7 is set, that is, after an earlier mode
    // was set.
    uint32_t r = bus_read(w, 0) & ((t->status & 0x80) ? 0x20C73 : 0x20C03);
    // Depth codes 0, 1 and 2 give depth bits 8, 4 and 0.
    const uint32_t depth_bits = (~(uint32_t(D) + 1) & 3) * 4;
    r += depth_bits + vpol * 0x1000 + hpol * 0x2000 + (probe & 3) * 0x4000 + IL * 0x10000;
    auto by_depth = [&](uint32_t v0, uint32_t v4, uint32_t v8) { return depth_bits == 0 ? v0 : depth_bits == 4 ? v4 : v8; };
    switch (probe) {
      case 8: r += by_depth(0x100000, 0x800000, 0x400000); break;
      case 0:
      case 4: r += by_depth(0x100000, 0x800000, 0x700000); break;
      case 12: r += by_depth(0x100000, 0xC00000, 0x800000); break;
      case 2: case 6: case 7: case 10: r += (pipe & 0xF) * 0x100000; break;
      case 1: case 9: r += (pipe & 0xF) * 0x100000 + 0x80000000u; break;
      default: break;
    }
    // The memory code goes in bits 7 to 9 and the clock divider from bit 25.
    r += uint32_t(e->engineMemoryCode & 7) * 0x80 + uint32_t(t->clockDivider & 0x3F) * 0x2000000;
    bus_write(w, 0, r);
    uint32_t r0a = bus_read(w, 0x0A);
    // The low byte of word 0x0A is rebuilt from interlace, the clock range and the RAMDAC code,
    // and its upper bits are kept.
    uint32_t low = r0a & ((t->status & 0x80) ? 0x25 : 0x05);
    low = (low & ~0x20u) | IL << 5;
    low += uint32_t(t->clockRange & 3) * 8 + 2;
    if (probe == 1 || probe == 9) low += 0x40;
    if (!(probe == 6 || probe == 7 || probe == 10) || D == 2) low += 0x80;
    r0a = (r0a & ~0xFFu) | (low & 0xFF);
    bus_write(w, 0x0A, r0a);
    bus_write(w, 7, t->busWord7);
  }

  const bool rgb565 = e->rgb565 != 0;
  switch (probe) {
    case 4:
      wr8(w, kDac + 0x18, D == 0 ? 1 : D == 1 ? (rgb565 ? 0xE1 : 0xA1) : 0);
      dac_ix(w, 0x00, 0x08, 0, 0xFF);
      dac_ix(w, 0x00, 0x08, 2, uint8_t(p * 32 + 2));
      dac_ix(w, 0x00, 0x08, 3, uint8_t(IL * 16 + 4));
      break;
    case 2:
    case 6:
    case 7:
    case 10: {
      wr8(w, kDac + 0x08, 0xFF);
      wr8(w, kDac + 0x10, 0);
      for (int i = 0; i < 3; ++i) wr8(w, kDac + 0x14, 0);
      wr8(w, kDac + 0x18, uint8_t(p * 32 + (probe == 2 ? 2 : 0x82)));
      wr8(w, kDac + 0x20, D == 0 ? 0x40 : D == 1 ? (rgb565 ? 0x28 : 0x20) : 0);
      wr8(w, kDac + 0x24, uint8_t(IL * 8 + (probe == 7 ? 0x44 : 0x24)));
      if (probe != 2) {
        // Doubling applies for depth codes 0 and 1 on RAMDACs 6 and 7, and on 10 only from a 90000
        // clock. These are the cases whose pixel clock is halved below.
        const bool doubled = D <= 1 && (probe == 6 || probe == 7 || (probe == 10 && t->pixelClock >= 90000));
        wr8(w, kDac + 0x00, 1);
        wr8(w, kDac + 0x28, doubled ? 8 : 0);
      }
      break;
    }
    case 1: {
      auto ix = [&](uint8_t index, uint8_t v) { dac_ix(w, 0x18, 0x1C, index, v); };
      const int k = D == 0 ? 0 : D == 1 ? 1 : 2;
      ix(0xFF, 0);
      wr8(w, kDac + 0x08, 0xFF);
      for (uint8_t index : {0x20, 0x21, 0x22}) ix(index, 0);
      ix(0x1D, uint8_t(p * 16 | (e->revisionCode == 1 ? (hpol | vpol << 1) : 0)));
      ix(0x18, k == 0 ? 0x80 : k == 1 ? (rgb565 ? 0x45 : 0x44) : 0x46);
      ix(0x19, k == 0 ? 0x1C : 4);
      ix(0x1A, 0x11);
      ix(0x1B, k == 0 ? 0x5B : k == 1 ? 0x52 : 0x49);
      if (e->revisionCode != 0) {
        ix(0x2A, 3);
        ix(0x2B, 1);
        ix(0x29, k == 0 ? 9 : 8);
      }
      ix(0x38, 0x10);
      break;
    }
    case 9: {
      auto ix = [&](uint8_t index, uint8_t v) { dac_ix(w, 0x00, 0x28, index, v); };
      wr8(w, kDac + 0x08, 0xFF);
      const bool narrow = e->pitch < 1280;
      ix(0x2A, narrow ? 0 : 1);
      ix(0x2B, narrow ? 1 : 0);
      ix(0x1E, 0x0C);
      wr8(w, kDac + 0x00, 6);
      ix(6, uint8_t((rd8(w, kDac + 0x28) & ~0x20) | IL << 5));
      wr8(w, kDac + 0x10, 0);
      for (int i = 0; i < 3; ++i) wr8(w, kDac + 0x14, 0);
      ix(0x1D, uint8_t(p * 16 | (e->revisionCode != 0 ? (hpol | vpol << 1) : 0)));
      if (D == 0) {
        ix(0x1A, 0xB5), ix(0x18, 0xA0), ix(0x19, 0x4C);
      } else if (D == 1) {
        ix(0x1A, 0xA5), ix(0x18, rgb565 ? 0x65 : 0x64), ix(0x19, 0x54);
      } else if (D == 2) {
        ix(0x1A, 0x95), ix(0x18, 0x66), ix(0x19, 0x5C);
      } else if (D == 0x12) {
        ix(0x1A, 0x95), ix(0x18, 0x76), ix(0x19, 0x5C), ix(0x0F, 4);
      }
      if (e->packed8) ix(0x18, 0xA0), ix(0x19, 0x54), ix(0x0F, 0x86);
      break;
    }
    default:
      break;
  }

  // The default palette is skipped when the palette is double buffered. The last argument is 8 for
  // 565, 0x10 for packed 8-bit, else 0.
  if (!e->paletteDoubleBuffer && displayHooks().loadDefaultPalette)
    displayHooks().loadDefaultPalette(w, nullptr, D, rgb565 ? 8 : e->packed8 ? 0x10 : 0);

  const uint32_t clock = t->pixelClock;
  // RAMDAC 1 always halves the clock. RAMDAC 4 doubles it at depth codes 1 and 2. RAMDACs 6 and 7
  // halve it at codes 0 and 1. RAMDAC 10 halves it only from 90000. On 4, 6, 7 and 10, depth codes
  // outside those listed leave the clock unchanged.
  switch (probe) {
    case 1: SetPixelClock(w, clock / 2, kPixelClockRegister); break;
    case 4:
      if (D == 0) SetPixelClock(w, clock, kPixelClockRegister);
      else if (D == 1 || D == 2) SetPixelClock(w, 2 * clock, kPixelClockRegister);
      break;
    case 6:
    case 7:
      if (D <= 1) SetPixelClock(w, clock / 2, kPixelClockRegister);
      else if (D == 2) SetPixelClock(w, clock, kPixelClockRegister);
      break;
    case 10:
      if (D <= 1) SetPixelClock(w, clock >= 90000 ? clock / 2 : clock, kPixelClockRegister);
      else if (D == 2) SetPixelClock(w, clock, kPixelClockRegister);
      break;
    case 9: SetDacClock(w, clock, kPixelClockRegister, D); break;
    default: SetPixelClock(w, clock, kPixelClockRegister); break;
  }

  wr8(w, kMiscWrite, uint8_t(rd8(w, kMiscRead) | 1));
  wr8(w, kCrtcIndex, 0x11);
  // Index 0x11 gets 0x40 before the loop; the loop then writes indices 0 to 0x18 in order, index
  // 0x11 included, from t->crtc.
  wr8(w, kCrtcData, 0x40);
  for (uint8_t i = 0; i <= 0x18; ++i) {
    wr8(w, kCrtcIndex, i);
    wr8(w, kCrtcData, t->crtc[i]);
  }
  // Extended registers 0x0A and 0x0D take CRTC slots 26 and 28 (slot 28 is the interlace bit).
  wr8(w, kExtIndex, 0x0A);
  wr8(w, kExtData, t->crtc[26]);
  wr8(w, kExtIndex, 0x0D);
  wr8(w, kExtData, t->crtc[28]);
  if (rev0) {
    wr8(w, kBusIndex, 8);
    wr8(w, kBusByte, saved_bus);
  }
  (void)b;
}

}  // namespace vrek

using namespace vrek;

int cvnFillVideoParameters(uint32_t zoom, const HwMode* hw, const HwMode* mode) {
  // Returns 0, with no parameter changed, for a null mode or a mode with no timing.
  if (!hw || !mode) return 0;
  const HwBoard& b = currentBoard();
  const auto timing = FindTiming(FindSetupSection(), zoom, *mode);
  if (!timing) return 0;
  VideoParameterTable& p = displayState().params;
  auto set = [&](VideoParam k, int32_t v) { p[size_t(k)].value = v; };
  // Word 0 is the horizontal visible width, words 1 to 4 the horizontal porches, sync and
  // overscan, word 5 the vertical visible height, and words 6 to 9 the vertical values. Words 10
  // and 11 are overscan and interlace, and words 12 and 13 the polarities.
  const auto& W = timing->words;
  set(kPixelClk, timing->clock);
  set(kHFrontPorch, W[1]);
  set(kHSync, W[2]);
  set(kHBackPorch, W[3]);
  set(kHOverscan, W[4]);
  set(kHVisible, W[0]);
  set(kVFrontPorch, W[6]);
  set(kVSync, W[7]);
  set(kVBackPorch, W[8]);
  set(kVOverscan, W[9]);
  set(kVVisible, W[5]);
  set(kPWidth, mode->depth);
  set(kOverscanEnable, W[10]);
  set(kInterlaceEnable, W[11]);
  set(kStartAddress, int32_t(mode->depth == 24 ? b.frameStart / 4 : b.frameStart));
  // The zoom word carries the horizontal factor in its low half and the vertical one in its high half.
  const int32_t zx = int32_t(zoom & 0xFFFF) ? int32_t(zoom & 0xFFFF) : 1;
  const int32_t zy = int32_t(zoom >> 16) ? int32_t(zoom >> 16) : 1;
  set(kZoomX, zx);
  set(kZoomY, zy);
  set(kVirtualPitch, hw->pitch);
  set(kHSyncPol, W[12]);
  set(kVSyncPol, W[13]);
  // ALW is allowed only when the shown pitch equals the hardware pitch, with no horizontal zoom,
  // no alternate pitch, a board layout other than 8 and not the alternate horizontal layout.
  const int layout = boards().layout[size_t(currentIndex())];
  const bool alw = mode->pitch == hw->pitch && zx <= 1 && !(mode->flags & kModeAltPitch) && layout != 8;
  set(kAlw, alw && !UsesAltHorizontal() ? 1 : 0);
  return 1;
}

int cvnSetDisplayMode(HwMode* mode, uint32_t zoom) {
  BoardState& s = boards();
  // Refused with no boards, a current index out of range, a null mode, a mode wider than the
  // selected one, a mode flagged as not shown, or no timing.
  if (s.count == 0 || s.current >= s.count || !mode) return 0;
  const int i = currentIndex();
  HwBoard& b = currentBoard();
  const HwMode* hw = b.selectedMode;
  if (!hw || mode->width > hw->width || (mode->flags & kModeNotShown)) return 0;
  // A mode without a timing is refused before anything changes.
  if (!FindTiming(FindSetupSection(), zoom, *mode)) return 0;

  EngineMode& e = s.engineMode[size_t(i)];
  ModeTiming& t = s.timing[size_t(i)];
  e.rgb565 = (mode->flags & kMode565) ? 1 : 0;
  // The screen stays blanked from here until the engine is initialised.
  screen(s.window, true);
  // cvnSetNativeMode runs with no display mode recorded. The new mode is then recorded so that
  // ComputeModeTiming reads its pitch and depth.
  b.displayMode = nullptr;
  cvnSetNativeMode(1);
  b.displayMode = mode;
  b.zoom = zoom;

  DisplayProgramState& d = displayState();
  // The fill, the CRTC values and the mode timing must run in this order, because each step reads
  // the one before it.
  cvnFillVideoParameters(zoom, hw, mode);
  ComputeCrtc(d.params, d.crtc);
  ComputeModeTiming(d.params, d.crtc, t);
  const bool tv = mode->flags & kModeTv;
  // A TV mode 768 wide takes 1 and any other takes 2; the TV RAMDAC flag adds 0x10.
  if (tv) SetupTvOutput((mode->width == 768 ? 1 : 2) | (s.tvRamdacFlag ? 0x10 : 0), mode->depth & 0xFF);
  ProgramDisplay(&e, &t);
  if (tv)
    SetTvOutput(1, s.tvRamdacFlag ? 7 : b.ramdacType);
  else
    SetTvOutput(0, b.ramdacType);
  // Marks the timing as programmed. The next ProgramDisplay and ComputeModeTiming keep this bit.
  t.status |= 0x80;
  modeState().info = cvnInitEngine(&e, &t);
  screen(s.window, false);
  // Waits 16000 microseconds after unblanking before the cursor and clip are set.
  DelayMicroseconds(16000);

  // Chips with a non-zero high nibble take no cursor display offset; the others derive it from the
  // CRTC values.
  if (b.chipCode / 16 != 0) {
    b.cursorDisplayOffsetX = 0;
    b.cursorDisplayOffsetY = 0;
  } else {
    cursor_offsets(d.crtc, b);
  }
  // A cursor that is already defined gets its hotspot set again for the new mode.
  if (b.cursor.width > 0 && displayHooks().setCursorHotspot)
    displayHooks().setCursorHotspot(b.cursor.hotX, b.cursor.hotY);
  // Clip rectangles are inclusive: the whole screen ends at its last column and row.
  if (displayHooks().setClipRect) displayHooks().setClipRect(0, 0, mode->width - 1, mode->height - 1);
  return 1;
}
