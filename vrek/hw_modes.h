// Hardware modes: the mode tables of the eight memory layouts, their regions, filtering against the
// setup file, and the selection of a mode (cvnGetHwModeList, cvnSelectHwMode, cvnSetDacEntry).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pc.h"
#include "vrek/boards.h"

HwMode* cvnGetHwModeList();
int cvnSelectHwMode(HwMode* mode);
int cvnSetDacEntry(uint8_t index, uint32_t value);

namespace vrek {

// Mode flag bits.
inline constexpr uint8_t kModeAltPitch = 0x01, kModeTv = 0x02, kModePaletteFlip = 0x04, kMode565 = 0x08,
                         kModeTwoBuffers = 0x10, kModeMonitorRefused = 0x20, kModeNotOnBoard = 0x40,
                         kModeNotShown = 0x80;
// Region kinds.
inline constexpr uint16_t kRegionFree = 0, kRegionDepth = 1, kRegionSecondBuffer = 8;

// The alternate form of a mode (a wider pitch), one per mode in the same order; pitch 0: none.
struct AltEntry {
  uint16_t pitch;
  uint8_t flags;
  uint8_t regionCount;
  const HwRegion* regions;
};

// What a memory layout gives its modes.
struct LayoutInfo {
  int modeCount;
  uint32_t memorySize, secondMemorySize;
  uint8_t engineMemoryCode, engineMemoryCodeWithDepth;
  uint32_t depthAddress;  // 0: no depth buffer
  uint8_t depthBank;
};
const LayoutInfo& Layout(int layout);

// A layout's built-in mode table as generated from its rules: the modes (ended by the 0xFFFF record),
// their alternate entries, and the storage the region lists point into.
struct ModeTable {
  int layout = 0;
  std::vector<HwMode> modes;
  std::vector<AltEntry> alts;
  std::vector<HwMode> pristine;  // the modes as generated, to start every filtering afresh
  std::vector<std::unique_ptr<std::vector<HwRegion>>> regionStore;
};
std::unique_ptr<ModeTable> BuildModeTable(int layout);

// The library's mode state beside the board table: one table per board, the layout switch of
// 1024x768x32 on layout 4, the probe results and the library information the last engine set-up gave.
struct ModeState {
  std::array<std::unique_ptr<ModeTable>, kMaxBoards> tables;
  bool layoutSwitched = false;
  uint32_t probeA = 0, probeB = 0, probeCode = 0;
  const LibraryInfo* info = nullptr;
};
ModeState& modeState();

// Resolution code of a mode width (a 640-wide TV mode has its own), or -1 for a width without one.
int ResolutionCode(uint16_t width, uint8_t flags);

int InstallModeList(int index, int layout);
void FilterModeList(const uint8_t* section, HwMode* list, int wideAllowed);

// State that belongs to the library on the current machine: a fresh value for every machine and board
// state, and after every first initialisation.
template <class T>
T& MachineLocal() {
  struct Slot {
    uint64_t boards = 0;  // the board state's serial: a new machine has a new board state
    std::unique_ptr<T> value;
  };
  static Slot slot;
  const uint64_t b = boards().serial;
  if (!slot.value || slot.boards != b) {
    slot.boards = b;
    slot.value = std::make_unique<T>();
  }
  return *slot.value;
}
template <class T>
void ResetMachineLocal() {
  MachineLocal<T>() = T{};
}

}  // namespace vrek
