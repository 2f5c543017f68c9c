// Library initialisation and the board table: cvnInitSystem, cvnSelectHw, cvnCloseSystem and the record
// queries.
#include "vrek/boards.h"

#include <memory>

#include "platform/pc.h"
#include "vrek/clocks.h"
#include "vrek/cursor.h"
#include "vrek/dac_statics.h"
#include "vrek/discovery.h"
#include "vrek/display_mode.h"
#include "vrek/engine_state.h"
#include "vrek/hw_modes.h"
#include "vrek/register_window.h"
#include "vrek/setup_file.h"
#include "vrek/tv_output.h"

namespace vrek {

namespace {

// The library's own mode, display, clock, TV and cursor routines; tests may put others in their place.
BoardRoutines library_routines() {
  // Every hook is set here. init_board fails without the probe, memory-clock and mode-list hooks
  // and skips a missing filter; cvnInitSystem fails without selectHwMode.
  BoardRoutines r;
  r.probeMemoryAndDac = ProbeCurrentBoard;
  r.setMemoryClock = SetMemoryClock;
  r.installModeList = InstallModeList;
  r.filterModeList = FilterModeList;
  r.selectHwMode = cvnSelectHwMode;
  r.boardSetup = BoardSetup;
  r.programDisplay = ProgramDisplay;
  r.setTvOutput = SetTvOutput;
  r.setCursorSize = SetCursorSize;
  r.showCursor = ShowCursorOnOff;
  return r;
}

// The board state of one machine, with the routines and the built-in setup image installed on it. A
// machine is known by its serial, never by its address: a machine made where a destroyed one stood
// starts afresh, with the library's routines and the standard image.
struct Binding {
  // The serial of the machine this state belongs to; 0 until binding() first runs.
  uint64_t machine = 0;
  std::unique_ptr<BoardState> state;
  BoardRoutines routines = library_routines();
  setup::BuiltinVariant variant = setup::BuiltinVariant::Standard;
};

// When the current machine's serial differs, the whole binding is reset, so routines and variant
// go back to the library's defaults.
Binding& binding() {
  static Binding b;
  const uint64_t serial = pc::Machine::current().serial();
  if (b.machine != serial) {
    b = Binding{};
    b.machine = serial;
  }
  return b;
}

// The state serial counts across all machines, so each new state gets a different serial. Marking
// table[0] as the end makes every table scan stop at once.
void fresh_state(Binding& b) {
  static uint64_t states = 0;
  b.state = std::make_unique<BoardState>();
  b.state->serial = ++states;
  b.state->routines = b.routines;
  b.state->builtinVariant = b.variant;
  b.state->table[0].windowBase = kTableEnd;  // an empty table until boards are found
}

constexpr uint32_t kPacketBufferDwords = 400;

struct DacPreset {
  uint8_t type;
  uint16_t maxSize;
  uint16_t count0, count1;
};

// RAMDAC probe code -> RAMDAC type and cursor preset; nullopt for the codes initialisation refuses.
std::optional<DacPreset> dac_preset(uint32_t code) {
  switch (code) {
    case 0:
    case 4: return DacPreset{0, 32, 2, 2};
    case 1: return DacPreset{1, 64, 2, 2};
    case 2: return DacPreset{90, 0, 0, 0};
    case 3: return DacPreset{93, 0, 0, 0};
    case 6:
    case 7:
    case 10: return DacPreset{2, 64, 2, 2};
    case 9: return DacPreset{9, 64, 2, 3};
    case 12: return DacPreset{92, 0, 0, 0};
    default: return std::nullopt;
  }
}

// Memory layout code from memory configuration code m and chip revision r; 0 when none exists.
int layout_of(uint32_t m, int r) {
  if (r == 0) {
    switch (m) {
      case 1: return 1;
      case 4: return 2;
      case 5: return 3;
      case 0x25: return 4;
      case 0x9C: return 5;
      case 0x13C: return 6;
      default: return 0;
    }
  }
  if (r == 1 || r == 2) {
    if (m == 4) return 7;
    if (m == 5) return 8;
  }
  return 0;
}

// b is the probe's option word; the result is stored from bit 16 of optionBits upward.
uint32_t model_code(int r, int layout, uint32_t b, uint32_t probe) {
  if (r == 0) return (layout == 1 || layout == 2) ? 1 : (layout == 5 || layout == 6) ? 8 : 7;
  if (r == 1) return (b & (1u << 16)) ? 4 : probe == 7 ? 2 : probe == 1 ? 3 : 1;
  return (b & (1u << 16)) ? 6 : 5;
}

// Step 3 of initialisation for board i; false makes cvnInitSystem fail.
bool init_board(int i) {
  // Any failure returns at once, so later steps for this board do not run, and cvnInitSystem then
  // returns null.
  BoardState& s = boards();
  const BoardRoutines& rt = s.routines;
  HwBoard& b = s.table[size_t(i)];
  if (!cvnSelectHw(&b)) return false;
  DisableVgaDecode();
  const uint8_t* section = FindSetupSection();
  if (!section) return false;
  const uint32_t config = ReadWindow32(0x1E50);
  b.vgaPresent = config >> 10 & 1;
  b.configBit0 = config & 1;
  b.selectedMode = nullptr;
  b.displayMode = nullptr;
  b.zoom = 0;
  b.reserved2 = b.reserved3 = 0;
  cvnSetNativeMode(1);

  uint32_t a = 0, optB = 0, probe = 0;
  if (!rt.probeMemoryAndDac || !rt.probeMemoryAndDac(a, optB, probe)) return false;
  const int wide_allowed = (optB & 0x10) ? 0 : 1;
  b.optionBits = a >> 20 & 0xF;
  // For example, a byte of 3 at 0x1E48 with 2 in a's bits 16..18 gives 48 + 7 - 2 = 53.
  b.chipCode = uint32_t(ReadWindow32(0x1E48) & 0xFF) * 16 + 7 - (a >> 16 & 7);
  b.reserved0 = 0;
  b.reserved1 = 1;

  // Bus-interface register 0x0A, read with the byte register at index 8 cleared for the read.
  WriteWindow8(0x3C84, 8);
  const uint8_t saved = ReadWindow8(0x3C80);
  WriteWindow8(0x3C80, 0);
  WriteWindow8(0x3C84, 0x0A);
  const uint8_t reg0a = ReadWindow8(0x3C88);
  WriteWindow8(0x3C84, 8);
  WriteWindow8(0x3C80, saved);
  b.busBit = reg0a & 1;
  const uint32_t opmode = ReadWindow32(0x1E54);
  // Opmode bit 8 wins (1); otherwise reg0a bit 2 gives 2; otherwise the code is 0.
  b.busCode = (opmode & (1u << 8)) ? 1 : (reg0a & 4) ? 2 : 0;
  static constexpr uint8_t kField[] = {0xFF, 3, 4, 5};
  static constexpr uint8_t kField2[] = {0, 25, 50, 100};
  // For example, with a byte of 0x48, bits 3..4 are 1, giving code 3, and bits 5..6 are 2, giving
  // 50. A field of 0 gives 0xFF.
  b.busFieldCode = kField[ReadWindow8(0x3C80) >> 3 & 3];
  b.intervalWord = (opmode & (1u << 9)) ? 568 : 572;
  b.busFieldCode2 = kField2[ReadWindow8(0x3C80) >> 5 & 3];

  s.tvRamdacFlag = 0;
  const std::optional<DacPreset> dac = dac_preset(probe);
  if (!dac) return false;
  b.ramdacType = dac->type;
  if (probe == 7) s.tvRamdacFlag = 1;
  b.cursor = CursorInfo{dac->maxSize, dac->maxSize, dac->count0, dac->count1, 0, 0, 0, 0, 0, 0};

  // optB bit 0 goes to bit 8, a's bits 25..31 to bits 1..7, and optB bit 3 to bit 0. Bit 6 is then
  // moved into memoryOptionFlag and cleared. For example, a field of 0x22 gives m = 0x44, so the
  // flag is 1 and m becomes 4, which is layout 2 on revision 0.
  uint32_t m = (optB & 1) << 8 | (a >> 25 & 0x7F) << 1 | (optB >> 3 & 1);
  s.engineMode[size_t(i)].memoryOptionFlag = (m & 0x40) ? 1 : 0;
  m &= 0x1BF;

  const int r = chipRevision(b);
  if (r == 1 || r == 2) {
    if (ReadWindow32(0x2000) == kFirstChipPciId)
      WriteWindow8(0x2040, 1);
    else if (r == 1)
      ClearChipsetBit();
  }
  const int layout = layout_of(m, r);
  if (layout == 0) return false;
  s.layout[size_t(i)] = uint8_t(layout);
  b.optionBits |= model_code(r, layout, optB, probe) << 16;

  if (!rt.setMemoryClock || !rt.setMemoryClock(r, optB, probe)) return false;
  if (!rt.installModeList || !rt.installModeList(i, layout)) return false;
  if (rt.filterModeList) rt.filterModeList(section, b.selectedMode, wide_allowed);
  // Native mode, turned on earlier, is turned off again only when a VGA is present.
  if (b.vgaPresent) cvnSetNativeMode(0);
  return true;
}

}  // namespace

// The state is created on first use for the current machine.
BoardState& boards() {
  Binding& b = binding();
  if (!b.state) fresh_state(b);
  return *b.state;
}

// A new state takes the binding's routines and variant, not the library defaults.
void ResetBoardState() { fresh_state(binding()); }

void UseLibraryBoardRoutines() { InstallBoardRoutines(library_routines()); }

// Kept on the binding so later fresh states use them too.
void InstallBoardRoutines(const BoardRoutines& r) {
  Binding& b = binding();
  b.routines = r;
  if (b.state) b.state->routines = r;
}

void UseBuiltinSetupVariant(setup::BuiltinVariant v) {
  Binding& b = binding();
  b.variant = v;
  // Once the built-in image is built, the running state keeps the variant it was built with.
  if (b.state && !b.state->builtinBuilt) b.state->builtinVariant = v;
}

}  // namespace vrek

using namespace vrek;

int cvnSelectHw(const HwBoard* board) {
  BoardState& s = boards();
  // The scan stops at the end mark, leaving current at its index, or at the matching entry. If
  // neither is found by index kMaxBoards, current becomes count, and cvnGetModeRecords then
  // returns null for every record.
  for (s.current = 0; s.current <= kMaxBoards; ++s.current) {
    if (s.table[s.current].windowBase == kTableEnd) return 0;  // no board is current
    if (&s.table[s.current] == board) break;
  }
  if (s.current > kMaxBoards) {
    s.current = s.count;
    return 0;
  }
  const auto window = MapPhysical(s.descriptor, board->windowBase, kWindowPages);
  if (!window) return 0;
  s.window = *window;
  // The engine code is pointed at this board's mode and timing records.
  cvnRebindEngine(&s.engineMode[s.current], &s.timing[s.current]);
  return 1;
}

HwBoard* cvnInitSystem() {
  // The library's static data in guest memory: without it nothing can start.
  if (!libraryBound() || !dacStaticsBound()) return nullptr;
  BoardState& s = boards();
  // Boards are found only once, but the setup file and each board's step 3 are redone on every
  // call.
  if (!s.initialised && !FindBoards()) return nullptr;
  if (!cvnLoadSetupFile()) return nullptr;
  for (int i = 0; i < s.count; ++i)
    if (!init_board(i)) return nullptr;
  SetBoardOptionByte();
  // The end mark goes just after the last board found.
  s.table[s.count].windowBase = kTableEnd;
  currentBoard().displayMode = currentBoard().selectedMode;

  if (!s.initialised) {
    s.packetBuffer = cvnAllocBuffer(kPacketBufferDwords);
    // An offset of 0 counts as a failed allocation.
    if (s.packetBuffer.off == 0) return nullptr;
    for (int i = 0; i < s.count; ++i) {
      HwBoard& b = s.table[size_t(i)];
      if (!cvnSelectHw(&b)) return nullptr;
      // The slot stays 0 if selecting the mode fails.
      s.rc[size_t(i)] = 0;
      if (!s.routines.selectHwMode || !s.routines.selectHwMode(b.selectedMode)) return nullptr;
      s.rc[size_t(i)] = cvnAllocRC();
      s.cl[size_t(i)] = cvnAllocCL(1);
      if (!s.rc[size_t(i)] || !s.cl[size_t(i)]) return nullptr;
      cvnSetNativeMode(0);
    }
  }
  s.initialised = 1;
  return &s.table[0];
}

// Does nothing: the state stays until the machine changes or ResetBoardState runs.
void cvnCloseSystem() {}

uint32_t cvnGetSelector() { return boards().descriptor; }

void cvnGetModeRecords(HwMode** selected, HwMode** display, EngineMode** engine, ModeTiming** timing) {
  BoardState& s = boards();
  // current equals count or lies at the end mark when no board is selected, which yields nulls.
  const bool some = s.current < s.count;
  if (selected) *selected = some ? s.table[s.current].selectedMode : nullptr;
  if (display) *display = some ? s.table[s.current].displayMode : nullptr;
  if (engine) *engine = some ? &s.engineMode[s.current] : nullptr;
  if (timing) *timing = some ? &s.timing[s.current] : nullptr;
}
