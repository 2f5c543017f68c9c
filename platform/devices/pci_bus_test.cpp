// Tests of PCI configuration mechanism #2.
#include "platform/devices/pci_bus.h"

#include <gtest/gtest.h>

#include "platform/core/machine.h"
#include "platform/pc.h"

namespace pc {
namespace pci_bus_test {

TEST(PciBus, Mech2Window_ReadsConfigBytesOnlyWhileKeyIsSet) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  SimplePciFunction f(0x1234, 0x5678, 0x03000001);
  m.pci().add_function(3, &f);
  // No select write has been made yet, so the key is 0.
  EXPECT_EQ(inp(0xC300), 0xFF);  // key 0: configuration space off
  // A select value of 0x80 sets key 8 with function 0. Together with forward 0 this opens the
  // window onto bus 0.
  outp(0xCF8, 0x80);
  outp(0xCFA, 0);
  EXPECT_EQ(inp(0xC300), 0x34);
  EXPECT_EQ(inpw(0xC302), 0x5678);
  // A dword at register 0 joins the vendor (low half) and the device id (high half).
  EXPECT_EQ(inpd(0xC300), 0x56781234u);
  EXPECT_EQ(inpd(0xC308), 0x03000001u);
  EXPECT_EQ(inp(0xC400), 0xFF);   // empty slot
  EXPECT_EQ(inpw(0xC301), 0xFFFF);  // misaligned word
  // Register 0x40 is outside the read-only identity bytes, so the write lands in the array.
  outp(0xC340, 0x04);
  EXPECT_EQ(m.pci().cfg_read8(3, 0, 0x40), 0x04);
  outp(0xC300, 0x00);  // identity is read-only
  EXPECT_EQ(m.pci().cfg_read(3, 0, 0, 2), 0x1234u);
  // A select value of 0x82 keeps key 8 and picks function 1.
  outp(0xCF8, 0x82);  // function 1: nothing there
  EXPECT_EQ(inp(0xC300), 0xFF);
  outp(0xCF8, 0x80);
  // A non-zero forward value closes the window, but the forward register still reads back what was
  // written.
  outp(0xCFA, 1);  // another bus: nothing there
  EXPECT_EQ(inp(0xC300), 0xFF);
  EXPECT_EQ(inp(0xCFA), 1);
  outp(0xCF8, 0x00);
  EXPECT_EQ(inp(0xCF8), 0);
}

TEST(PciBus, AddFunction_RejectsTakenOrInvalidSlots) {
  Machine m(Config::headless());
  SimplePciFunction a(1, 2, 0), b(1, 3, 0);
  m.pci().add_function(0, &a);
  EXPECT_THROW(m.pci().add_function(0, &b), std::logic_error);
  // Device 16 is past the 16 devices mechanism #2 addresses.
  EXPECT_THROW(m.pci().add_function(16, &b), std::logic_error);
  // Function 1 of device 0 is still free even though function 0 is taken.
  m.pci().add_function(0, &b, 1);
  auto slot = m.pci().find(1, 3, 0);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->device, 0);
  EXPECT_EQ(slot->function, 1);
  // Only one function matches, so index 1 finds nothing.
  EXPECT_FALSE(m.pci().find(1, 3, 1));
}

TEST(PciBus, Mech2Off_PortsReadAllOnes) {
  // With mechanism #2 off the ports are never claimed. The select write has no effect, and both
  // ports read as unclaimed ports do.
  Machine m(Config::headless().set("pci.mech2", "off").set("card", "none"));
  Machine::Scope s(m);
  SimplePciFunction f(0x1234, 0x5678, 0);
  m.pci().add_function(1, &f);
  outp(0xCF8, 0x80);
  EXPECT_EQ(inp(0xCF8), 0xFF);
  EXPECT_EQ(inp(0xC100), 0xFF);
  EXPECT_FALSE(m.pci().mech2_present());
}

}  // namespace pci_bus_test
}  // namespace pc
