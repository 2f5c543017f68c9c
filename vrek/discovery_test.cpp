// Board discovery over the virtual card's profiles: the table each kind of machine gives, the enabling of a
// disabled PCI board, the ISA window mirror, the seven-board limit and the VGA decoding left on without boards.
#include "vrek/discovery.h"

#include <gtest/gtest.h>

#include "vrek/testing/board_machine.h"
#include "vrek/boards.h"
#include "vrek/register_window.h"

namespace vrek {
namespace discovery_test {

using boardtest::BoardMachine;

// Collects window bases up to the end record. A table without an end record fails the test.
std::vector<uint32_t> table_bases() {
  std::vector<uint32_t> out;
  for (const HwBoard& b : boards().table) {
    if (b.windowBase == kTableEnd) return out;
    out.push_back(b.windowBase);
  }
  ADD_FAILURE() << "board table without its end record";
  return out;
}

pc::kvx::KvxProfile profile(const char* name) { return *pc::kvx::find_profile(name); }

TEST(FindBoards, MachineMatrix_GivesTheExpectedTables) {
  struct Case {
    const char* name;
    const char* card;
    bool pciBios, mech2;
    std::vector<uint32_t> bases;
  };
  // Each case gives a card profile, whether a PCI BIOS is present, whether mechanism #2 works, and
  // the bases expected in table order.
  const Case cases[] = {
      {"PCI board seen by mechanism #2", "REF", true, true, {0xE0000000u}},
      {"PCI board with the PCI BIOS absent", "REF", false, true, {0xE0000000u}},
      {"PCI board reachable only through the PCI BIOS", "BIOSONLY", true, false, {0xE0000000u}},
      {"PCI board with neither mechanism #2 nor a PCI BIOS", "BIOSONLY", false, false, {}},
      {"ISA board", "ISA0", true, true, {0xAC000u}},
      {"VL board", "VLT2", true, true, {0xD0000u}},
      {"no board", "none", true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardMachine bm(c.card, c.pciBios, c.mech2);
    EXPECT_EQ(FindBoards(), c.bases.empty() ? 0 : 1);
    EXPECT_EQ(table_bases(), c.bases);
    EXPECT_EQ(boards().count, c.bases.size());
  }
}

TEST(FindBoards, SeveralBoards_PciFirstThenFixedAddressesInProbeOrder) {
  BoardMachine bm("REF");
  bm.attach(profile("ISA0"));
  bm.attach(profile("VLT2"));
  EXPECT_EQ(FindBoards(), 1);
  // Mechanism #2 boards come first, then fixed addresses in kFixedProbeAddresses order, which puts
  // 0xD0000 before 0xAC000.
  EXPECT_EQ(table_bases(), (std::vector<uint32_t>{0xE0000000u, 0xD0000u, 0xAC000u}));
}

TEST(FindBoards, PciBoardAtAFixedAddress_IsCountedOnce) {
  BoardMachine bm("none");
  pc::kvx::KvxProfile p = profile("REF");
  // Mechanism #2 finds this board and its window is also probed as a fixed address; the known
  // check keeps it to one entry.
  p.window_base = 0xD8000;
  bm.attach(p);
  EXPECT_EQ(FindBoards(), 1);
  EXPECT_EQ(table_bases(), std::vector<uint32_t>{0xD8000u});
}

TEST(FindBoards, EightPciBoards_OnlySevenAreRecorded) {
  BoardMachine bm("none");
  for (int i = 0; i < 8; ++i) {
    pc::kvx::KvxProfile p = profile("REF");
    // Distinct device numbers and windows 1 MB apart make every board a separate candidate.
    p.pci_device = 1 + i;
    p.window_base = 0xE0000000u + uint32_t(i) * 0x100000u;
    bm.attach(p);
  }
  EXPECT_EQ(FindBoards(), 1);
  const auto bases = table_bases();
  ASSERT_EQ(bases.size(), 7u);
  // The first seven in scan order are kept; the eighth is never recorded.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(bases[i], 0xE0000000u + uint32_t(i) * 0x100000u);
}

// PCI BIOS calls (int 1Ah, AH = B1h) that discovery made.
int pci_bios_calls(pc::Machine& m) {
  // Counts service-log entries of int 1Ah whose AH is B1h.
  int n = 0;
  for (const pc::Log::Entry& e : m.log().entries())
    n += e.kind == pc::Log::Kind::Svc && e.op == pc::Log::Op::In && e.addr == 0x1A && (e.value >> 8 & 0xFF) == 0xB1;
  return n;
}

TEST(FindBoards, MechanismTwoBoard_KeepsThePciBiosSearchUnrun) {
  // A board found by the slot scan leads to no PCI BIOS calls. A board that is reachable only
  // through the BIOS makes discovery call it.
  BoardMachine found_by_scan("REF");
  found_by_scan.m.log().enable(pc::Log::Kind::Svc);
  ASSERT_EQ(FindBoards(), 1);
  EXPECT_EQ(pci_bios_calls(found_by_scan.m), 0);
  BoardMachine bios_only("BIOSONLY", true, false);
  bios_only.m.log().enable(pc::Log::Kind::Svc);
  ASSERT_EQ(FindBoards(), 1);
  EXPECT_GT(pci_bios_calls(bios_only.m), 0);
}

TEST(FindBoards, DisabledPciBoard_IsEnabledAndItsOwnVgaDecodingTurnedOff) {
  // This profile's board starts with decoding off; discovery must set the memory bit in the
  // command register.
  BoardMachine bm("BIOSONLY", true, false);
  ASSERT_EQ(FindBoards(), 1);
  auto slot = bm.m.pci().find(kPciVendor, kFirstChipDevice, 0);
  ASSERT_TRUE(slot);
  EXPECT_EQ(bm.m.pci().cfg_read8(slot->device, slot->function, 0x04) & 0x02, 0x02);
  ASSERT_EQ(cvnSelectHw(&boards().table[0]), 1);
  // After the board is selected, bit 10 of 0x1E50 (the card's VGA decoding) must be clear.
  EXPECT_EQ(ReadWindow32(0x1E50) & (1u << 10), 0u);
}

TEST(FindBoards, IsaBoardWithVideoBios_GetsTheEnabledWindowMirror) {
  BoardMachine bm("ISA0");
  ASSERT_EQ(FindBoards(), 1);
  EXPECT_EQ(HasVideoBios(), 1);
  ASSERT_EQ(cvnSelectHw(&boards().table[0]), 1);
  // With a video BIOS, the ISA window's mirror holds the value written in place of the plain
  // address.
  EXPECT_EQ(ReadWindow32(0x2010), 0x800AC000u);
}

TEST(FindBoards, NoBoard_GivesTheVgaItsDecodingBack) {
  BoardMachine bm("none");
  EXPECT_EQ(FindBoards(), 0);
  EXPECT_EQ(HasVideoBios(), 0);  // no board: no card ROM either
  BoardMachine with_rom("none");
  // A ROM image at this address makes HasVideoBios report 1 although no board is present.
  with_rom.m.mem().write_rom(0xC0078, "_VB", 4);  // another adapter's video BIOS
  EXPECT_EQ(FindBoards(), 0);
  EXPECT_EQ(HasVideoBios(), 1);
  EXPECT_TRUE(with_rom.m.vga().enabled());  // decoding given back after the fixed probes turned it off
}

TEST(FindBoards, RefusedMappings_FindNothing) {
  BoardMachine bm("REF");
  // The 100 queued failures outnumber the mappings discovery asks for, so every mapping above 1 MB
  // fails.
  bm.m.faults().dpmi(0x0800).fail_next(100);  // every mapping above 1 MB fails
  EXPECT_EQ(FindBoards(), 0);
  EXPECT_TRUE(table_bases().empty());
}

TEST(MapPhysical, WindowAboveOneMegabyte_IsMappedAndLimitedTo32K) {
  BoardMachine bm("REF");
  const uint32_t d = AllocDescriptor();
  ASSERT_NE(d, 0u);
  // The selector, its base, its limit and a read of the identification register through the
  // mapping are each checked.
  auto w = MapPhysical(d, 0xE0000000u, 4);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sel, d >> 16);
  EXPECT_EQ(w->off, 0u);
  EXPECT_EQ(bm.m.desc().base(w->sel), 0xE0000000u);
  EXPECT_EQ(bm.m.desc().limit(w->sel), 0x7FFFu);
  EXPECT_EQ(pc::far_read32({w->sel, 0x1E48}) & ~0xFu, kChipId);
  // One queued failure of DPMI 0800h makes the next mapping above 1 MB fail.
  bm.m.faults().dpmi(0x0800).fail_next(1);
  EXPECT_FALSE(MapPhysical(d, 0xE0000000u, 4));
  EXPECT_TRUE(MapPhysical(d, 0xAC000u, 4));  // below 1 MB no mapping is asked for
}

}  // namespace discovery_test
}  // namespace vrek
