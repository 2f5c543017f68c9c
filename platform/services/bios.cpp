// The BIOS services: timer tick, keyboard interrupt and buffer, time of day and text video.
#include "platform/services/bios.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/core/machine.h"
#include "platform/dos/console.h"
#include "platform/devices/pit.h"

namespace pc {

namespace {

// The tick count wraps to 0 when it reaches kTicksPerDay, and setting it back raises the midnight
// flag.
constexpr uint32_t kTicks = 0x46C, kMidnight = 0x470, kTicksPerDay = 0x1800B0;
constexpr uint32_t kFlags1 = 0x417, kFlags2 = 0x418, kKbdHead = 0x41A, kKbdTail = 0x41C;
constexpr uint32_t kKbdStart = 0x480, kKbdEnd = 0x482, kKbdState = 0x496;
constexpr uint32_t kMode = 0x449, kCols = 0x44A, kCursor = 0x450, kCursorType = 0x460, kRows = 0x484;
constexpr uint64_t kBiosPeriod = 65536;  // PIT ticks per 18.2 Hz BIOS tick (54925 us)

// Flag bits of 0x417 / 0x418 / 0x496.
constexpr uint8_t kRShift = 0x01, kLShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kScrollOn = 0x10, kNumOn = 0x20, kCapsOn = 0x40, kInsertOn = 0x80;
constexpr uint8_t kLCtrlDown = 0x01, kLAltDown = 0x02, kPauseOn = 0x08;
constexpr uint8_t kLastE0 = 0x02, kRCtrlDown = 0x04, kRAltDown = 0x08;

// US layout, scan codes 0x00-0x39: unshifted and shifted ASCII (0 = none).
constexpr std::array<char, 0x3A> kNormal = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,    'q', 'w', 'e', 'r',
    't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's', 'd', 'f', 'g', 'h',  'j', 'k', 'l', ';',
    '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
constexpr std::array<char, 0x3A> kShifted = {
    0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,   0,   'Q', 'W', 'E', 'R',
    'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,   'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', ':',
    '"', '~', 0,   '|', 'Z', 'X', 'C', 'V', 'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};
// Indexed by scan - 0x47 for the 13 keypad codes. For example, scan 0x4F gives index 8, which is
// '1'.
constexpr char kKeypad[] = "789-456+1230.";  // scan 0x47-0x53 with Num Lock

// Valid only for scan < kNormal.size(); translate checks that bound before calling it.
bool is_letter(uint8_t scan) { return kNormal[scan] >= 'a' && kNormal[scan] <= 'z'; }

}  // namespace

// The int 8 token is kept so that timer can tell whether a program has hooked vector 8 over it.
Bios::Bios(Machine& m) : m_(m) {
  int8_ = m.builtin_token("bios int 8", [this] { timer(); });
  int9_ = m.builtin_token("bios int 9", [this] { keyboard(); });
  m.set_pm_vector(0x08, int8_);
  m.set_pm_vector(0x09, int9_);
  m.set_service(0x10, [this](Regs& r) { video(r); });
  m.set_service(0x16, [this](Regs& r) { keys(r); });
  m.set_service(0x1A, [this](Regs& r) { time_of_day(r); });
  bda8(kFlags1) = 0;  // no shifts, all locks off at power-on
  set_bda16(kCursorType, 0x0607);
}

// The BIOS data area is reached through host memory directly. The 16-bit accessors use memcpy so
// that any alignment works.
uint8_t& Bios::bda8(uint32_t a) const { return *m_.mem().host(a); }
uint16_t Bios::bda16(uint32_t a) const {
  uint16_t v;
  std::memcpy(&v, m_.mem().host(a), 2);
  return v;
}
void Bios::set_bda16(uint32_t a, uint16_t v) const { std::memcpy(m_.mem().host(a), &v, 2); }

// ---- int 8 ---------------------------------------------------------------------------------------

void Bios::timer() {
  uint64_t now = m_.clock().now();
  uint32_t period = m_.pit().period0();
  bool hooked = m_.pm_vector(0x08) != int8_;
  bool run = true;
  // Rate handling is needed only when PIT channel 0 has been set faster than the BIOS period.
  if (period < kBiosPeriod) {
    if (hooked) {
      // A program that speeds the timer up chains here at its own pace: the BIOS keeps 18.2 Hz by
      // running only when a 54925 us slot falls due within this interrupt's period.
      run = now + period > due_;
    } else if (!warned_rate_) {
      warned_rate_ = true;
      m_.log().warn(now, "timer reprogrammed with the BIOS owning int 8: the tick count runs at the PIT rate");
    }
  }
  if (run) {
    // due_ steps one period from the last slot, so chained ticks do not drift. If now is already
    // more than a period past due_, as after a long gap, the schedule restarts from now: due_
    // 65536 and now 262144 give 327680.
    due_ = now > due_ + kBiosPeriod ? now + kBiosPeriod : due_ + kBiosPeriod;
    ++ticks_run_;
    uint32_t t;
    std::memcpy(&t, m_.mem().host(kTicks), 4);
    if (++t >= kTicksPerDay) {
      t = 0;
      bda8(kMidnight) = 1;
    }
    std::memcpy(m_.mem().host(kTicks), &t, 4);
    // The user hook at vector 0x1C is called once for each counted tick, never for skipped
    // interrupts.
    m_.call_handler(m_.pm_vector(0x1C));
  }
  // The end of interrupt goes to the PIC on every interrupt, including the skipped ones.
  m_.ports().out(0x20, 1, 0x20);
}

// ---- int 9 and the keyboard buffer ---------------------------------------------------------------

uint16_t Bios::peek_key() const { return bda16(0x400 + bda16(kKbdHead)); }

bool Bios::key_pending() const { return bda16(kKbdHead) != bda16(kKbdTail); }

// Head and tail are offsets from 0x400 into a ring of 2-byte words between kKbdStart and kKbdEnd.
// Callers check key_pending first, since an empty ring has head equal to tail.
uint16_t Bios::pop_key() {
  uint16_t head = bda16(kKbdHead);
  uint16_t w = bda16(0x400 + head);
  head = uint16_t(head + 2);
  if (head >= bda16(kKbdEnd)) head = bda16(kKbdStart);
  set_bda16(kKbdHead, head);
  return w;
}

// One slot always stays unused, so a full ring (next == head) can be told apart from an empty one.
void Bios::push_key(uint16_t word) {
  uint16_t tail = bda16(kKbdTail);
  uint16_t next = uint16_t(tail + 2);
  if (next >= bda16(kKbdEnd)) next = bda16(kKbdStart);
  if (next == bda16(kKbdHead)) {
    m_.pit().beep();  // buffer full: the key is lost
    return;
  }
  set_bda16(0x400 + tail, word);
  set_bda16(kKbdTail, next);
}

// The returned word is scan << 8 | ascii, and 0 means no key is stored. Alt takes precedence over
// Ctrl, which takes precedence over Shift.
uint16_t Bios::translate(uint8_t scan, bool e0) const {
  uint8_t f = bda8(kFlags1);
  bool shift = f & (kLShift | kRShift), ctrl = f & kCtrl, alt = f & kAlt;
  auto w = [](uint8_t s, uint8_t a) { return uint16_t(s << 8 | a); };
  if (e0) {
    if (scan == 0x1C) return w(0xE0, ctrl ? 0x0A : 0x0D);  // keypad Enter
    if (scan == 0x35) return alt ? w(0xA4, 0) : ctrl ? w(0x95, 0) : w(0xE0, '/');
    if (scan >= 0x47 && scan <= 0x53) {  // grey cursor block
      static constexpr uint8_t kCtrlScan[13] = {0x77, 0x8D, 0x84, 0, 0x73, 0, 0x74, 0, 0x75, 0x91, 0x76, 0x92, 0x93};
      // Alt on a grey key adds 0x50 to the scan, so 0x48 becomes 0x98.
      if (alt) return w(uint8_t(scan + 0x50), 0);
      // A zero entry gives no key.
      if (ctrl) return kCtrlScan[scan - 0x47] ? w(kCtrlScan[scan - 0x47], 0xE0) : 0;
      // The ascii 0xE0 marks a grey key; keys() strips it for the original functions.
      return w(scan, 0xE0);
    }
    return 0;
  }
  if (scan >= 0x3B && scan <= 0x44) {  // F1-F10
    // For example, Shift+F3 (scan 0x3D) gives 0x54 + 2 = 0x56.
    uint8_t base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
    return w(uint8_t(base + scan - 0x3B), 0);
  }
  if (scan == 0x57 || scan == 0x58) {  // F11, F12
    uint8_t base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
    return w(uint8_t(base + scan - 0x57), 0);
  }
  if (scan >= 0x47 && scan <= 0x53) {  // keypad
    // Keypad minus and plus give their characters whatever the shift and lock state.
    if (scan == 0x4A || scan == 0x4E) return w(scan, scan == 0x4A ? '-' : '+');
    // Num Lock and Shift cancel each other: with both on, the keypad gives cursor words.
    bool digits = bool(f & kNumOn) != shift;
    if (alt || ctrl) return 0;
    if (digits) return w(scan, uint8_t(kKeypad[scan - 0x47]));
    // Keypad 5 gives no key unless it is giving digits.
    return scan == 0x4C ? 0 : w(scan, 0);
  }
  if (scan >= kNormal.size()) return 0;
  if (alt) {
    if (is_letter(scan) || scan == 0x1A || scan == 0x1B || (scan >= 0x27 && scan <= 0x29) || scan == 0x2B ||
        (scan >= 0x33 && scan <= 0x35))
      return w(scan, 0);
    // For example, Alt+1 (scan 0x02) gives 0x78.
    if (scan >= 0x02 && scan <= 0x0D) return w(uint8_t(scan + 0x76), 0);  // Alt+1 .. Alt+= : 78h-83h
    if (scan == 0x01 || scan == 0x0E || scan == 0x1C) return w(scan, 0);
    if (scan == 0x39) return w(scan, ' ');
    return 0;
  }
  if (ctrl) {
    // Ctrl+letter gives the letter's control code: Ctrl+C gives 'c' - 'a' + 1 = 3.
    if (is_letter(scan)) return w(scan, uint8_t(kNormal[scan] - 'a' + 1));
    switch (scan) {
      case 0x01: return w(scan, 27);
      case 0x03: return w(scan, 0);     // Ctrl+2 = NUL
      case 0x07: return w(scan, 0x1E);  // Ctrl+6
      case 0x0C: return w(scan, 0x1F);  // Ctrl+-
      case 0x0E: return w(scan, 0x7F);
      case 0x0F: return w(0x94, 0);
      case 0x1A: return w(scan, 0x1B);
      case 0x1B: return w(scan, 0x1D);
      case 0x1C: return w(scan, 0x0A);
      case 0x2B: return w(scan, 0x1C);
      case 0x39: return w(scan, ' ');
      default: return 0;
    }
  }
  bool up = shift;
  // Caps Lock inverts Shift for letters only.
  if (is_letter(scan) && (f & kCapsOn)) up = !up;
  char c = up ? kShifted[scan] : kNormal[scan];
  // kShifted holds 0 for Tab, which would mean no key, so Shift+Tab is returned explicitly with
  // ascii 0.
  if (scan == 0x0F && shift) return w(scan, 0);  // Shift+Tab
  return c ? w(scan, uint8_t(c)) : 0;
}

// Every path ends with an end of interrupt, including prefix bytes and modifier keys, which store
// nothing in the buffer.
void Bios::keyboard() {
  uint8_t b = uint8_t(m_.ports().in(0x60, 1));
  auto eoi = [this] { m_.ports().out(0x20, 1, 0x20); };
  uint8_t& state = bda8(kKbdState);
  // After an E1, the next five bytes of the Pause sequence are swallowed. The pause flag toggles
  // once for each sequence.
  if (pause_skip_ > 0) {
    --pause_skip_;
    eoi();
    return;
  }
  // The prefix is remembered in kKbdState for the next byte, which clears it.
  if (b == 0xE0) {
    state |= kLastE0;
    eoi();
    return;
  }
  if (b == 0xE1) {  // Pause: E1 1D 45 E1 9D C5
    pause_skip_ = 5;
    bda8(kFlags2) ^= kPauseOn;
    eoi();
    return;
  }
  bool e0 = state & kLastE0;
  state &= uint8_t(~kLastE0);
  bool brk = b & 0x80;
  uint8_t scan = b & 0x7F;
  uint8_t& f1 = bda8(kFlags1);
  uint8_t& f2 = bda8(kFlags2);
  auto set = [](uint8_t& v, uint8_t bit, bool on) { v = on ? uint8_t(v | bit) : uint8_t(v & ~bit); };
  // A lock key toggles only on the press that sets its down bit, so typematic repeats do not
  // toggle it again. Release clears the down bit.
  auto lock = [&](uint8_t on_bit, uint8_t down_bit) {
    if (!brk && !(f2 & down_bit)) f1 ^= on_bit;
    set(f2, down_bit, !brk);
  };
  switch (scan) {
    case 0x2A:
      // Shift codes that carry an E0 prefix are ignored and leave the shift flags unchanged.
      if (!e0) set(f1, kLShift, !brk);
      eoi();
      return;
    case 0x36:
      if (!e0) set(f1, kRShift, !brk);
      eoi();
      return;
    case 0x1D:
      set(e0 ? state : f2, e0 ? kRCtrlDown : kLCtrlDown, !brk);
      set(f1, kCtrl, (f2 & kLCtrlDown) || (state & kRCtrlDown));
      eoi();
      return;
    case 0x38:
      set(e0 ? state : f2, e0 ? kRAltDown : kLAltDown, !brk);
      set(f1, kAlt, (f2 & kLAltDown) || (state & kRAltDown));
      eoi();
      return;
    case 0x3A: lock(kCapsOn, 0x40); eoi(); return;
    case 0x45: lock(kNumOn, 0x20); eoi(); return;
    case 0x46:
      if (!e0) lock(kScrollOn, 0x10);
      eoi();
      return;
    default: break;
  }
  // Insert toggles for the grey Insert, or for keypad 0 when it is not giving a digit. Bit 0x80 of
  // kFlags2 blocks repeats, and the key is still translated and stored below.
  if (scan == 0x52 && !brk && (e0 || !(bool(f1 & kNumOn) != bool(f1 & (kLShift | kRShift))))) {
    if (!(f2 & 0x80)) f1 ^= kInsertOn;
    f2 |= 0x80;
  } else if (scan == 0x52 && brk) {
    f2 &= 0x7F;
  }
  // Only presses store keys; releases only update state.
  if (!brk)
    if (uint16_t w = translate(scan, e0)) push_key(w);
  eoi();
}

// ---- int 16h -------------------------------------------------------------------------------------

void Bios::keys(Regs& r) {
  uint8_t fn = r.ah();
  bool extended = fn >= 0x10;
  auto plain = [extended](uint16_t w) -> uint16_t {
    if (extended) return w;
    // The original functions see the grey keys as their keypad twins.
    uint8_t scan = uint8_t(w >> 8), ascii = uint8_t(w);
    // plain() strips the grey marker, and a scan of 0xE0 (keypad Enter or '/') becomes 0x1C or
    // 0x35.
    if (ascii == 0xE0 && scan != 0) ascii = 0;
    if (scan == 0xE0) scan = (ascii == 0x0D || ascii == 0x0A) ? 0x1C : 0x35;
    return uint16_t(scan << 8 | ascii);
  };
  switch (fn) {
    case 0x00:
    case 0x10: {
      // While the run unwinds with no key waiting, AX is 0 and nothing is taken.
      if (!key_pending() && Machine::unwinding()) {
        // A destructor asking for a key while the run ends: no key comes, and the wait would never end.
        r.set_ax(0);
        return;
      }
      if (!key_pending()) {
        // The BIOS waits with interrupts enabled, then returns with the caller's flag.
        bool saved = m_.interrupts_enabled();
        m_.set_if(true);
        // Each empty pass reports an empty poll and idles, so the clock and keyboard interrupts
        // can bring a key.
        while (!key_pending()) {
          m_.input_poll_empty();
          m_.idle();
        }
        m_.set_if(saved);
      }
      r.set_ax(plain(pop_key()));
      m_.input_taken();
      return;
    }
    case 0x01:
    case 0x11:
      // ZF set means no key; the key is left in the buffer when ZF is clear.
      if (!key_pending()) {
        r.set_zf(true);
        m_.input_poll_empty();
        m_.queried();
        return;
      }
      r.set_zf(false);
      r.set_ax(plain(peek_key()));
      return;
    case 0x02:
    case 0x12: {
      uint8_t f1 = bda8(kFlags1), f2 = bda8(kFlags2), st = bda8(kKbdState);
      r.set_al(f1);
      if (fn == 0x12)
        r.set_ah(uint8_t((f2 & kLCtrlDown) | (f2 & kLAltDown) | (st & kRCtrlDown) | (st & kRAltDown) |
                         (f2 & 0x70) | ((f2 & 0x04) << 5)));
      m_.queried();
      return;
    }
    case 0x05:  // store a key in the buffer: AL = 1 when full
      // This repeats push_key's full test, including the wrap from kKbdEnd to kKbdStart, so AL = 1
      // is reported instead of a beep.
      if (bda16(kKbdTail) + 2 == bda16(kKbdHead) ||
          (bda16(kKbdTail) + 2 >= bda16(kKbdEnd) && bda16(kKbdHead) == bda16(kKbdStart))) {
        r.set_al(1);
        return;
      }
      push_key(r.cx());
      r.set_al(0);
      return;
    default:
      // The registers come back unchanged.
      m_.log().warn(m_.clock().now(), "int 16h: unsupported function " + std::to_string(fn));
      return;
  }
}

// ---- int 1Ah -------------------------------------------------------------------------------------

void Bios::time_of_day(Regs& r) {
  switch (r.ah()) {
    // The 32-bit count is split with CX high and DX low. AL gives the midnight flag, which reading
    // clears.
    case 0x00: {
      uint32_t t;
      std::memcpy(&t, m_.mem().host(kTicks), 4);
      r.set_cx(uint16_t(t >> 16));
      r.set_dx(uint16_t(t));
      r.set_al(bda8(kMidnight));
      bda8(kMidnight) = 0;
      m_.queried();
      return;
    }
    case 0x01: {
      uint32_t t = uint32_t(r.cx()) << 16 | r.dx();
      std::memcpy(m_.mem().host(kTicks), &t, 4);
      bda8(kMidnight) = 0;
      return;
    }
    case 0xB1:
      // PCI BIOS calls go to pci_bios_ when one is set.
      if (pci_bios_) {
        pci_bios_(r);
        return;
      }
      r.set_ah(0x81);  // no PCI BIOS: function not supported
      r.set_cf(true);
      return;
    default:
      // Any other function only sets CF.
      r.set_cf(true);
      return;
  }
}

// ---- int 10h -------------------------------------------------------------------------------------

void Bios::put_cell(int row, int col, uint8_t ch, uint8_t attr) const {
  // Cells are 80 per row, row-major, each a character byte followed by an attribute byte.
  uint8_t* cell = m_.mem().host(layout::kTextBuffer + uint32_t(row * 80 + col) * 2);
  cell[0] = ch;
  cell[1] = attr;
}

// The window is clamped to the 25x80 screen. An empty window does nothing, and 0 lines, or more
// lines than the window has, blanks it.
void Bios::scroll(int lines, uint8_t attr, int top, int left, int bottom, int right, bool up) const {
  bottom = std::min(bottom, 24);
  right = std::min(right, 79);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;  // 0 clears the window
  uint8_t* base = m_.mem().host(layout::kTextBuffer);
  auto row_ptr = [&](int row) { return base + (row * 80 + left) * 2; };
  size_t width = size_t(right - left + 1) * 2;
  if (up) {
    // Scrolling rows 0 to 24 up by 1 moves rows 1 to 24 to 0 to 23; row 24 is then blanked.
    for (int row = top; row + lines <= bottom; ++row) std::memmove(row_ptr(row), row_ptr(row + lines), width);
    for (int row = bottom - lines + 1; row <= bottom; ++row)
      for (int c = left; c <= right; ++c) put_cell(row, c, ' ', attr);
  } else {
    // Scrolling down copies from the bottom up, so no source row is overwritten before it is
    // moved.
    for (int row = bottom; row - lines >= top; --row) std::memmove(row_ptr(row), row_ptr(row - lines), width);
    for (int row = top; row < top + lines; ++row)
      for (int c = left; c <= right; ++c) put_cell(row, c, ' ', attr);
  }
}

// BEL beeps without moving the cursor, BS stops at column 0, LF moves only the row, and CR moves
// only the column. Other characters keep the attribute already in their cell and wrap after column
// 79.
void Bios::teletype(uint8_t ch) {
  int col = bda8(kCursor), row = bda8(kCursor + 1);
  switch (ch) {
    case 7: m_.pit().beep(); return;
    case 8:
      if (col > 0) --col;
      break;
    case 10: ++row; break;
    case 13: col = 0; break;
    default: {
      uint8_t attr = m_.mem().host(layout::kTextBuffer + uint32_t(row * 80 + col) * 2)[1];
      put_cell(row, col, ch, attr);
      if (++col >= 80) {
        col = 0;
        ++row;
      }
    }
  }
  // Past the last row the screen scrolls up one line using the bottom-right cell's attribute, with
  // 0 replaced by 0x07.
  if (row > 24) {
    uint8_t attr = m_.mem().host(layout::kTextBuffer + uint32_t(24 * 80 + 79) * 2)[1];
    scroll(1, attr ? attr : 0x07, 0, 0, 24, 79, true);
    row = 24;
  }
  bda8(kCursor) = uint8_t(col);
  bda8(kCursor + 1) = uint8_t(row);
  m_.con().echo_teletype(ch);
}

void Bios::video(Regs& r) {
  switch (r.ah()) {
    case 0x00: {
      // Bit 7 of AL keeps the screen contents on a mode set.
      uint8_t mode = r.al() & 0x7F;
      bda8(kMode) = mode;
      // Only modes 2 and 3 are set up; any other mode is still stored in kMode.
      if (mode == 2 || mode == 3) {
        set_bda16(kCols, 80);
        // kRows holds the number of rows minus one.
        bda8(kRows) = 24;
        if (!(r.al() & 0x80)) scroll(0, 0x07, 0, 0, 24, 79, true);
        // The cursors of all eight pages go home, and page 0 becomes the shown page.
        for (int page = 0; page < 8; ++page) set_bda16(kCursor + uint32_t(page) * 2, 0);
        *m_.mem().host(0x462) = 0;
      } else {
        m_.log().warn(m_.clock().now(), "int 10h: video mode " + std::to_string(mode) + " is not emulated");
      }
      return;
    }
    case 0x01: set_bda16(kCursorType, r.cx()); return;
    case 0x02:
      // A page of 8 or more is ignored.
      if (r.bh() < 8) {
        bda8(kCursor + r.bh() * 2u) = r.dl();
        bda8(kCursor + r.bh() * 2u + 1) = r.dh();
        if (r.bh() == *m_.mem().host(0x462)) m_.con().echo_cursor_move(r.dh(), r.dl());  // the shown page
      }
      return;
    case 0x03:
      r.set_dl(bda8(kCursor + (r.bh() & 7) * 2u));
      r.set_dh(bda8(kCursor + (r.bh() & 7) * 2u + 1));
      r.set_cx(bda16(kCursorType));
      return;
    case 0x06:
    case 0x07:
      // AH 06h scrolls up and 07h down. AL gives the lines, BH the fill attribute, CH/CL the
      // top-left corner and DH/DL the bottom-right.
      scroll(r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), r.ah() == 0x06);
      return;
    case 0x08: {
      int col = bda8(kCursor), row = bda8(kCursor + 1);
      uint8_t* cell = m_.mem().host(layout::kTextBuffer + uint32_t(row * 80 + col) * 2);
      r.set_al(cell[0]);
      r.set_ah(cell[1]);
      return;
    }
    case 0x09:
    case 0x0A: {
      int col = bda8(kCursor), row = bda8(kCursor + 1);
      // CX cells from the cursor are written, continuing across rows and stopping at the end of
      // the screen; the cursor does not move. AH 09h also sets attribute BL, while 0Ah keeps the
      // cell's attribute.
      for (int i = 0, pos = row * 80 + col; i < r.cx() && pos < 80 * 25; ++i, ++pos) {
        uint8_t* cell = m_.mem().host(layout::kTextBuffer + uint32_t(pos) * 2);
        cell[0] = r.al();
        if (r.ah() == 0x09) cell[1] = r.bl();
      }
      return;
    }
    case 0x0E: teletype(r.al()); return;
    // AL gives the mode, AH the columns and BH the shown page.
    case 0x0F:
      r.set_al(bda8(kMode));
      r.set_ah(uint8_t(bda16(kCols)));
      r.set_bh(*m_.mem().host(0x462));
      return;
    default:
      m_.log().warn(m_.clock().now(), "int 10h: unsupported function " + std::to_string(r.ah()));
      return;
  }
}

}  // namespace pc
