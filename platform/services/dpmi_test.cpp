// DPMI host functions, int 21h vectors, the PCI BIOS against mechanism #2, and fault injection.
#include "platform/services/dpmi.h"

#include <gtest/gtest.h>

#include "platform/core/faults.h"
#include "platform/devices/pci_bus.h"
#include "platform/pc.h"
#include "platform/services/bios.h"

namespace pc {
namespace dpmi_test {

struct DpmiTest : ::testing::Test {
  Machine m{Config::headless()};
  Machine::Scope scope{m};
};

TEST_F(DpmiTest, DosBlockPlacedAcross64KB_GetsASelectorCoveringIt) {
  m.dosmem().place_next_at(0x0FF0);  // 0xFF00 + 0x400 bytes crosses 0x10000
  // Places the block at segment 0x0FF0, so its 0x40 paragraphs run from linear 0xFF00 to 0x102FF
  // and straddle a 64 KB line.
  auto b = dpmi::alloc_dos(0x40);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->seg, 0x0FF0);
  // For seg 0x0FF0, first = 0xFF00 and last = 0xFF00 + 0x400 - 1 = 0x102FF, so first >> 16 is 0
  // and last >> 16 is 1.
  uint32_t first = uint32_t(b->seg) << 4, last = first + 0x40 * 16 - 1;
  EXPECT_NE(first >> 16, last >> 16);
  EXPECT_EQ(m.desc().base(b->sel), first);
  // Offset 0x3FF is the block's last byte, so this write only lands if the selector's base and
  // limit reach past the 64 KB line.
  far_write8({b->sel, 0x3FF}, 0x5A);
  EXPECT_EQ(*m.mem().host(last), 0x5A);
  EXPECT_TRUE(dpmi::resize_dos(b->sel, 0x20));
  EXPECT_TRUE(dpmi::free_dos(b->sel));
  // The selector was released by the first free, so a second free of it must fail.
  EXPECT_FALSE(dpmi::free_dos(b->sel));
}

TEST_F(DpmiTest, DosAllocationFailure_ReportsAx8AndTheLargestBlock) {
  uint16_t largest = 0;
  // A request of 0xFFFF paragraphs cannot be met; the call still fills `largest` with the heap's
  // biggest free block.
  EXPECT_FALSE(dpmi::alloc_dos(0xFFFF, &largest));
  EXPECT_EQ(largest, m.dosmem().largest());
  EXPECT_GT(largest, 0x9000);
  // fail_next(2) fails exactly the next two allocations; the third succeeds.
  m.faults().dosmem.fail_next(2);
  EXPECT_FALSE(dpmi::alloc_dos(0x10));
  EXPECT_FALSE(dpmi::alloc_dos(0x10));
  auto b = dpmi::alloc_dos(0x10);
  ASSERT_TRUE(b);
  // The raw int 31h call with AX=0100h must report the same failure as alloc_dos: carry set, AX=8,
  // BX the largest free block.
  Regs r;
  r.set_ax(0x0100);
  r.set_bx(0xFFFF);
  int86(0x31, r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax(), 8);
  EXPECT_EQ(r.bx(), m.dosmem().largest());
  dpmi::free_dos(b->sel);
}

// Returns 0 when the block was granted and never frees it, so the run's leak check has one DOS
// block to report.
int leaky_program(int, char**) { return dpmi::alloc_dos(0x10) ? 0 : 1; }

TEST(DpmiRun, DosBlockLeftAllocated_IsReportedAsALeak) {
  Machine m(Config::headless());
  RunResult r = m.run(leaky_program, {});
  ASSERT_EQ(r.leaks.items.size(), 1u);
  EXPECT_NE(r.leaks.items[0].find("DOS memory"), std::string::npos);
}

TEST_F(DpmiTest, DescriptorsVectorsLockAndMap) {
  auto sel = dpmi::alloc_descriptor();
  ASSERT_TRUE(sel);
  EXPECT_TRUE(dpmi::set_base(*sel, 0xB8000));
  EXPECT_TRUE(dpmi::set_limit(*sel, 0xFFF));
  // Base 0xB8000 plus offset 2 must reach linear 0xB8002.
  far_write8({*sel, 2}, 'Q');
  EXPECT_EQ(*m.mem().host(0xB8002), 'Q');
  EXPECT_TRUE(dpmi::free_descriptor(*sel));
  EXPECT_FALSE(dpmi::free_descriptor(*sel));

  dpmi::set_rm_vector(0x66, {0x1234, 0x0010});
  EXPECT_EQ(dpmi::get_rm_vector(0x66), (Far16{0x1234, 0x0010}));
  EXPECT_EQ(dpmi::get_pm_vector(0x08), m.bios().int8_handler());

  EXPECT_TRUE(dpmi::lock(0x200000, 0x4000));
  // The physical address comes back unchanged as the linear address.
  EXPECT_EQ(dpmi::map_physical(0xE0000000, 0x4000), 0xE0000000u);
  // Arms a fault for function 0600h only, so just the next lock fails and the one after succeeds.
  m.faults().dpmi(0x0600).fail_next(1);
  EXPECT_FALSE(dpmi::lock(0x200000, 0x4000));
  EXPECT_TRUE(dpmi::lock(0x200000, 0x4000));

  Regs r;
  r.set_ax(0x0E00);  // not provided
  int86(0x31, r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax(), 0x8001);
}

TEST(DpmiFreeInfo, ReportsTheConfiguredFigureOrTheHeapsLargestBlock) {
  {
    // The free_report setting overrides the first figure; without it the figure is the heap's
    // largest free block.
    Machine m(Config::headless().set("free_report", "5588608"));
    Machine::Scope s(m);
    std::array<uint32_t, 12> info{};
    ASSERT_TRUE(dpmi::free_info(info));
    EXPECT_EQ(info[0], 5588608u);
    EXPECT_EQ(info[11], 0xFFFFFFFFu);
  }
  Machine m(Config::headless());
  Machine::Scope s(m);
  std::array<uint32_t, 12> info{};
  ASSERT_TRUE(dpmi::free_info(info));
  EXPECT_EQ(info[0], m.heap().largest_free());
}

TEST_F(DpmiTest, RealModeInt66_ThroughTheIretStubLeavesRegistersAndIntoOtherMemoryFaults) {
  RmRegs regs{};
  regs.eax = 0x0301;
  regs.ebx = 7;
  // The default vector leads to an IRET stub, so the registers come back as they went in.
  EXPECT_TRUE(dpmi::rm_int(0x66, regs));
  EXPECT_EQ(regs.eax, 0x0301u);
  EXPECT_EQ(regs.ebx, 7u);

  bool hooked = false;
  m.dpmi().set_real_mode_hook([&](uint8_t vec, Far16 t, RmRegs& rr) {
    // Returning false for any other vector or segment leaves the call to the host's own path.
    if (vec != 0x66 || t.seg != 0x2000) return false;
    hooked = true;
    rr.eax = 1;
    return true;
  });
  dpmi::set_rm_vector(0x66, {0x2000, 0x00C0});
  EXPECT_TRUE(dpmi::rm_int(0x66, regs));
  EXPECT_TRUE(hooked);
  EXPECT_EQ(regs.eax, 1u);

  dpmi::set_rm_vector(0x66, {0x3000, 0x00C0});
  // Segment 0x3000 is refused by the hook, so the call must abort with a fault rather than return.
  try {
    dpmi::rm_int(0x66, regs);
    ADD_FAILURE() << "no fault";
  } catch (const PlatformAbort& a) {
    EXPECT_EQ(a.status, RunStatus::Fault);
    EXPECT_NE(a.diagnostic.find("int 66h into non-driver memory"), std::string::npos);
  }
}

TEST_F(DpmiTest, HeapFaults_FailTheNthOrEveryAllocationAfterN) {
  // fail_nth(2) fails only the second allocation; fail_after(1) below lets one through and fails
  // every later one.
  m.faults().heap.fail_nth(2);
  EXPECT_NE(m.heap().alloc(64), 0u);
  EXPECT_EQ(m.heap().alloc(64), 0u);
  EXPECT_NE(m.heap().alloc(64), 0u);
  m.faults().heap.fail_after(1);
  EXPECT_NE(m.heap().alloc(64), 0u);
  EXPECT_EQ(m.heap().alloc(64), 0u);
  EXPECT_EQ(m.heap().alloc(64), 0u);
  m.faults().heap.clear();
  // After clear(), the predicate fails only requests larger than 1000 bytes.
  m.faults().heap.fail_if([](uint32_t size) { return size > 1000; });
  EXPECT_EQ(m.heap().alloc(4096), 0u);
  EXPECT_NE(m.heap().alloc(100), 0u);
}

TEST_F(DpmiTest, Int21Vectors_SetGetAndExtenderCalls) {
  FarPtr old = m.pm_vector(0x1C);
  Regs r;
  r.set_ax(0x251C);
  r.ds = kHostCode;
  r.edx = m.bios().int9_handler().off;
  // Function 25h sets the protected-mode vector from DS:EDX; 35h reads it back in ES:EBX.
  int86(0x21, r);
  r = {};
  r.set_ax(0x351C);
  int86(0x21, r);
  EXPECT_EQ((FarPtr{r.es, r.ebx}), m.bios().int9_handler());
  // Restores the old handler so vector 1Ch is not left pointing at another handler.
  m.set_pm_vector(0x1C, old);

  r = {};
  r.set_ax(0x2508);  // segment base of a selector
  r.set_bx(kFlatData);
  int86(0x21, r);
  EXPECT_FALSE(r.cf());
  EXPECT_EQ(r.ecx, 0u);
  r = {};
  r.set_ax(0x2509);  // linear -> physical
  r.ebx = 0x123456;
  int86(0x21, r);
  EXPECT_EQ(r.ecx, 0x123456u);
  r = {};
  r.set_ax(0x252B);
  r.set_bx(0x0501);
  int86(0x21, r);
  EXPECT_FALSE(r.cf());
  r = {};
  // An unknown AH sets the carry flag.
  r.set_ah(0x99);
  int86(0x21, r);
  EXPECT_TRUE(r.cf());
}

// ---- PCI BIOS -----------------------------------------------------------------------------------

TEST(PciBios, Mech2AndFindDevice_SeeTheSameFunction) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  // The dword at config offset 08h of this function reads 0x03000002.
  SimplePciFunction f(0x10EE, 0x4B56, 0x03000002);
  m.pci().add_function(5, &f);
  Regs r;
  r.set_ax(0xB101);
  int86(0x1A, r);
  ASSERT_FALSE(r.cf());
  EXPECT_EQ(r.edx, 0x20494350u);
  EXPECT_EQ(r.al() & 0x02, 0x02);

  r = {};
  r.set_ax(0xB102);
  r.set_cx(0x4B56);
  r.set_dx(0x10EE);
  r.set_si(0);
  int86(0x1A, r);
  ASSERT_FALSE(r.cf());
  EXPECT_EQ(r.ah(), 0);
  // Bits 7..3 of the devfn byte in BL hold the device number, so shifting right by 3 gives back
  // slot 5.
  int dev = r.bl() >> 3;
  EXPECT_EQ(dev, 5);
  uint8_t bus = r.bh(), devfn = r.bl();

  // Mechanism #2 reads: enable through 0xCF8, select the bus at 0xCFA, then port 0xC000 | dev << 8
  // (0xC500 for device 5) gives offset 0, device ID high and vendor ID low.
  outp(0xCF8, 0x80);
  outp(0xCFA, bus);
  EXPECT_EQ(inpd(uint16_t(0xC000 | dev << 8)), 0x4B5610EEu);
  outp(0xCF8, 0);

  r = {};
  r.set_ax(0xB10A);  // dword at 08h
  r.set_bh(bus);
  r.set_bl(devfn);
  r.set_di(0x08);
  int86(0x1A, r);
  EXPECT_EQ(r.ecx, 0x03000002u);
  // BH, BL and the rest of r still hold the previous call's values; only AX, CL and DI change.
  r.set_ax(0xB10B);  // write byte 40h
  r.set_cl(0x04);
  r.set_di(0x40);
  int86(0x1A, r);
  EXPECT_EQ(f.cfg_read8(0x40), 0x04);
  // A word read at odd offset 0x41 is refused with AH=87h.
  r.set_ax(0xB109);  // odd word register
  r.set_di(0x41);
  int86(0x1A, r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ah(), 0x87);

  r = {};
  r.set_ax(0xB102);
  r.set_cx(0x4B56);
  r.set_dx(0x10EE);
  // Index 1 asks for a second matching device; only one exists, so the search fails with AH=86h.
  r.set_si(1);
  int86(0x1A, r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ah(), 0x86);
}

TEST(PciBios, Off_LeavesNoSignature) {
  Machine m(Config::headless().set("pci.bios", "off"));
  Machine::Scope s(m);
  Regs r;
  r.set_ax(0xB101);
  int86(0x1A, r);
  EXPECT_TRUE(r.cf());
  EXPECT_NE(r.edx, 0x20494350u);
}

}  // namespace dpmi_test
}  // namespace pc
