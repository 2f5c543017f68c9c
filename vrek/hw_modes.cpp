// Hardware modes: the eight layouts' mode tables with their derived regions and alternate pitches,
// filtering against the setup section, and mode selection.
#include "vrek/hw_modes.h"

#include <algorithm>

#include "vrek/clocks.h"
#include "vrek/display_mode.h"
#include "vrek/kvx_inf.h"
#include "vrek/register_window.h"
#include "vrek/setup_file.h"
#include "vrek/tv_output.h"

namespace vrek {

namespace {

// One mode of a built-in table: width, height, bits per pixel, flags, depth buffer.
struct ModeSpec {
  // flags holds kMode* bits; a nonzero z asks for a depth buffer.
  uint16_t w, h, depth;
  uint8_t flags, z;
};

#include "vrek/hw_mode_tables.inc"

// Indexed by layout - 1, in LayoutInfo order. Layouts 4 and 6 put the depth buffer at or past the
// end of their first bank, so derive_regions does not split their free memory; layouts 3, 7 and 8
// put it inside.
constexpr LayoutInfo kLayouts[8] = {
    {20, 0x100000, 0, 0, 0, 0, 0},
    {32, 0x200000, 0, 2, 2, 0, 0},
    {47, 0x300000, 0, 2, 2, 0x200000, 0},
    {53, 0x300000, 0x200000, 3, 3, 0x400000, 1},
    {7, 0x480000, 0, 5, 5, 0, 0},
    {14, 0x480000, 0x400000, 7, 7, 0x600000, 1},
    {65, 0x200000, 0, 2, 10, 0x100000, 0},
    {98, 0x400000, 0, 2, 2, 0x200000, 0},
};

// Any value other than 1 to 7, including 8, gets layout 8's table.
std::span<const ModeSpec> specs_of(int layout) {
  switch (layout) {
    case 1: return kLayout1;
    case 2: return kLayout2;
    case 3: return kLayout3;
    case 4: return kLayout4;
    case 5: return kLayout5;
    case 6: return kLayout6;
    case 7: return kLayout7;
    default: return kLayout8;
  }
}

// 24- and 32-bit modes both get a full 32-bit mask.
uint32_t plane_mask(uint16_t depth) { return depth == 8 ? 0xFFu : depth == 16 ? 0xFFFFu : 0xFFFFFFFFu; }
// 24-bit pixels are packed three bytes each; other depths use depth / 8.
uint32_t bytes_per_pixel(uint16_t depth) { return depth == 24 ? 3 : depth / 8u; }
// Only 16-bit modes depend on a flag (kMode565); 24- and 32-bit modes share one format.
uint32_t pixel_format(const ModeSpec& m) {
  if (m.depth == 8) return 0x100;
  if (m.depth == 16) return (m.flags & kMode565) ? 0x10000 : 0x8000;
  return 0x1000000;
}

// 0 means the width has no alternate pitch (1024 and 1280 among them). A 1600-wide mode keeps its
// own pitch.
uint16_t alternate_pitch(uint16_t width) {
  switch (width) {
    case 640: return 768;
    case 800: return 1024;
    case 1152: return 1280;
    case 1600: return 1600;
    default: return 0;
  }
}

// The second field is always 0. y and h are cut to 16 bits.
HwRegion region(uint16_t kind, uint32_t y, uint16_t pitch, uint32_t h, uint32_t mask, uint16_t depth_word = 0) {
  return HwRegion{kind, 0, uint16_t(y), pitch, uint16_t(h), mask, depth_word};
}

// The regions of a mode laid out with `pitch`; nullopt when the visible area, the second buffer or a
// depth buffer inside the first memory bank does not fit.
std::optional<std::vector<HwRegion>> derive_regions(const ModeSpec& m, uint16_t pitch, int layout) {
  // No clamping here: layout must be 1 to 8.
  const LayoutInfo& L = kLayouts[layout - 1];
  // Example: 640 pixels at 16 bits is 1280 bytes a line, so layout 1's 0x100000 bytes hold 819
  // lines, and 640x480 leaves 819 - 480 = 339 free.
  const uint32_t line = uint32_t(pitch) * bytes_per_pixel(m.depth);
  const uint32_t lines = L.memorySize / line;
  const uint32_t mask = plane_mask(m.depth);
  // A second buffer is laid out only on layouts 7 and 8, and only for a two-buffer mode without
  // palette flipping.
  const bool second = (layout == 7 || layout == 8) && (m.flags & kModeTwoBuffers) && !(m.flags & kModePaletteFlip);
  const uint32_t top = second ? 2u * m.h : m.h;
  if (top > lines) return std::nullopt;
  std::vector<HwRegion> out;
  std::optional<HwRegion> depth;
  bool split = false;
  if (m.z && L.depthAddress) {
    // The depth buffer takes two bytes per pixel whatever the colour depth.
    const uint32_t zbytes = uint32_t(pitch) * m.h * 2;
    // Rounded down. Example, layout 8 at 640x480x8: 0x200000 / 640 = 3276 (from 3276.8), and the
    // buffer covers (614400 + 639) / 640 = 960 lines.
    const uint32_t zline = L.depthAddress / line;
    const uint16_t depth_word = m.depth == 8 ? 0x200 : m.depth == 16 ? 0x100 : 0x80;
    depth = region(kRegionDepth, zline, pitch, (zbytes + line - 1) / line, mask, depth_word);
    if (L.depthAddress < L.memorySize) {
      // The depth buffer lies in the first bank: the free memory is split around it. A depth buffer
      // that starts inside a line spoils that line and the one it ends in; one more line is kept
      // clear below it.
      const uint32_t zend = L.depthAddress + zbytes;
      // Fails when the visible lines reach past the depth buffer's first line, or the depth buffer
      // runs past the bank.
      if (top > zline || zend > L.memorySize) return std::nullopt;
      split = true;
      // Continuing the example: 3276 - 480 = 2796 free lines above the depth buffer.
      if (zline > top) out.push_back(region(kRegionFree, top, pitch, zline - top, mask));
      const uint32_t below = (L.memorySize - zend) / line;
      // Continuing: the depth buffer ends at byte 2711552, its next whole line is 4237, and 2316
      // lines fit below it, less the kept line, which gives 2315.
      if (below > 1) out.push_back(region(kRegionFree, (zend + line - 1) / line, pitch, below - 1, mask));
    }
  }
  // Also taken when the depth buffer lies in a second bank, which leaves the first bank's free
  // area whole.
  if (!split && lines > top) out.push_back(region(kRegionFree, top, pitch, lines - top, mask));
  // The second buffer starts right after the visible lines.
  if (second) out.push_back(region(kRegionSecondBuffer, m.h, pitch, m.h, mask));
  // Order: free regions, second buffer, depth buffer, then the layout-8 top-byte region, so that
  // region is always last.
  if (depth) out.push_back(*depth);
  // This region covers the visible lines with a mask of only the top byte of each 32-bit pixel.
  if (layout == 8 && m.depth == 32 && !m.z) out.push_back(region(kRegionFree, 0, pitch, m.h, 0xFF000000u));
  return out;
}

// Each list gets its own heap vector, so the returned pointer stays valid while regionStore grows.
const HwRegion* keep(ModeTable& t, std::vector<HwRegion> r) {
  t.regionStore.push_back(std::make_unique<std::vector<HwRegion>>(std::move(r)));
  return t.regionStore.back()->data();
}

// Matches by the address of the first record, so only a list that is a table's own storage is
// found; any other pointer gives nullptr.
ModeTable* table_of(const HwMode* list) {
  for (auto& t : modeState().tables)
    if (t && !t->modes.empty() && t->modes.data() == list) return t.get();
  return nullptr;
}

// Compares addresses, so a record copied elsewhere with equal contents is refused, and so is the
// end record.
bool in_list(const HwMode* list, const HwMode* mode) {
  if (!list || !mode) return false;
  for (const HwMode* m = list;; ++m) {
    if (m == mode) return m->width != kHwModeListEnd;
    if (m->width == kHwModeListEnd) return false;
  }
}

// Writes 1 to 0x1FC4, then sets or clears bit 0x20 of 0x1FC5 and keeps its other bits.
void screen_off(bool off) {
  WriteWindow8(0x1FC4, 1);
  const uint8_t v = ReadWindow8(0x1FC5);
  WriteWindow8(0x1FC5, off ? uint8_t(v | 0x20) : uint8_t(v & ~0x20));
}

}  // namespace

// Out-of-range layouts are clamped to 1 or 8.
const LayoutInfo& Layout(int layout) { return kLayouts[std::clamp(layout, 1, 8) - 1]; }

ModeState& modeState() { return MachineLocal<ModeState>(); }

// The code indexes the monitor words that FilterModeList reads; a 640-wide TV mode gets 6, apart
// from the 768-wide code 7.
int ResolutionCode(uint16_t width, uint8_t flags) {
  switch (width) {
    case 640: return (flags & kModeTv) ? 6 : 0;
    case 768: return 7;
    case 800: return 1;
    case 1024: return 2;
    case 1152: return 3;
    case 1280: return 4;
    case 1600: return 5;
    default: return -1;
  }
}

// modes and alts are built index for index. A mode whose own pitch does not fit is still listed,
// with no regions, and an alternate that does not fit is marked kModeNotOnBoard and kModeNotShown.
std::unique_ptr<ModeTable> BuildModeTable(int layout) {
  auto t = std::make_unique<ModeTable>();
  t->layout = layout;
  const auto specs = specs_of(layout);
  // Each spec stores at most two region lists: its own and its alternate.
  t->regionStore.reserve(specs.size() * 2);
  for (const ModeSpec& m : specs) {
    const auto base = derive_regions(m, m.w, layout);
    const std::vector<HwRegion> regions = base ? *base : std::vector<HwRegion>{};
    const uint8_t count = uint8_t(regions.size());
    // Every mode starts with its pitch equal to its width.
    t->modes.push_back(HwMode{m.w, m.h, m.flags, m.z, m.depth, pixel_format(m), m.w, count, keep(*t, regions)});
    AltEntry alt{alternate_pitch(m.w), m.flags, 0, nullptr};
    if (alt.pitch != 0) {
      if (const auto wide = derive_regions(m, alt.pitch, layout)) {
        alt.regionCount = uint8_t(wide->size());
        alt.regions = keep(*t, *wide);
      } else {
        alt.flags = uint8_t(alt.flags | kModeNotOnBoard | kModeNotShown);
      }
    }
    t->alts.push_back(alt);
  }
  t->modes.push_back(HwMode{kHwModeListEnd, 0, 0, 0, 0, 0, 0, 0, nullptr});
  // The matching empty alt keeps alts the same length as modes.
  t->alts.push_back(AltEntry{0, 0, 0, nullptr});
  // Copied after the end record, so the pristine list includes it.
  t->pristine = t->modes;
  return t;
}

// Returns 0 for a bad index or layout, otherwise 1.
int InstallModeList(int index, int layout) {
  if (index < 0 || index >= kMaxBoards || layout < 1 || layout > 8) return 0;
  BoardState& s = boards();
  // Only board 0 of a board state not yet initialised resets this state.
  if (!s.initialised && index == 0) {
    // A program's first initialisation starts the mode, clock and TV state afresh.
    ResetMachineLocal<ModeState>();
    ResetMachineLocal<ClockState>();
    ResetMachineLocal<TvState>();
  }
  ModeState& ms = modeState();
  auto& t = ms.tables[size_t(index)];
  // When the layout changes, a freshly built table replaces the old one with new storage.
  if (t && t->layout == layout)
    std::copy(t->pristine.begin(), t->pristine.end(), t->modes.begin());  // the same storage: pointers stay
  else
    t = BuildModeTable(layout);
  // The board's selection goes back to the first record of the list.
  HwBoard& b = s.table[size_t(index)];
  b.selectedMode = t->modes.data();
  s.modeList[size_t(index)] = t->modes.data();
  b.memorySize = kLayouts[layout - 1].memorySize;
  b.memorySize2 = kLayouts[layout - 1].secondMemorySize;
  return 1;
}

void FilterModeList(const uint8_t* section, HwMode* list, int wideAllowed) {
  if (!list) return;
  BoardState& s = boards();
  const HwBoard& b = currentBoard();
  const int rev = chipRevision(b);
  const int layout = s.layout[size_t(currentIndex())];
  // t is nullptr for a list that is not a table's storage. Alternate entries are then skipped, but
  // kModeAltPitch is still set.
  const ModeTable* t = table_of(list);
  if (s.initialised) {
    for (HwMode* m = list; m->width != kHwModeListEnd; ++m) {
      // 0x5E keeps the TV, palette-flip, 565, two-buffer and not-on-board bits and clears the
      // alt-pitch, monitor-refusal and not-shown bits. A repeat filtering therefore lifts monitor
      // refusals, while the next line restores hiding for board refusals.
      m->flags &= 0x5E;
      if (m->flags & kModeNotOnBoard) m->flags |= kModeNotShown;
    }
  }
  size_t i = 0;
  // i counts records in step with m so that alts[i] belongs to m.
  for (HwMode* m = list; m->width != kHwModeListEnd; ++m, ++i) {
    const int code = ResolutionCode(m->width, m->flags);
    if (code >= 0 && section) {
      const int16_t word = setup::get_s16(std::span<const uint8_t>(section, setup::kSectionHeaderSize),
                                          setup::kSecMonitorWords + 2 * size_t(code));
      // -1 refuses the mode for the monitor, 1 asks for the alternate pitch, and any other word
      // leaves the mode as it is.
      if (word == -1) {
        m->flags |= kModeNotShown | kModeMonitorRefused;
      } else if (word == 1) {
        if (t && i < t->alts.size() && t->alts[i].pitch != 0) {
          const AltEntry& a = t->alts[i];
          m->pitch = a.pitch;
          // The flags are replaced whole, so an alternate marked as not fitting hides the mode.
          m->flags = a.flags;
          m->regionCount = a.regionCount;
          m->regions = a.regions;
        }
        // Set even for widths with no alternate entry, such as 1024, whose pitch then stays the
        // same.
        m->flags |= kModeAltPitch;
      }
    }
    // The checks below refuse a mode on the board whatever the monitor allows; 24-bit modes are
    // always refused.
    if (m->width > 1280 && wideAllowed == 0) m->flags |= kModeNotOnBoard | kModeNotShown;
    if (rev == 1 && m->depthBuffer) m->flags |= kModeNotOnBoard | kModeNotShown;
    if (layout == 7 && rev == 2 && m->depthBuffer && m->height != 400 && b.ramdacType != 9)
      m->flags |= kModeNotOnBoard | kModeNotShown;
    if (m->depth == 24) m->flags |= kModeNotOnBoard | kModeNotShown;
  }
}

}  // namespace vrek

using namespace vrek;

HwMode* cvnGetHwModeList() {
  BoardState& s = boards();
  // Returns nullptr when there is no board or the current index is out of range.
  if (s.count == 0 || s.current >= s.count) return nullptr;
  return s.modeList[s.current];
}

int cvnSelectHwMode(HwMode* mode) {
  BoardState& s = boards();
  if (s.count == 0 || s.current >= s.count) return 0;
  const int i = currentIndex();
  HwBoard& b = currentBoard();
  // Only a record from the current board's own list is accepted.
  if (!in_list(s.modeList[size_t(i)], mode)) return 0;
  const uint8_t* section = FindSetupSection();
  const std::span<const uint8_t> sec(section, setup::kSectionHeaderSize);

  // cvnSetNativeMode runs with no mode or display mode selected; the new mode is recorded only
  // afterwards.
  b.selectedMode = nullptr;
  b.displayMode = nullptr;
  cvnSetNativeMode(1);
  b.selectedMode = mode;

  EngineMode& e = s.engineMode[size_t(i)];
  e.paletteDoubleBuffer = (mode->flags & kModePaletteFlip) ? 1 : 0;
  // 8 bits give 0, 16 give 1, 32 give 2, and 24 gives 0x12.
  e.depthCode = mode->depth == 24 ? 0x12 : uint8_t(mode->depth / 16);
  e.pitch = mode->pitch;
  e.height = mode->height;
  e.window = s.window;
  e.depthBufferPresent = 0;
  e.depthBufferBank = 0;
  e.depthBufferAddress = 0;

  switch (setup::get_u16(sec, setup::kSecBusTransfer)) {
    case 0: e.busTransferCode = 2; break;
    case 1: e.busTransferCode = 1; break;
    case 2: e.busTransferCode = 3; break;
    default: e.busTransferCode = 0; break;
  }
  // These board conditions override the setup word.
  if ((b.optionBits & 0xF) == 10 || (b.optionBits & 0xF) == 11)
    e.busTransferCode = 2;
  else if (b.windowBase == kIsaWindow)
    e.busTransferCode = 1;
  for (size_t k = 0; k < 4; ++k) e.dmaSettings[k] = section[setup::kSecEngineBytes + k];

  ModeState& ms = modeState();
  uint8_t& layout = s.layout[size_t(i)];
  const bool wide32 = mode->width == 1024 && mode->depth == 32;
  // Layout 4 switches to layout 3 for 1024x768x32, and any other mode switches it back.
  if (layout == 4 && wide32) {
    layout = 3;
    ms.layoutSwitched = true;
  } else if (ms.layoutSwitched && !wide32) {
    layout = 4;
    ms.layoutSwitched = false;
  }
  if (layout < 1 || layout > 8) return 0;
  const LayoutInfo& L = kLayouts[layout - 1];
  // The layout's with-depth code applies only to depth-buffered modes.
  e.engineMemoryCode = mode->depthBuffer ? L.engineMemoryCodeWithDepth : L.engineMemoryCode;
  if (mode->depthBuffer && L.depthAddress) {
    e.depthBufferPresent = 1;
    e.depthBufferBank = L.depthBank;
    e.depthBufferAddress = L.depthAddress;
  }

  screen_off(true);
  ProbeMemoryAndDac(s.window, e.optionA, e.optionB, e.ramdacCode);
  e.doubleBuffer = 0;
  e.packed8 = 0;

  uint32_t frame = 0;
  // On layout 8, an image over 2 MB starts where the 2 MB boundary falls within a line. Example,
  // 1280x1024x16: 0x200000 / 2 = 1048576 pixels, and 1048576 mod 1280 = 256, so frame = 256.
  if (layout == 8) {
    const bool b24 = mode->depth == 24;
    // 24-bit modes are reckoned as 4-byte pixels at three quarters of the width and pitch.
    const uint32_t w = b24 ? mode->width * 3u / 4 : mode->width;
    const uint32_t p = b24 ? mode->pitch * 3u / 4 : mode->pitch;
    const uint32_t bpp = b24 ? 4 : mode->depth / 8u;
    // p != 0 prevents a division by zero.
    if (uint64_t(w) * mode->height * bpp > 0x200000 && p != 0) {
      const uint32_t n = 0x200000 / bpp;
      const uint32_t r = n - p * (n / p);
      frame = b24 ? bpp * r : r;
    }
  }
  e.frameStart = frame;
  if ((mode->flags & kModeTwoBuffers) && !(mode->flags & kModePaletteFlip)) {
    if (layout == 7 && mode->depth == 8 && mode->depthBuffer && b.ramdacType == 9) {
      e.secondBuffer = frame;
      e.packed8 = 1;
      e.depthCode = 1;
    } else if (layout != 7 && mode->depth == 8 && mode->depthBuffer) {
      e.secondBuffer = 0x100000;
      e.doubleBuffer = 1;
    } else {
      // Width times height, e.g. 640 * 400 = 256000 for 640x400.
      e.secondBuffer = uint32_t(mode->height) * mode->width;
      e.doubleBuffer = 1;
    }
  } else {
    e.secondBuffer = frame;
  }
  b.frameStart = frame;
  WriteWindow32(0x1C94, frame);

  const int rev = chipRevision(b);
  // Any revision above 1 maps to code 2.
  e.revisionCode = uint8_t(rev == 0 ? 0 : rev == 1 ? 1 : 2);
  e.revision0 = rev == 0 ? 1 : 0;
  // Sets bit 0x10 of 0x1E50 and keeps its other bits.
  if (rev != 0) WriteWindow8(0x1E50, uint8_t(ReadWindow8(0x1E50) | 0x10));

  // The screen stays off from the probe through BoardSetup.
  BoardSetup(&e);
  screen_off(false);
  ms.info = cvnInitEngine(&e, &s.timing[size_t(i)]);

  // A reset-state packet with an end marker is built at the packet buffer's offset and posted. A
  // failed post returns 0 after the mode is already in place.
  if (const uint32_t rc = s.rc[size_t(i)]; rc != 0 && s.packetBuffer.off != 0) {
    const uint32_t p = s.packetBuffer.off;
    cvnMakeEnd(p + cvnMakeResetState(p, rc));
    if (!cvnPostBuffer(p, s.packetBuffer.sel)) return 0;
  }
  return 1;
}

int cvnSetDacEntry(uint8_t index, uint32_t value) {
  BoardState& s = boards();
  if (s.count == 0 || s.current >= s.count) return 0;
  const HwBoard& b = currentBoard();
  // Palette entries are written only while a palette-flip mode is selected and the DAC type is one
  // of those listed.
  if (!b.selectedMode || !(b.selectedMode->flags & kModePaletteFlip)) return 0;
  switch (b.ramdacType) {
    case 0: case 1: case 2: case 7: case 9: break;
    default: return 0;
  }
  // The index goes to 0x3C00, then three bytes go to 0x3C04, low byte first.
  WriteWindow8(0x3C00, index);
  for (int k = 0; k < 3; ++k) WriteWindow8(0x3C04, uint8_t(value >> (8 * k)));
  return 1;
}
