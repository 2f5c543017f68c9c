// The board table, the library's board state and initialisation: cvnInitSystem, cvnSelectHw and friends.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/core/types.h"
#include "vrek/kvx_inf.h"
#include "vrek/vrek.h"

// ---- Records shared with programs --------------------------------------------------------------------

// One free or reserved region of a hardware mode's frame-buffer memory.
struct HwRegion {
  uint16_t kind;  // 0 free off-screen memory, 8 the second display buffer, 1 the depth buffer
  uint16_t x, y, width, height;
  uint32_t planeMask;
  uint16_t depthWord;
};

// A hardware mode; a list ends with a record whose width is 0xFFFF.
struct HwMode {
  uint16_t width;
  uint16_t height;
  uint8_t flags;        // 0x01 alternate pitch, 0x02 TV, 0x04 palette double buffer, 0x08 5:6:5,
                        // 0x10 two buffers, 0x20 refused by the monitor, 0x40 not on this board, 0x80 not shown
  uint8_t depthBuffer;  // 1 when the mode has a depth buffer
  uint16_t depth;       // bits per pixel
  uint32_t pixelFormat;
  uint16_t pitch;
  uint8_t regionCount;
  const HwRegion* regions;
};
inline constexpr uint16_t kHwModeListEnd = 0xFFFF;

// The hardware cursor words of a board.
struct CursorInfo {
  uint16_t maxWidth, maxHeight;
  uint16_t count0, count1;
  uint16_t width, height;
  uint16_t hotX, hotY;
  uint16_t offsetX, offsetY;
};

// One board of the table; the record after the last board has window base 0xFFFFFFFF.
struct HwBoard {
  uint32_t windowBase;  // physical address of the 16 KB register window
  uint32_t optionBits;  // bits 0-3 memory option nibble, bits 16-23 board model code
  uint32_t chipCode;    // identification byte x 16 + 7 - option field; bits 4-7 = chip revision
  uint32_t reserved0;   // 0
  uint32_t reserved1;   // 1
  uint8_t vgaPresent;
  uint8_t busBit;
  uint8_t configBit0;
  uint8_t busCode;       // 1, 2 or 0
  uint8_t busFieldCode;  // 0xFF, 3, 4 or 5
  uint16_t intervalWord;  // 568 or 572
  uint8_t busFieldCode2;  // 0, 25, 50 or 100
  uint8_t ramdacType;     // 0, 1, 2, 9, 90, 92, 93
  HwMode* selectedMode;
  HwMode* displayMode;
  CursorInfo cursor;
  uint32_t memorySize;
  uint32_t memorySize2;
  uint16_t cursorDisplayOffsetX, cursorDisplayOffsetY;
  uint32_t frameStart;
  uint32_t zoom;
  uint32_t reserved2;
  uint32_t reserved3;
};

HwBoard* cvnInitSystem();
int cvnSelectHw(const HwBoard* board);
void cvnCloseSystem();
uint32_t cvnGetSelector();
void cvnGetModeRecords(HwMode** selected, HwMode** display, EngineMode** engine, ModeTiming** timing);
int cvnLoadSetupFile();

namespace vrek {

inline constexpr int kMaxBoards = 7;
inline constexpr uint32_t kTableEnd = 0xFFFFFFFFu;
inline constexpr uint32_t kIsaWindow = 0xAC000;

// What the mode, display, clock, TV and cursor code gives initialisation and the native-mode switch. The
// library's own routines are installed from the start; tests may install stand-ins. A step whose routine is
// not installed fails (initialisation returns null) or, for the TV output and the cursor, is left out.
struct BoardRoutines {
  // Reads option words A and B and identifies the RAMDAC on the current board.
  bool (*probeMemoryAndDac)(uint32_t& optionA, uint32_t& optionB, uint32_t& probeCode) = nullptr;
  // 1, or 0 when the option combination has no memory clock.
  int (*setMemoryClock)(int revision, uint32_t optionB, uint32_t probeCode) = nullptr;
  // Installs the mode list of memory layout 1..8 for board `index`; 0 when it cannot be allocated.
  int (*installModeList)(int index, int layout) = nullptr;
  void (*filterModeList)(const uint8_t* section, HwMode* list, int wideAllowed) = nullptr;
  int (*selectHwMode)(HwMode* mode) = nullptr;
  void (*boardSetup)(EngineMode* mode) = nullptr;
  void (*programDisplay)(EngineMode* mode, ModeTiming* timing) = nullptr;
  void (*setTvOutput)(int on, int ramdacType) = nullptr;
  void (*setCursorSize)(uint16_t width) = nullptr;  // a cursor shape without pixel data
  void (*showCursor)(int on) = nullptr;
};

// The hardware cursor as a return to VGA pass-through keeps it.
struct SavedCursor {
  uint16_t width = 0;
  uint16_t enableBits = 0;
};

// The library's board state: table, current board, per-board records, discovery, setup image, native mode.
struct BoardState {
  // Never the same for two board states of the process: what state kept beside this one is keyed by.
  uint64_t serial = 0;

  // Board table: seven boards and the end record.
  std::array<HwBoard, kMaxBoards + 1> table{};
  uint8_t current = 0;
  uint8_t count = 0;
  uint32_t initialised = 0;

  // Per board.
  std::array<uint8_t, kMaxBoards> layout{};
  std::array<HwMode*, kMaxBoards> modeList{};
  std::array<uint32_t, kMaxBoards> memoryClockHz{};
  std::array<uint32_t, kMaxBoards> rc{};
  std::array<uint32_t, kMaxBoards> cl{};
  std::array<EngineMode, kMaxBoards> engineMode{};
  std::array<ModeTiming, kMaxBoards> timing{};

  pc::FarPtr packetBuffer{};  // 400 dwords for the 2D convenience calls
  pc::FarPtr window{};        // register window of the current board
  uint32_t descriptor = 0;    // selector << 16
  uint32_t tvRamdacFlag = 0;

  // Discovery.
  uint16_t lastPciError = 0;
  uint16_t nextFirstChipIndex = 0;
  uint32_t nextSecondChipIndex = 0;
  uint32_t scanPort = 0xFFFF;

  // Setup image: the built-in image (modified in place by a fall-back) or a loaded block.
  setup::BuiltinVariant builtinVariant = setup::BuiltinVariant::Standard;
  std::array<uint8_t, setup::kBuiltinSize> builtin{};
  bool builtinBuilt = false;
  std::vector<uint8_t> loaded;
  bool usingLoaded = false;

  // Register window and native mode.
  uint32_t videoBios = 0;
  uint8_t savedConfigByte = 0;
  SavedCursor savedCursor;
  uint16_t nativeMode = 0;

  BoardRoutines routines;
};

// The one board state of the library, bound to the machine the calling thread runs: another machine,
// or a new one, starts from a fresh state with the library's own routines.
BoardState& boards();
// Starts the board state afresh on the current machine (keeps the routines installed on it).
void ResetBoardState();
// Installs the mode, display, clock, TV and cursor routines on the current machine.
void InstallBoardRoutines(const BoardRoutines& r);
// Puts the library's own routines back on the current machine.
void UseLibraryBoardRoutines();

inline HwBoard& currentBoard() { return boards().table[boards().current]; }
inline int currentIndex() { return boards().current; }
// Chip revision: bits 4-7 of the chip code.
inline int chipRevision(const HwBoard& b) { return int(b.chipCode >> 4 & 0xF); }

// Which built-in setup image this program carries (the flight game's differs); set on the program's machine
// before cvnInitSystem.
void UseBuiltinSetupVariant(setup::BuiltinVariant v);

}  // namespace vrek
