// Initialisation and the board table on the virtual card's profiles: what each board record holds, the
// refusals, the board selection and the second initialisation that does not search again.
#include "vrek/boards.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "vrek/testing/board_machine.h"
#include "vrek/discovery.h"
#include "vrek/register_window.h"

namespace vrek {
namespace boards_test {

using boardtest::BoardMachine;
using boardtest::InitRoutines;

// Returns a copy of the named virtual-card profile, so a test can change its chip id or option
// words before attaching it.
pc::kvx::KvxProfile profile(const char* name) { return *pc::kvx::find_profile(name); }

TEST(InitSystem, ReferenceBoard_FillsItsRecordAndEndsInVgaPassThrough) {
  BoardMachine bm("REF");
  InitRoutines::use();
  HwBoard* t = cvnInitSystem();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0].windowBase, 0xE0000000u);
  EXPECT_EQ(t[1].windowBase, kTableEnd);
  // The chip revision is bits 4-7 of the chip code: 0x27 >> 4 & 0xF = 2.
  EXPECT_EQ(t[0].chipCode, 0x27u);
  EXPECT_EQ(t[0].optionBits, 0x50007u);  // option nibble 7, board model 5
  EXPECT_EQ(t[0].ramdacType, 1);
  EXPECT_EQ(t[0].cursor.maxWidth, 64);
  EXPECT_EQ(t[0].cursor.count1, 2);
  EXPECT_EQ(t[0].vgaPresent, 1);
  EXPECT_EQ(t[0].busCode, 2);
  EXPECT_EQ(t[0].busFieldCode, 0xFF);
  EXPECT_EQ(t[0].intervalWord, 572);
  EXPECT_EQ(t[0].reserved1, 1u);
  // Layout 8 is the memory layout that initialisation passes to installModeList for this board.
  EXPECT_EQ(boards().layout[0], 8);
  EXPECT_EQ(t[0].selectedMode, InitRoutines::list.data());
  EXPECT_EQ(t[0].displayMode, t[0].selectedMode);
  EXPECT_NE(boards().rc[0], 0u);
  EXPECT_NE(boards().cl[0], 0u);
  EXPECT_NE(boards().packetBuffer.off, 0u);
  EXPECT_EQ(cvnGetNativeMode(), 0);
  EXPECT_NE(ReadWindow32(0x1E50) & (1u << 10), 0u);  // the card's VGA decodes again
  // cvnGetSelector returns the descriptor, which is the selector shifted left by 16. Shifting it
  // back gives the selector of the register window.
  EXPECT_EQ(cvnGetSelector() >> 16, boards().window.sel);
}

// The board state, the installed routines and the built-in setup image belong to the machine: a machine
// made in the very place of a destroyed one starts from the library's own, uninitialised.
TEST(InitSystem, AMachineMadeWhereADestroyedOneStood_StartsAfresh) {
  // The optional sits on the heap and is destroyed in place. The next machine can then reuse the
  // same address, which checks that the board state is keyed by its serial and not by the
  // machine's address.
  auto place = std::make_unique<std::optional<pc::Machine>>();
  const pc::Machine* first = &place->emplace(boardtest::board_config("REF", true));
  {
    pc::Machine::Scope scope(**place);
    InitRoutines::use();
    UseBuiltinSetupVariant(setup::BuiltinVariant::FlightGame);
    ASSERT_NE(cvnInitSystem(), nullptr);
    ASSERT_EQ(boards().initialised, 1u);
  }
  // Destroys the first machine and, with it, the routines and setup variant installed on it.
  place->reset();
  ASSERT_EQ(&place->emplace(boardtest::board_config("REF", true)), first) << "the same address again";
  pc::Machine::Scope scope(**place);
  EXPECT_EQ(boards().initialised, 0u);
  EXPECT_EQ(boards().count, 0);
  EXPECT_NE(boards().routines.installModeList, &InitRoutines::install);
  EXPECT_EQ(boards().builtinVariant, setup::BuiltinVariant::Standard);
  // selectCalls is static and survives machines, so it is cleared before the second initialisation
  // is counted.
  InitRoutines::selectCalls = 0;
  HwBoard* t = cvnInitSystem();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(InitRoutines::selectCalls, 0) << "the stand-ins stayed with the first machine";
  EXPECT_NE(t[0].selectedMode, InitRoutines::list.data());
}

TEST(InitSystem, WithTheLibrarysModeCode_ReferenceBoardOffersItsModesInPassThrough) {
  BoardMachine bm("REF");
  UseLibraryBoardRoutines();
  HwBoard* t = cvnInitSystem();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(boards().layout[0], 8);
  EXPECT_EQ(t[0].ramdacType, 1);
  ASSERT_NE(t[0].selectedMode, nullptr);
  bool found = false;
  // Walks the library's mode list up to the record whose width is the end marker. Flag 0x80 marks
  // a mode as not shown.
  for (const HwMode* m = boards().modeList[0]; m->width != kHwModeListEnd; ++m)
    found |= m->width == 640 && m->height == 400 && m->depth == 16 && m->depthBuffer && (m->flags & 0x80) == 0;
  EXPECT_TRUE(found) << "the 640x400x16 double-buffered mode with a depth buffer";
  EXPECT_EQ(cvnGetNativeMode(), 0);
  EXPECT_NE(ReadWindow32(0x1E50) & (1u << 10), 0u);
}

TEST(InitSystem, SecondCall_ReusesTheTableWithoutSearchingAgain) {
  BoardMachine bm("REF");
  InitRoutines::use();
  HwBoard* first = cvnInitSystem();
  ASSERT_NE(first, nullptr);
  const uint32_t selector = cvnGetSelector();
  const pc::FarPtr buffer = boards().packetBuffer;
  // Live heap blocks after the first run; a second run must not allocate any more.
  const size_t heap_blocks = bm.m.heap().live_blocks();
  // Attaches an ISA board after initialisation. A new search would add it as a second record, so
  // t[1] staying the end marker proves that no search ran.
  bm.attach(profile("ISA0"));  // a search would find this board
  HwBoard* second = cvnInitSystem();
  EXPECT_EQ(second, first);
  EXPECT_EQ(second[1].windowBase, kTableEnd);
  EXPECT_EQ(cvnGetSelector(), selector);
  EXPECT_EQ(boards().packetBuffer, buffer);
  EXPECT_EQ(bm.m.heap().live_blocks(), heap_blocks);
  EXPECT_EQ(InitRoutines::selectCalls, 1);  // first modes are selected on the first run only
}

TEST(InitSystem, ProbeCodesAndMemoryConfigurations_GiveTypesLayoutsOrRefusals) {
  struct Case {
    const char* name;
    uint32_t chipId, optionA, optionB, probe;
    bool ok;
    uint8_t type, layout;
    uint32_t tvFlag;
  };
  const Case cases[] = {
      {"reference", 0x5E3C0902, 0x04700000, 0x00400008, 1, true, 1, 8, 0},
      {"probe 7: type 2 with the TV flag", 0x5E3C0902, 0x04700000, 0x00400008, 7, true, 2, 8, 1},
      {"probe 9", 0x5E3C0902, 0x04700000, 0x00400008, 9, true, 9, 8, 0},
      {"probe 5 refused", 0x5E3C0902, 0x04700000, 0x00400008, 5, false, 0, 0, 0},
      {"probe 13 refused", 0x5E3C0902, 0x04700000, 0x00400008, 13, false, 0, 0, 0},
      {"m 0x25 on revision 0: layout 4", 0x5E3C0900, 0x24700000, 0x00400008, 1, true, 1, 4, 0},
      {"m 0x25 on revision 1 refused", 0x5E3C0901, 0x24700000, 0x00400008, 1, false, 0, 0, 0},
      {"m 4 on revision 2: layout 7", 0x5E3C0902, 0x04700000, 0x00400000, 1, true, 1, 7, 0},
      {"revision 3 has no layout", 0x5E3C0903, 0x04700000, 0x00400008, 1, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with no board and attaches a REF profile altered for the row, so that only the row's
    // fields differ from the reference board.
    BoardMachine bm("none");
    pc::kvx::KvxProfile p = profile("REF");
    p.chip_id = c.chipId;
    p.option_a = c.optionA;
    p.option_b = c.optionB;
    bm.attach(p);
    InitRoutines::use();
    InitRoutines::probeCode = c.probe;
    HwBoard* t = cvnInitSystem();
    ASSERT_EQ(t != nullptr, c.ok);
    // A refused configuration returns null and leaves nothing further to check.
    if (!c.ok) continue;
    EXPECT_EQ(t[0].ramdacType, c.type);
    EXPECT_EQ(boards().layout[0], c.layout);
    EXPECT_EQ(boards().tvRamdacFlag, c.tvFlag);
  }
}

TEST(InitSystem, RefusedMemoryClockOrNoBoard_ReturnsNull) {
  {
    BoardMachine bm("REF");
    InitRoutines::use();
    InitRoutines::clockResult = 0;
    EXPECT_EQ(cvnInitSystem(), nullptr);
    EXPECT_EQ(boards().initialised, 0u);
  }
  {
    BoardMachine bm("none");
    InitRoutines::use();
    EXPECT_EQ(cvnInitSystem(), nullptr);
  }
}

// On the VLT2 profile with probe code 7, initialisation clears bit 0x04 of chipset config byte
// 0x40.
TEST(InitSystem, RevisionOneBoardWithoutFirstChipMirror_ClearsTheChipsetBit) {
  BoardMachine bm("VLT2");
  InitRoutines::use();
  InitRoutines::probeCode = 7;
  auto chipset = bm.m.pci().find(kChipsetVendor, kChipsetDevice, 0);
  ASSERT_TRUE(chipset) << "the VL profile carries the chipset function";
  // Precondition: the bit is set before initialisation, so the later check sees a change.
  ASSERT_EQ(bm.m.pci().cfg_read8(chipset->device, chipset->function, 0x40) & 0x04, 0x04);
  ASSERT_NE(cvnInitSystem(), nullptr);
  EXPECT_EQ(bm.m.pci().cfg_read8(chipset->device, chipset->function, 0x40) & 0x04, 0);
}

// REF and then ISA0 give two board records, so t[2] is the end marker.
TEST(SelectHw, EndMarkerOrForeignPointer_ReturnsZeroAndLeavesNoBoardCurrent) {
  BoardMachine bm("REF");
  bm.attach(profile("ISA0"));
  InitRoutines::use();
  HwBoard* t = cvnInitSystem();
  ASSERT_NE(t, nullptr);
  HwBoard foreign = t[0];
  EXPECT_EQ(cvnSelectHw(&t[2]), 0);  // the end marker
  // Selecting the end marker still moves current to its index, 2, where no board is.
  EXPECT_EQ(boards().current, 2);
  EXPECT_EQ(cvnSelectHw(&foreign), 0);
  EXPECT_EQ(cvnSelectHw(nullptr), 0);
  HwMode* sel = nullptr;
  EngineMode* em = nullptr;
  // The display and timing outputs are passed as null. With no board current, the engine-mode
  // output comes back null.
  cvnGetModeRecords(&sel, nullptr, &em, nullptr);
  EXPECT_EQ(em, nullptr);
  // A record of the table makes that board current and its window reachable.
  ASSERT_EQ(cvnSelectHw(&t[1]), 1);
  EXPECT_EQ(boards().current, 1);
  // The ISA board's window base is 0xAC000 (kIsaWindow), and the selector's descriptor is based
  // there.
  EXPECT_EQ(bm.m.desc().base(boards().window.sel), 0xAC000u);
  cvnGetModeRecords(&sel, nullptr, &em, nullptr);
  EXPECT_EQ(em, &boards().engineMode[1]);
  EXPECT_EQ(sel, t[1].selectedMode);
}

TEST(SelectHw, BeforeInitialisation_FindsNoBoard) {
  BoardMachine bm("REF");
  HwBoard b{};
  EXPECT_EQ(cvnSelectHw(&b), 0);
  // Before cvnInitSystem, even the address of a table record is refused.
  EXPECT_EQ(cvnSelectHw(&boards().table[0]), 0);
}

}  // namespace boards_test
}  // namespace vrek
