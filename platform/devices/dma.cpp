// The pair of 8237 DMA controllers with the EISA high page and extended-mode registers.
#include "platform/devices/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/core/machine.h"

namespace pc {

namespace {
// Controller registers by index: controller 1 at ports 0x00-0x0F, controller 2 at 0xC0 + 2*index.
enum Reg : int {
  kStatusCommand = 8,
  kRequest = 9,
  kSingleMask = 0xA,
  kMode = 0xB,
  kClearFlipFlop = 0xC,
  kMasterClear = 0xD,  // read: temporary register
  kClearMask = 0xE,
  kAllMask = 0xF,
};
constexpr uint8_t kCommandDisable = 0x04;  // command bit 2: controller disabled

// Page register port of each channel (the high page sits 0x400 above it).
constexpr std::array<uint16_t, 8> kPagePort = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
constexpr uint16_t kExtMode1 = 0x40B, kExtMode2 = 0x4D6;  // EISA extended mode, channels 0-3 / 4-7

// Linear search of kPagePort; -1 means the port is a page port no channel uses, which in() and
// out() then treat as a plain latch in spare_page_.
int channel_of_page_port(uint16_t port) {
  for (int ch = 0; ch < 8; ++ch)
    if (kPagePort[size_t(ch)] == port) return ch;
  return -1;
}
}  // namespace

// The 0x81-0x8F claim covers every ISA page port, both used and spare. The high pages are claimed
// one port at a time, so only the eight that map to a channel answer above 0x400.
Dma::Dma(Machine& m) : m_(m) {
  m.ports().claim(0x00, 0x0F, this);
  m.ports().claim(0xC0, 0xDF, this);
  m.ports().claim(0x81, 0x8F, this);
  for (uint16_t p : kPagePort) m.ports().claim(uint16_t(p + 0x400), uint16_t(p + 0x400), this);
  m.ports().claim(kExtMode1, kExtMode1, this);
  m.ports().claim(kExtMode2, kExtMode2, this);
  // Channels 4-7 move words; channel 4 carries controller 1 (cascade) and is open from power-on.
  for (int ch = 4; ch < 8; ++ch) ch_[size_t(ch)].ext_mode = kExtSizeWords;
  ch_[4].mode = kModeCascade;
  ch_[4].masked = false;
  m.add_dump([this] { return dump(); });
}

// ---- Addresses ----------------------------------------------------------------------------------

uint32_t Dma::physical(const Chan& c) const {
  // Word channels drop page bit 0 and shift the word counter left once, so one page spans 128 KB.
  // For example, page 0x13 with cur_addr 0x9800 gives (0x12 << 16) | 0x13000 = 0x133000.
  uint32_t high = uint32_t(c.high_page) << 24;
  if (words(c)) return high | (uint32_t(c.page & 0xFE) << 16) | (uint32_t(c.cur_addr) << 1);
  return high | (uint32_t(c.page) << 16) | c.cur_addr;
}

void Dma::set_page(Chan& c, uint8_t v) {
  // Writing the ISA page register clears the EISA high page, so ISA-only software reaches low memory.
  c.page = c.base_page = v;
  c.high_page = c.base_high_page = 0;
  // Clearing warned lets the reprogrammed channel log a wrap or high address once more.
  c.warned = false;
}

// ---- Ports ----------------------------------------------------------------------------------------

uint32_t Dma::in(uint16_t port, int width) {
  uint32_t v = 0;
  // Each byte of a wide access is served as its own port. Bytes on ports this device does not own
  // read as 0xFF.
  for (int i = 0; i < width; ++i) {
    auto p = uint16_t(port + i);
    uint8_t b = 0xFF;
    if (m_.ports().owner(p) == this) {
      if (p <= 0x0F) {
        b = reg_read(0, p);
      } else if (p >= 0xC0 && p <= 0xDF) {
        // Controller 2 registers sit on even ports, so an odd port maps to the same index as the
        // even port below it.
        b = reg_read(1, (p - 0xC0) >> 1);
      } else if (p >= 0x81 && p <= 0x8F) {
        int ch = channel_of_page_port(p);
        b = ch >= 0 ? ch_[size_t(ch)].page : spare_page_[p & 0xF];
      } else if (p >= 0x481 && p <= 0x48F) {
        int ch = channel_of_page_port(uint16_t(p - 0x400));
        if (ch >= 0) b = ch_[size_t(ch)].high_page;
      }
      // The extended-mode registers are write-only and read as open bus.
    }
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

void Dma::out(uint16_t port, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) {
    auto p = uint16_t(port + i);
    auto b = uint8_t(v >> (8 * i));
    if (m_.ports().owner(p) != this) continue;
    if (p <= 0x0F) {
      reg_write(0, p, b);
    } else if (p >= 0xC0 && p <= 0xDF) {
      reg_write(1, (p - 0xC0) >> 1, b);
    } else if (p >= 0x81 && p <= 0x8F) {
      int ch = channel_of_page_port(p);
      if (ch >= 0) set_page(ch_[size_t(ch)], b);
      else spare_page_[p & 0xF] = b;
    } else if (p >= 0x481 && p <= 0x48F) {
      int ch = channel_of_page_port(uint16_t(p - 0x400));
      if (ch >= 0) {
        Chan& c = ch_[size_t(ch)];
        c.high_page = c.base_high_page = b;
        c.warned = false;
      }
    } else if (p == kExtMode1 || p == kExtMode2) {
      // Bits 0-1 pick the channel within the controller. The whole byte is stored, but words()
      // looks only at bits 2-3. Setting ext_written makes a later wrap carry into the page
      // registers instead of logging.
      Chan& c = ch_[size_t((p == kExtMode2 ? 4 : 0) + (b & 3))];
      c.ext_mode = b;
      c.ext_written = true;
    }
  }
}

uint8_t Dma::reg_read(int ctl, int reg) {
  Controller& k = ctl_[size_t(ctl)];
  if (reg < 8) {
    const Chan& c = ch_[size_t(ctl * 4 + (reg >> 1))];
    // Each address or count read toggles the shared flip-flop, so two reads return the low byte
    // and then the high byte. Odd register indexes are counts.
    uint16_t v = (reg & 1) ? c.cur_count : c.cur_addr;
    bool high = k.flipflop;
    k.flipflop = !k.flipflop;
    return uint8_t(high ? v >> 8 : v);
  }
  switch (reg) {
    // Reading status clears the terminal-count flags of all four channels of this controller. A
    // second read therefore shows them only if terminal count was reached again.
    case kStatusCommand: {
      // Bits 0-3: reached terminal count since the last read (cleared by reading); 4-7: requests.
      uint8_t s = 0;
      for (int i = 0; i < 4; ++i) {
        Chan& c = ch_[size_t(ctl * 4 + i)];
        if (c.tc) s |= uint8_t(1u << i);
        if (c.request) s |= uint8_t(0x10u << i);
        c.tc = false;
      }
      return s;
    }
    case kMasterClear:
      return k.temp;
    case kAllMask: {
      // The upper four bits always read as set.
      uint8_t mask = 0xF0;
      for (int i = 0; i < 4; ++i)
        if (ch_[size_t(ctl * 4 + i)].masked) mask |= uint8_t(1u << i);
      return mask;
    }
    default:
      return 0xFF;
  }
}

void Dma::reg_write(int ctl, int reg, uint8_t v) {
  Controller& k = ctl_[size_t(ctl)];
  if (reg < 8) {
    Chan& c = ch_[size_t(ctl * 4 + (reg >> 1))];
    bool high = k.flipflop;
    k.flipflop = !k.flipflop;
    uint16_t& base = (reg & 1) ? c.base_count : c.base_addr;
    // The flip-flop picks which half of the base register is replaced; the other half is kept.
    base = high ? uint16_t((base & 0x00FF) | (v << 8)) : uint16_t((base & 0xFF00) | v);
    ((reg & 1) ? c.cur_count : c.cur_addr) = base;  // writes load the base and the current register
    c.warned = false;
    return;
  }
  // The channel picked by bits 0-1 of the value is used only by the request, single-mask and mode
  // cases.
  Chan& sel = ch_[size_t(ctl * 4 + (v & 3))];
  switch (reg) {
    case kStatusCommand: k.command = v; break;
    case kRequest: sel.request = v & 4; break;
    case kSingleMask: sel.masked = v & 4; break;
    case kMode: sel.mode = v; break;
    case kClearFlipFlop: k.flipflop = false; break;
    case kMasterClear: master_clear(ctl); break;
    case kClearMask:
      for (int i = 0; i < 4; ++i) ch_[size_t(ctl * 4 + i)].masked = false;
      break;
    case kAllMask:
      for (int i = 0; i < 4; ++i) ch_[size_t(ctl * 4 + i)].masked = v & (1u << i);
      break;
    default: break;
  }
}

void Dma::master_clear(int ctl) {
  // This resets the flip-flop, command and temporary register together, so the next address or
  // count byte is taken as the low one.
  ctl_[size_t(ctl)] = Controller{};
  for (int i = 0; i < 4; ++i) {
    Chan& c = ch_[size_t(ctl * 4 + i)];
    c.masked = true;
    c.tc = false;
    c.request = false;
  }
}

// ---- Transfers ------------------------------------------------------------------------------------

size_t Dma::pull(int ch, uint8_t* dst, size_t n) {
  if (ch < 0 || ch >= kChannels) {
    m_.log().warn(m_.clock().now(), "DMA pull from channel " + std::to_string(ch) + ", which does not exist");
    return 0;
  }
  Chan& c = ch_[size_t(ch)];
  // A masked channel or a disabled controller gives nothing, and nothing is logged.
  if (c.masked || (ctl_[size_t(controller_of(ch))].command & kCommandDisable)) return 0;
  // Cascade needs both top bits set. Any type other than read (memory to device) is refused, and
  // the warning is logged once until the channel is reprogrammed.
  if ((c.mode & kModeCascade) == kModeCascade || (c.mode & kModeTypeMask) != kModeRead) {
    if (!c.warned) {
      c.warned = true;
      m_.log().warn(m_.clock().now(), "DMA channel " + std::to_string(ch) +
                                          " is not programmed for a memory-to-device transfer");
    }
    return 0;
  }
  const size_t unit = words(c) ? 2 : 1;
  const bool down = c.mode & kModeDecrement;
  size_t done = 0;
  // The loop runs only while a whole unit fits, so a word channel leaves an odd trailing byte of n
  // unfilled.
  while (done + unit <= n) {
    // Units before terminal count, before the 16-bit address counter wraps, and that fit.
    uint32_t left = uint32_t(c.cur_count) + 1;
    uint32_t to_wrap = down ? uint32_t(c.cur_addr) + 1 : 0x10000u - c.cur_addr;
    // k is the smallest of three limits. For example, cur_addr 0xFFFE counting up, cur_count 3 and
    // n 8 give left 4, to_wrap 2 and k 2, so the wrap is handled before terminal count.
    auto k = uint32_t(std::min<size_t>({left, to_wrap, (n - done) / unit}));
    uint32_t a = physical(c);
    if (a >= 0x1000000u && !c.warned) {
      c.warned = true;
      char buf[96];
      std::snprintf(buf, sizeof buf, "DMA channel %d reads above 16 MB at 0x%08X", ch, a);
      m_.log().warn(m_.clock().now(), buf);
    }
    const size_t bytes = size_t(k) * unit;
    uint8_t* out = dst + done;
    if (!down) {
      // When the whole span is plain readable memory, it is copied in one step. Otherwise each
      // byte goes through the physical bus.
      if (m_.mem().is_readable(a, uint32_t(bytes))) std::memcpy(out, m_.mem().host(a), bytes);
      else
        for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(m_.phys().read(a + uint32_t(i), 1));
    } else {
      // Each unit is read at its own address, the address stepping down between units.
      for (uint32_t u = 0; u < k; ++u)
        for (size_t b = 0; b < unit; ++b)
          out[u * unit + b] = uint8_t(m_.phys().read(a - uint32_t(u * unit) + uint32_t(b), 1));
    }
    done += bytes;
    // At terminal count, cur_count wraps to 0xFFFF. That value is what channel() reports until
    // auto-init reloads it.
    c.cur_count = uint16_t(c.cur_count - k);
    c.cur_addr = uint16_t(down ? c.cur_addr - k : c.cur_addr + k);
    // k equal to to_wrap means the 16-bit counter has just rolled over. more is true only if units
    // remain before terminal count, so a wrap landing exactly on the last unit is not logged.
    if (k == to_wrap) step_address(c, k < left);
    if (k == left) {
      c.tc = true;
      if (!(c.mode & kModeAutoInit)) {
        c.masked = true;  // a single buffer is finished; the channel masks itself
        break;
      }
      // Auto-init reloads from the base registers, including the base pages, which undoes any EISA
      // page carry made during the buffer. The loop then goes on filling dst in the same call.
      c.cur_addr = c.base_addr;
      c.cur_count = c.base_count;
      c.page = c.base_page;
      c.high_page = c.base_high_page;
    }
  }
  return done;
}

void Dma::step_address(Chan& c, bool more) {
  // The 16-bit address counter has just wrapped. An EISA channel carries into its page registers;
  // an ISA channel stays inside its 64 KB (bytes) or 128 KB (words) page, which is logged.
  if (c.ext_written) {
    int step = words(c) ? 2 : 1;
    bool down = c.mode & kModeDecrement;
    auto pages = uint16_t((c.high_page << 8) | c.page);
    // Page and high page are stepped as one 16-bit value, by 2 for word channels, so the carry
    // passes from bit 23 into the high page.
    pages = uint16_t(down ? pages - step : pages + step);
    c.page = uint8_t(pages);
    c.high_page = uint8_t(pages >> 8);
    return;
  }
  if (more && !c.warned) {
    c.warned = true;
    // The channel number is taken from the position of c within ch_, for the log message.
    int ch = int(&c - ch_.data());
    m_.log().warn(m_.clock().now(), "DMA channel " + std::to_string(ch) + " wrapped around its " +
                                        (words(c) ? "128 KB" : "64 KB") + " page");
  }
}

Dma::Channel Dma::channel(int ch) const {
  // ch & 7 keeps any index within the eight channels rather than rejecting it.
  const Chan& c = ch_[size_t(ch & 7)];
  uint32_t unit = words(c) ? 2 : 1;
  // remaining is in bytes: (cur_count + 1) units times the unit size.
  return {physical(c),       (uint32_t(c.cur_count) + 1) * unit,
          c.masked,          bool(c.mode & kModeAutoInit),
          c.ext_written,     words(c),
          c.mode};
}

std::string Dma::dump() const {
  std::string s = "DMA:";
  char buf[96];
  for (int ch = 0; ch < kChannels; ++ch) {
    const Chan& c = ch_[size_t(ch)];
    // Masked channels are left out of the dump, except channel 4, which is always shown.
    if (c.masked && ch != 4) continue;
    std::snprintf(buf, sizeof buf, " ch%d addr=%08X count=%04X mode=%02X%s%s", ch, physical(c), c.cur_count,
                  c.mode, c.ext_written ? " eisa" : "", c.masked ? " masked" : "");
    s += buf;
  }
  return s + "\n";
}

}  // namespace pc
