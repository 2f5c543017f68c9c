// The register window on the virtual card: masked and indexed access, the microsecond wait, and the
// switches between VGA pass-through and native mode on plain, VGA-less and keyed boards.
#include "vrek/register_window.h"

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "vrek/boards.h"
#include "vrek/discovery.h"
#include "vrek/testing/board_machine.h"

namespace vrek {
namespace register_window_test {

using boardtest::BoardMachine;

// Calls the TV, board set-up and display routines make; reset by each fixture.
struct Calls {
  static inline int boardSetup = 0, programDisplay = 0;
  static inline std::vector<std::pair<int, int>> tv;
  static void use() {
    boardSetup = programDisplay = 0;
    tv.clear();
    BoardRoutines r;
    r.boardSetup = [](EngineMode*) { ++boardSetup; };
    r.programDisplay = [](EngineMode*, ModeTiming*) { ++programDisplay; };
    r.setTvOutput = [](int on, int type) { tv.emplace_back(on, type); };
    InstallBoardRoutines(r);
  }
};

// A found and selected board, as initialisation leaves it before its probe: VGA present, RAMDAC type 1.
struct SelectedBoard {
  explicit SelectedBoard(const char* card) : bm(card) {
    Calls::use();
    ResetBoardState();
    EXPECT_EQ(FindBoards(), 1);
    EXPECT_EQ(cvnSelectHw(&boards().table[0]), 1);
    currentBoard().vgaPresent = 1;
    currentBoard().ramdacType = 1;
  }
  bool vgaDecoding() { return ReadWindow32(0x1E50) & (1u << 10); }
  std::array<uint8_t, 3> paletteEntry(uint8_t i) {
    WriteWindow8(0x3C0C, i);
    return {ReadWindow8(0x3C04), ReadWindow8(0x3C04), ReadWindow8(0x3C04)};
  }
  BoardMachine bm;
};

TEST(NativeMode, ReferenceBoard_SwitchesToNativeAndBackToTextMode) {
  SelectedBoard b("REF");
  ASSERT_TRUE(b.vgaDecoding());
  cvnSetNativeMode(1);
  EXPECT_EQ(cvnGetNativeMode(), 1);
  EXPECT_FALSE(b.vgaDecoding());
  EXPECT_EQ(ReadWindow8(0x1FCC), 0x27);  // misc output of the card's own CRTC clock
  EXPECT_EQ(ReadBusIndexed(0) & 0x81000000u, 0u);
  cvnSetNativeMode(0);
  EXPECT_EQ(cvnGetNativeMode(), 0);
  EXPECT_TRUE(b.vgaDecoding());
  EXPECT_EQ(ReadWindow8(0x1FCC), 0x67);
  EXPECT_EQ(b.paletteEntry(20), (std::array<uint8_t, 3>{42, 21, 0}));
  EXPECT_EQ(b.paletteEntry(63), (std::array<uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(b.paletteEntry(64), (std::array<uint8_t, 3>{0, 0, 0}));
  ASSERT_EQ(Calls::tv.size(), 1u);
  EXPECT_EQ(Calls::tv[0], (std::pair<int, int>{0, 1}));  // TV output off on every return
}

TEST(NativeMode, BoardWithoutVga_OnlySwitchesTheTvOffAndStaysNative) {
  SelectedBoard b("REF");
  cvnSetNativeMode(1);
  currentBoard().vgaPresent = 0;
  cvnSetNativeMode(0);
  EXPECT_EQ(cvnGetNativeMode(), 1);
  EXPECT_FALSE(b.vgaDecoding());
  EXPECT_EQ(Calls::tv.size(), 1u);
}

TEST(NativeMode, AlreadyNative_ReprogramsNothing) {
  SelectedBoard b("REF");
  HwMode mode{640, 400, 0x10, 1, 16, 0x8000, 640, 0, nullptr};
  cvnSetNativeMode(1);
  currentBoard().selectedMode = &mode;
  currentBoard().displayMode = &mode;
  cvnSetNativeMode(1);
  EXPECT_EQ(Calls::boardSetup, 0);
  EXPECT_EQ(Calls::programDisplay, 0);
  EXPECT_EQ(cvnGetNativeMode(), 1);
}

TEST(NativeMode, SelectedModeWithoutDisplayMode_RunsBoardSetupOnly) {
  SelectedBoard b("REF");
  HwMode mode{640, 400, 0x10, 1, 16, 0x8000, 640, 0, nullptr};
  currentBoard().selectedMode = &mode;
  cvnSetNativeMode(1);
  EXPECT_EQ(Calls::boardSetup, 1);
  EXPECT_EQ(Calls::programDisplay, 0);
  EXPECT_TRUE(Calls::tv.empty());
  // With a display mode as well, the display is programmed and the TV output set from the mode.
  cvnSetNativeMode(0);
  currentBoard().displayMode = &mode;
  cvnSetNativeMode(1);
  EXPECT_EQ(Calls::boardSetup, 2);
  EXPECT_EQ(Calls::programDisplay, 1);
  EXPECT_EQ(Calls::tv.back(), (std::pair<int, int>{0, 1}));
}

TEST(NativeMode, KeyedBoard_SwitchesVgaThroughTheKey) {
  SelectedBoard b("KEYED");
  currentBoard().optionBits = 0xA;  // the option nibble initialisation takes from option word A
  ASSERT_EQ(BoardIsKeyed(), 1);
  cvnSetNativeMode(1);
  EXPECT_FALSE(b.vgaDecoding());
  EXPECT_EQ(ReadWindow32(0x1E50) & (1u << 28), 0u);
  cvnSetNativeMode(0);
  EXPECT_TRUE(b.vgaDecoding());
  EXPECT_NE(ReadWindow32(0x1E50) & (1u << 28), 0u);  // set under the key on the way back
  EXPECT_EQ(ReadWindow8(0x1E47), 0);                  // and the key taken away again
}

TEST(RegisterWindow, MaskedAndIndexedWrites_KeepTheUnmaskedBits) {
  SelectedBoard b("REF");
  WriteEngineReg(0x1C, kAllBits, 0x12345678);
  WriteEngineReg(0x1C, 0x0000FF00, 0x0000AB00);
  EXPECT_EQ(ReadEngineReg(0x1C), 0x1234AB78u);
  WriteDacReg(0x08, 0xF0, 0x50);
  EXPECT_EQ(ReadDacReg(0x08), 0x5F);  // pixel mask powers on at 0xFF
  // Bus-interface register 7: four bytes written low first; a read gives one byte in all four.
  WriteBusIndexed(7, kAllBits, 0x11223344);
  EXPECT_EQ(ReadBusIndexed(7), 0x44444444u);
  WriteBusIndexed(7, 0x000000F0, 0x000000A0);  // the data byte fills the unmasked bits of every byte
  EXPECT_EQ(ReadBusIndexed(7) & 0xFF, 0xA4u);
  EXPECT_EQ(ReadWindow8(0x3C84), 8);  // index back at its resting value
}

// The run-time clock moves in the steps the machine's timer gives it; a wait ends at the first step that
// reaches its count of hundredths.
TEST(DelayMicroseconds, WaitsUntilTheRunTimeClockAdvances) {
  SelectedBoard b("REF");
  struct Case {
    uint32_t us;
    int hundredths;
  };
  for (const Case& c : {Case{2, 1}, Case{16000, 1}, Case{54999, 1}, Case{110000, 2}}) {
    SCOPED_TRACE(c.us);
    const auto first = dos::clock();
    while (dos::clock() == first) {
    }
    const auto start = dos::clock();
    DelayMicroseconds(c.us);
    const auto waited = dos::clock() - start;
    EXPECT_GE(waited, c.hundredths);
    EXPECT_LE(waited, c.hundredths + 6);  // at most one 55 ms timer step beyond
  }
}

TEST(RegisterWindow, VgaPalette_HoldsTheSixBitColourCube) {
  EXPECT_EQ(VgaPaletteEntry(0), (std::array<uint16_t, 3>{0, 0, 0}));
  EXPECT_EQ(VgaPaletteEntry(20), (std::array<uint16_t, 3>{42, 21, 0}));
  EXPECT_EQ(VgaPaletteEntry(63), (std::array<uint16_t, 3>{63, 63, 63}));
  EXPECT_EQ(VgaPaletteEntry(200), (std::array<uint16_t, 3>{0, 0, 0}));
}

}  // namespace register_window_test
}  // namespace vrek
