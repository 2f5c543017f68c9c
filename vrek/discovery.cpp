// Board discovery over PCI mechanism #2, the PCI BIOS and the fixed ISA and VL addresses; window mapping.
#include "vrek/discovery.h"

#include "platform/pc.h"
#include "vrek/boards.h"
#include "vrek/register_window.h"

namespace vrek {

namespace {

constexpr uint16_t kCse = 0xCF8;       // configuration space enable: 0x80 on (function 0), 0 off
constexpr uint16_t kForward = 0xCFA;   // bus number of the configuration cycles
// Mechanism #2 slots run from 0xC000 to 0xCF00 in steps of 0x100, sixteen ports in all.
constexpr uint16_t kFirstScanPort = 0xC000, kLastScanPort = 0xCF00;
constexpr uint16_t kVgaEnablePort = 0x46E8;  // 8 on, 0 off
// MapPhysical gives every mapped selector this limit, so offsets 0 to 0x7FFF are reachable.
constexpr uint32_t kWindowLimit = 0x7FFF;
constexpr uint32_t kOneMegabyte = 0x100000;

constexpr uint8_t kCfgBar0 = 0x10, kCfgCommand = 0x04, kCfgSubClass = 0x0A, kCfgOption = 0x40;

// AllocDescriptor keeps the selector in the high 16 bits, which lets 0 stand for failure.
uint16_t selector_of(uint32_t descriptor) { return uint16_t(descriptor >> 16); }

// Reads the four identification bytes at a scan port: vendor (low byte first), then device.
void read_ids(uint16_t port, uint16_t& vendor, uint16_t& device) {
  const uint8_t b0 = pc::inp(port), b1 = pc::inp(uint16_t(port + 1));
  const uint8_t b2 = pc::inp(uint16_t(port + 2)), b3 = pc::inp(uint16_t(port + 3));
  vendor = uint16_t(b0 | b1 << 8);
  device = uint16_t(b2 | b3 << 8);
}

bool is_kvx(uint16_t vendor, uint16_t device) {
  // Both the vendor and one of the two chip device ids must match; any other device in a slot is
  // ignored.
  return vendor == kPciVendor && (device == kFirstChipDevice || device == kSecondChipDevice);
}

// The card's own VGA decoding off (bit 10 of 0x1E50) on a window just enabled on the bus.
void disable_card_vga(uint32_t base) {
  BoardState& s = boards();
  // When the mapping fails, neither the cached window nor the card changes. On success the window
  // stays cached in the board state.
  if (auto w = MapPhysical(s.descriptor, base, kWindowPages)) {
    s.window = *w;
    // Byte 0x1E51 is bits 8 to 15 of the register at 0x1E50, so clearing its bit 2 clears bit 10.
    // The read-modify-write leaves the other bits as they were.
    WriteWindow8(0x1E51, uint8_t(ReadWindow8(0x1E51) & ~0x04));
  }
}

// Maps a candidate and tells whether its identification register names the chip; the window stays mapped.
bool window_has_chip(uint32_t base) {
  BoardState& s = boards();
  auto w = MapPhysical(s.descriptor, base, kWindowPages);
  if (!w) return false;
  s.window = *w;
  // The four revision bits are masked off before the compare, so every revision of the chip
  // matches.
  return (ReadWindow32(0x1E48) & ~0xFu) == kChipId;
}

int pci_call(pc::Regs& r) {
  // Only AH is forced to B1h. AL, which holds the function number the caller chose, and the upper
  // half survive the mask.
  r.eax = (r.eax & 0xFFFF00FFu) | 0xB100u;
  pc::int86(0x1A, r);
  if (r.cf()) {
    boards().lastPciError = r.ah();
    return 0;
  }
  return 1;
}

uint32_t pci_board_at(PciAddress a) {
  uint32_t bar = 0;
  uint8_t command = 0, sub = 0;
  // A failure in any of the three reads gives kNoBoard, so the board is skipped.
  if (!PciReadConfigDword(a, kCfgBar0, bar) || !PciReadConfigByte(a, kCfgCommand, command) ||
      !PciReadConfigByte(a, kCfgSubClass, sub))
    return kNoBoard;
  // The low four bits of the base register are flag bits; clearing them leaves the window address.
  bar &= ~0xFu;
  // A board with subclass 0 and neither I/O nor memory decoding (command bits 0 and 1) gets memory
  // decoding turned on and its VGA decoding turned off. Any other board's base is returned
  // untouched.
  if (sub == 0 && (command & 3) == 0) {
    PciWriteConfigByte(a, kCfgCommand, uint8_t(command | 2));  // memory space on
    disable_card_vga(bar);
  }
  return bar;
}

// Records a search candidate whose window names the chip.
void accept(uint32_t candidate) {
  BoardState& s = boards();
  // The count is not checked here; FindBoards stops calling accept once kMaxBoards entries are
  // recorded.
  if (window_has_chip(candidate)) s.table[s.count++].windowBase = candidate;
}

}  // namespace

// Below 1 MB the physical address is used as the linear address. Above it, DPMI 0800h maps pages *
// 4096 bytes given as SI:DI; for example, 4 pages gives 0x4000, so SI = 0 and DI = 0x4000. The
// linear address comes back in BX:CX. Then 0007h sets the selector's base and 0008h its limit. A
// carry at any step gives nullopt, even when an earlier step already changed the selector.
std::optional<pc::FarPtr> MapPhysical(uint32_t descriptor, uint32_t physical, int pages) {
  const uint16_t sel = selector_of(descriptor);
  uint32_t linear = physical;
  if (physical >= kOneMegabyte) {
    pc::Regs r;
    r.eax = 0x0800;
    r.ebx = physical >> 16;
    r.ecx = physical & 0xFFFF;
    const uint32_t size = uint32_t(pages) * 4096;
    r.esi = size >> 16;
    r.edi = size & 0xFFFF;
    pc::int86(0x31, r);
    if (r.cf()) return std::nullopt;
    linear = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
  }
  pc::Regs b;
  b.eax = 0x0007;
  b.ebx = sel;
  b.ecx = linear >> 16;
  b.edx = linear & 0xFFFF;
  pc::int86(0x31, b);
  if (b.cf()) return std::nullopt;
  pc::Regs l;
  l.eax = 0x0008;
  l.ebx = sel;
  l.ecx = kWindowLimit >> 16;
  l.edx = kWindowLimit & 0xFFFF;
  pc::int86(0x31, l);
  if (l.cf()) return std::nullopt;
  return pc::FarPtr{sel, 0};
}

uint32_t AllocDescriptor() {
  // DPMI 0000h with CX = 1 asks for one descriptor; the selector returns in AX.
  pc::Regs r;
  r.eax = 0x0000;
  r.ecx = 1;
  pc::int86(0x31, r);
  if (r.cf()) return 0;
  return uint32_t(r.ax()) << 16;
}

int PciBiosPresent(PciBiosInfo* info) {
  pc::Regs r;
  r.eax = 0x01;
  // Success needs no carry, AH = 0 and the signature word in the low half of EDX. Only then are
  // AL, BX and CL copied out.
  if (!pci_call(r) || r.ah() != 0 || (r.edx & 0xFFFF) != 0x4350) return 0;
  if (info) *info = PciBiosInfo{r.al(), r.bx(), r.cl()};
  return 1;
}

// Function 02h finds the index-th function, counting from 0, that has this device and vendor. The
// bus comes back in BH and the device/function byte in BL.
int PciFindDevice(PciAddress& out, uint16_t device, uint16_t vendor, uint16_t index) {
  pc::Regs r;
  r.eax = 0x02;
  r.ecx = device;
  r.edx = vendor;
  r.esi = index;
  if (!pci_call(r)) return 0;
  out = PciAddress{r.bh(), r.bl()};
  return 1;
}

namespace {
// AL holds the function, BX holds bus << 8 | devfn and DI the register offset. The bus is cut to
// its low byte.
pc::Regs config_regs(uint8_t fn, PciAddress a, uint8_t reg) {
  pc::Regs r;
  r.eax = fn;
  r.ebx = uint32_t(a.bus & 0xFF) << 8 | a.devfn;
  r.edi = reg;
  return r;
}
}  // namespace

int PciReadConfigByte(PciAddress a, uint8_t reg, uint8_t& out) {
  pc::Regs r = config_regs(0x08, a, reg);
  if (!pci_call(r)) return 0;
  out = r.cl();
  return 1;
}

int PciReadConfigWord(PciAddress a, uint8_t reg, uint16_t& out) {
  pc::Regs r = config_regs(0x09, a, reg);
  if (!pci_call(r)) return 0;
  out = r.cx();
  return 1;
}

int PciReadConfigDword(PciAddress a, uint8_t reg, uint32_t& out) {
  uint16_t lo = 0, hi = 0;
  // The double word is built from two word reads: the low half at reg and the high half at reg +
  // 2. Either read failing gives 0.
  if (!PciReadConfigWord(a, reg, lo) || !PciReadConfigWord(a, uint8_t(reg + 2), hi)) return 0;
  out = uint32_t(hi) << 16 | lo;
  return 1;
}

int PciWriteConfigByte(PciAddress a, uint8_t reg, uint8_t v) {
  pc::Regs r = config_regs(0x0B, a, reg);
  r.ecx = v;
  return pci_call(r);
}

int PciWriteConfigWord(PciAddress a, uint8_t reg, uint16_t v) {
  pc::Regs r = config_regs(0x0C, a, reg);
  r.ecx = v;
  return pci_call(r);
}

int PciWriteConfigDword(PciAddress a, uint8_t reg, uint32_t v) {
  pc::Regs r = config_regs(0x0D, a, reg);
  r.ecx = v;
  return pci_call(r);
}

uint32_t Mech2FirstBoard() {
  // The scan restarts at the first port. Mech2NextBoard continues from scanPort, so the first call
  // must come before any next call.
  boards().scanPort = kFirstScanPort;
  return Mech2NextBoard();
}

uint32_t Mech2NextBoard() {
  BoardState& s = boards();
  // Configuration space stays enabled for the whole scan and is turned off before the function
  // returns.
  pc::outp(kCse, 0x80);
  uint32_t result = kNoBoard;
  bool enable = false;
  while (result == kNoBoard) {
    // The loop ends at the first board found or once the port passes 0xCF00; past the last port
    // the result stays kNoBoard.
    if (s.scanPort > kLastScanPort) break;
    const uint16_t port = uint16_t(s.scanPort);
    uint16_t vendor = 0, device = 0;
    read_ids(port, vendor, device);
    if (is_kvx(vendor, device)) {
      uint32_t bar = 0;
      // The base register is read as four bytes, low byte first.
      for (int i = 0; i < 4; ++i) bar |= uint32_t(pc::inp(uint16_t(port + kCfgBar0 + i))) << (8 * i);
      result = bar & ~0xFu;
      const uint8_t command = pc::inp(uint16_t(port + kCfgCommand));
      const uint8_t sub = pc::inp(uint16_t(port + kCfgSubClass));
      if (sub == 0 && (command & 3) == 0) {
        pc::outp(uint16_t(port + kCfgCommand), uint8_t(command | 2));  // memory space on
        enable = true;
      }
    }
    // The port advances even when a board is found, so the next call resumes at the slot after it.
    s.scanPort += 0x100;
  }
  pc::outp(kCse, 0);
  // The card's VGA decoding is turned off through the memory window only after configuration space
  // is closed, and only when this scan enabled the board.
  if (result != kNoBoard && enable) disable_card_vga(result);
  return result;
}

uint32_t PciBiosFirstBoard() {
  BoardState& s = boards();
  if (!PciBiosPresent(nullptr)) return kNoBoard;
  PciAddress a;
  // The first chip's device id is tried before the second's. Only the index of the device found
  // moves on to 1.
  if (PciFindDevice(a, kFirstChipDevice, kPciVendor, 0)) {
    s.nextFirstChipIndex = 1;
  } else if (PciFindDevice(a, kSecondChipDevice, kPciVendor, 0)) {
    s.nextSecondChipIndex = 1;
  } else {
    return kNoBoard;
  }
  return pci_board_at(a);
}

uint32_t PciBiosNextBoard() {
  BoardState& s = boards();
  PciAddress a;
  // Every index of the first chip is used up before the second chip's indices are tried.
  if (PciFindDevice(a, kFirstChipDevice, kPciVendor, s.nextFirstChipIndex)) {
    ++s.nextFirstChipIndex;
  } else if (PciFindDevice(a, kSecondChipDevice, kPciVendor, uint16_t(s.nextSecondChipIndex))) {
    ++s.nextSecondChipIndex;
  } else {
    return kNoBoard;
  }
  return pci_board_at(a);
}

void ProbeFixedAddress(uint32_t address) {
  // The window must already be mapped at this address. Register 0x2000 mirrors device << 16 |
  // vendor, so any other value means no chip here and nothing is written.
  const uint32_t id = ReadWindow32(0x2000);
  if (id != kFirstChipPciId && id != kSecondChipPciId) return;
  // The board's mirror at 0x2010 gets the address, and bit 1 of 0x2004 is set.
  WriteWindow32(0x2010, address);
  WriteWindow8(0x2004, uint8_t(ReadWindow8(0x2004) | 0x02));
  // When the card decodes VGA (bit 10 of 0x1E50), the VGA enable port is turned back on.
  if (ReadWindow32(0x1E50) & (1u << 10)) pc::outp(kVgaEnablePort, 8);
}

int FindBoards() {
  BoardState& s = boards();
  // The count is reset first, so a second call rebuilds the table from scratch.
  s.count = 0;
  s.descriptor = AllocDescriptor();
  if (s.descriptor == 0) {
    // Without a descriptor nothing can be mapped; the table is left holding only its end record.
    s.table[0].windowBase = kTableEnd;
    return 0;
  }
  ProbeVideoBios();

  // When mechanism #2 finds any board, the PCI BIOS is never consulted, even if more boards are
  // reachable only through it.
  const uint32_t first = Mech2FirstBoard();
  if (first != kNoBoard) {
    for (uint32_t c = first; c != kNoBoard && s.count < kMaxBoards; c = Mech2NextBoard()) accept(c);
  } else if (PciBiosPresent(nullptr)) {
    for (uint32_t c = PciBiosFirstBoard(); c != kNoBoard && s.count < kMaxBoards; c = PciBiosNextBoard()) accept(c);
  }

  if (s.videoBios) pc::outp(kVgaEnablePort, 0);  // the VGA card's decoding off while fixed windows are probed
  for (uint32_t address : kFixedProbeAddresses) {
    if (s.count >= kMaxBoards) break;
    bool known = false;
    // A PCI board whose window is also a fixed address is already in the table; this flag keeps it
    // from being counted twice. ProbeFixedAddress still runs on it.
    for (int i = 0; i < s.count; ++i) known |= s.table[size_t(i)].windowBase == address;
    auto w = MapPhysical(s.descriptor, address, kWindowPages);
    if (!w) continue;
    s.window = *w;
    ProbeFixedAddress(address);
    if (!known && (ReadWindow32(0x1E48) & ~0xFu) == kChipId) {
      s.table[s.count++].windowBase = address;
      // With a video BIOS present, the ISA window's mirror at 0x2010 gets this value in place of
      // the plain address that ProbeFixedAddress wrote.
      if (s.videoBios && address == kIsaWindow) WriteWindow32(0x2010, 0x800AC000u);
    }
  }
  // With nothing found, give the VGA card its decoding back so that the program's message can be seen.
  if (s.count == 0 && s.videoBios) pc::outp(kVgaEnablePort, 8);
  // The end record sits right after the last board; with no boards it is table[0].
  s.table[s.count].windowBase = kTableEnd;
  return s.count > 0 ? 1 : 0;
}

// Writes 1 to option byte 0x40 of every chip the scan finds, with the bus forward register set to
// 0. The PCI BIOS is used only when the scan found none and a BIOS is present, and then every
// index of both device ids gets the byte.
void SetBoardOptionByte() {
  pc::outp(kCse, 0x80);
  pc::outp(kForward, 0);
  bool seen = false;
  for (uint32_t port = kFirstScanPort; port <= kLastScanPort; port += 0x100) {
    uint16_t vendor = 0, device = 0;
    read_ids(uint16_t(port), vendor, device);
    if (is_kvx(vendor, device)) {
      pc::outp(uint16_t(port + kCfgOption), 1);
      seen = true;
    }
  }
  pc::outp(kCse, 0);
  if (seen || !PciBiosPresent(nullptr)) return;
  for (uint16_t device : {kFirstChipDevice, kSecondChipDevice}) {
    PciAddress a;
    for (uint16_t i = 0; PciFindDevice(a, device, kPciVendor, i); ++i) PciWriteConfigByte(a, kCfgOption, 1);
  }
}

// Clears bit 2 of option byte 0x40 on the first chipset device the scan finds, and stops scanning
// there. A first-chip board seen in a slot before it also counts as "found".
void ClearChipsetBit() {
  pc::outp(kCse, 0x80);
  pc::outp(kForward, 0);
  bool changed = false, seen = false;
  for (uint32_t port = kFirstScanPort; port <= kLastScanPort; port += 0x100) {
    uint16_t vendor = 0, device = 0;
    read_ids(uint16_t(port), vendor, device);
    if (vendor == kChipsetVendor && device == kChipsetDevice) {
      const uint16_t reg = uint16_t(port + kCfgOption);
      pc::outp(reg, uint8_t(pc::inp(reg) & ~0x04));
      changed = true;
      break;
    }
    if (vendor == kPciVendor && device == kFirstChipDevice) seen = true;
  }
  pc::outp(kCse, 0);
  // The PCI BIOS fallback runs only when the scan changed nothing, saw no first-chip board and a
  // BIOS is present.
  if (changed || seen || !PciBiosPresent(nullptr)) return;
  PciAddress a;
  uint8_t v = 0;
  if (PciFindDevice(a, kChipsetDevice, kChipsetVendor, 0) && PciReadConfigByte(a, kCfgOption, v))
    PciWriteConfigByte(a, kCfgOption, uint8_t(v & ~0x04));
}

// Uses its own descriptor rather than the board state's, so the cached window is left as it was.
void EnableAllBoards() {
  const uint32_t descriptor = AllocDescriptor();
  if (descriptor == 0 || !PciBiosPresent(nullptr)) return;
  for (uint16_t device : {kFirstChipDevice, kSecondChipDevice}) {
    PciAddress a;
    for (uint16_t i = 0; PciFindDevice(a, device, kPciVendor, i); ++i) {
      uint32_t bar = 0;
      uint8_t command = 0;
      if (!PciReadConfigDword(a, kCfgBar0, bar) || !PciReadConfigByte(a, kCfgCommand, command)) continue;
      // Boards that already decode I/O or memory are skipped, so only disabled boards are enabled
      // and changed.
      if (command & 3) continue;
      PciWriteConfigByte(a, kCfgCommand, uint8_t(command | 2));
      if (auto w = MapPhysical(descriptor, bar & ~0xFu, kWindowPages)) {
        // Clears the card's VGA decoding bit (bit 2 of byte 0x1E51) through the new mapping
        // directly.
        const pc::FarPtr cfg{w->sel, 0x1E51};
        pc::far_write8(cfg, uint8_t(pc::far_read8(cfg) & ~0x04));
      }
    }
  }
}

}  // namespace vrek
