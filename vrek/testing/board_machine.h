// Test support: a headless machine with KVX boards from the card's profiles, and stand-ins for the mode,
// clock and memory routines that initialisation asks of other modules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/devices/pci_bus.h"
#include "platform/devices/vga.h"
#include "platform/core/faults.h"
#include "platform/kvx/kvx_card.h"
#include "platform/kvx/kvx_profiles.h"
#include "platform/pc.h"
#include "vrek/boards.h"
#include "vrek/register_window.h"

namespace vrek::boardtest {

inline pc::Config board_config(const std::string& card, bool pci_bios, bool mech2 = true) {
  pc::Config c = pc::Config::headless();
  c.set("card", card);
  c.set("pci.bios", pci_bios ? "on" : "off");
  c.set("pci.mech2", mech2 ? "on" : "off");
  return c;
}

class BoardMachine {
 public:
  explicit BoardMachine(const std::string& card = "reference", bool pci_bios = true, bool mech2 = true)
      : BoardMachine(board_config(card, pci_bios, mech2)) {}
  explicit BoardMachine(const pc::Config& cfg)
      : owned(std::make_unique<pc::Machine>(cfg)), m(*owned), scope(m) {}

  // Another board on the same machine.
  pc::kvx::KvxCard& attach(const pc::kvx::KvxProfile& p) {
    auto card = std::make_unique<pc::kvx::KvxCard>(m, p);
    pc::kvx::KvxCard& ref = *card;
    m.attach_card(std::move(card));
    return ref;
  }

  std::unique_ptr<pc::Machine> owned;  // on the heap: a machine is too large for a test's stack
  pc::Machine& m;
  pc::Machine::Scope scope;
};

}  // namespace vrek::boardtest

namespace vrek::boardtest {

// Stand-ins for the mode, display and clock modules during initialisation tests: the probe reads the
// option straps from the window and reports `probeCode`; a one-mode list is installed for every board.
struct InitRoutines {
  static inline uint32_t probeCode = 1;
  static inline int clockResult = 1;
  static inline int selectCalls = 0;
  static inline std::array<HwMode, 2> list{};

  static bool probe(uint32_t& a, uint32_t& b, uint32_t& code) {
    a = ReadEngineRegister(0x10);
    b = ReadEngineRegister(0x14);
    code = probeCode;
    return true;
  }
  static uint32_t ReadEngineRegister(uint16_t n) {
    return pc::far_read32(pc::FarPtr{boards().window.sel, 0x1C00u + n});
  }
  static int memoryClock(int, uint32_t, uint32_t) { return clockResult; }
  static int install(int index, int) {
    list[0] = HwMode{640, 400, 0x10, 1, 16, 0x8000, 640, 0, nullptr};
    list[1] = HwMode{kHwModeListEnd, 0, 0, 0, 0, 0, 0, 0, nullptr};
    boards().modeList[size_t(index)] = list.data();
    boards().table[size_t(index)].selectedMode = list.data();
    return 1;
  }
  static int select(HwMode* m) {
    ++selectCalls;
    currentBoard().selectedMode = m;
    return m ? 1 : 0;
  }
  static void use() {
    probeCode = 1;
    clockResult = 1;
    selectCalls = 0;
    BoardRoutines r;
    r.probeMemoryAndDac = probe;
    r.setMemoryClock = memoryClock;
    r.installModeList = install;
    r.selectHwMode = select;
    InstallBoardRoutines(r);
  }
};

}  // namespace vrek::boardtest
