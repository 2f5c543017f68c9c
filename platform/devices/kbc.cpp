// The keyboard controller: set-1 byte queue, output buffer, controller commands and key names.
#include "platform/devices/kbc.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/core/machine.h"
#include "platform/devices/pic.h"

namespace pc {

namespace {

// One row of the key table: the lower-case name that scan_bytes matches, the set-1 make code, and
// whether an 0xE0 byte goes before it. Several names can share one code, as "esc" and "escape" do.
struct KeyName {
  const char* name;
  uint8_t make;
  bool e0;
};

// Set-1 make codes of the 101-key keyboard; break = make | 0x80.
constexpr KeyName kKeys[] = {
    {"esc", 0x01, false},      {"escape", 0x01, false},   {"1", 0x02, false},         {"2", 0x03, false},
    {"3", 0x04, false},        {"4", 0x05, false},        {"5", 0x06, false},         {"6", 0x07, false},
    {"7", 0x08, false},        {"8", 0x09, false},        {"9", 0x0A, false},         {"0", 0x0B, false},
    {"-", 0x0C, false},        {"minus", 0x0C, false},    {"=", 0x0D, false},         {"equals", 0x0D, false},
    {"bs", 0x0E, false},       {"backspace", 0x0E, false}, {"tab", 0x0F, false},      {"q", 0x10, false},
    {"w", 0x11, false},        {"e", 0x12, false},        {"r", 0x13, false},         {"t", 0x14, false},
    {"y", 0x15, false},        {"u", 0x16, false},        {"i", 0x17, false},         {"o", 0x18, false},
    {"p", 0x19, false},        {"[", 0x1A, false},        {"]", 0x1B, false},         {"enter", 0x1C, false},
    {"lctrl", 0x1D, false},    {"ctrl", 0x1D, false},     {"a", 0x1E, false},         {"s", 0x1F, false},
    {"d", 0x20, false},        {"f", 0x21, false},        {"g", 0x22, false},         {"h", 0x23, false},
    {"j", 0x24, false},        {"k", 0x25, false},        {"l", 0x26, false},         {";", 0x27, false},
    {"'", 0x28, false},        {"grave", 0x29, false},    {"`", 0x29, false},         {"lshift", 0x2A, false},
    {"shift", 0x2A, false},    {"backslash", 0x2B, false}, {"\\", 0x2B, false},       {"z", 0x2C, false},
    {"x", 0x2D, false},        {"c", 0x2E, false},        {"v", 0x2F, false},         {"b", 0x30, false},
    {"n", 0x31, false},        {"m", 0x32, false},        {"comma", 0x33, false},     {",", 0x33, false},
    {".", 0x34, false},        {"period", 0x34, false},   {"/", 0x35, false},         {"slash", 0x35, false},
    {"rshift", 0x36, false},   {"kp*", 0x37, false},      {"lalt", 0x38, false},      {"alt", 0x38, false},
    {"space", 0x39, false},    {"caps", 0x3A, false},     {"capslock", 0x3A, false},  {"f1", 0x3B, false},
    {"f2", 0x3C, false},       {"f3", 0x3D, false},       {"f4", 0x3E, false},        {"f5", 0x3F, false},
    {"f6", 0x40, false},       {"f7", 0x41, false},       {"f8", 0x42, false},        {"f9", 0x43, false},
    {"f10", 0x44, false},      {"numlk", 0x45, false},    {"numlock", 0x45, false},   {"scrlk", 0x46, false},
    {"scrolllock", 0x46, false}, {"kp7", 0x47, false},    {"kp8", 0x48, false},       {"kp9", 0x49, false},
    {"kp-", 0x4A, false},      {"kp4", 0x4B, false},      {"kp5", 0x4C, false},       {"kp6", 0x4D, false},
    {"kp+", 0x4E, false},      {"kp1", 0x4F, false},      {"kp2", 0x50, false},       {"kp3", 0x51, false},
    {"kp0", 0x52, false},      {"kp.", 0x53, false},      {"f11", 0x57, false},       {"f12", 0x58, false},
    {"rctrl", 0x1D, true},     {"ralt", 0x38, true},      {"kpenter", 0x1C, true},    {"kp/", 0x35, true},
    {"ins", 0x52, true},       {"insert", 0x52, true},    {"del", 0x53, true},        {"delete", 0x53, true},
    {"home", 0x47, true},      {"end", 0x4F, true},       {"pgup", 0x49, true},       {"pgdn", 0x51, true},
    {"up", 0x48, true},        {"down", 0x50, true},      {"left", 0x4B, true},       {"right", 0x4D, true},
};

// kick and the data-port read measure this gap from the last read. A byte read at tick T lets the
// next one appear no sooner than T + ms_to_ticks(1).
constexpr uint64_t kByteGapMs = 1;  // a byte is presented no sooner than 1 ms after the last was read

}  // namespace

// Only 0x60 is marked effectful. Reading it empties the output buffer and schedules the next byte,
// while a read of 0x64 changes nothing.
Kbc::Kbc(Machine& m) : m_(m) {
  m.ports().claim(0x60, 0x60, this);
  m.ports().claim(0x64, 0x64, this);
  m.set_port_effectful(0x60);
  // Repeat is for a person at the window; scripted runs type every key themselves.
  const std::string t = m.config().get("typematic");
  // Repeat is on for "on", or for "auto" with the window frontend. Any other value leaves it off.
  typematic_ = t == "on" || (t == "auto" && m.config().get("frontend") == "window");
  m.add_dump([this] {
    return "KBC status " + std::to_string(obf_ ? 1 : 0) + " data " + std::to_string(out_) + ", " +
           std::to_string(queue_.size()) + " bytes queued\n";
  });
}

// The name is lowered first, so "UP" matches "up", and the first matching row wins. A Pause break
// gives an empty vector, meaning a known key with nothing to send, while an unknown name gives
// nullopt.
std::optional<std::vector<uint8_t>> Kbc::scan_bytes(std::string_view name, bool make) {
  std::string n(name);
  std::transform(n.begin(), n.end(), n.begin(), [](char c) { return char(std::tolower(uint8_t(c))); });
  if (n == "pause") {
    if (!make) return std::vector<uint8_t>{};  // Pause sends everything on the press
    return std::vector<uint8_t>{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
  }
  for (const KeyName& k : kKeys)
    if (n == k.name) {
      // For example, "up" released gives 0xE0 then 0x48 | 0x80 = 0xC8.
      uint8_t code = make ? k.make : uint8_t(k.make | 0x80);
      if (k.e0) return std::vector<uint8_t>{0xE0, code};
      return std::vector<uint8_t>{code};
    }
  return std::nullopt;
}

// An unknown name queues nothing and returns false.
bool Kbc::key(std::string_view name, bool make) {
  auto b = scan_bytes(name, make);
  if (!b) return false;
  feed(*b);
  return true;
}

// The bytes are queued before typematic tracking starts the repeat timer, so every repeat follows
// them.
void Kbc::feed(std::span<const uint8_t> bytes) {
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  if (typematic_) track_typematic(bytes);
  kick();
}

// Nothing starts while a byte sits unread or an event is pending, because that read or event moves
// the queue on. Before any read the earliest time is 0, so the byte comes at once.
void Kbc::kick() {
  if (!obf_ && !scheduled_) {
    uint64_t earliest = ever_read_ ? last_read_ + ms_to_ticks(kByteGapMs) : 0;
    schedule_next(std::max(earliest, m_.clock().now()));
  }
}

// The last byte tells make from break, so E0 48 is a make and E0 C8 a break. A new make replaces
// the held key, so only the last key repeats. A break stops the repeat only if it matches the held
// key's last code and length: E0 C8 matches held E0 48, but a plain 9D does not match held E0 1D.
void Kbc::track_typematic(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] == 0xE1) return;  // Pause never repeats
  const bool make = !(bytes.back() & 0x80);
  if (make) {
    if (!held_.empty()) m_.clock().cancel(repeat_event_);
    held_.assign(bytes.begin(), bytes.end());
    repeat_event_ = m_.clock().schedule(m_.clock().now() + kRepeatDelay, [this] { repeat(); });
  } else if (!held_.empty() && held_.back() == (bytes.back() & 0x7F) && held_.size() == bytes.size()) {
    m_.clock().cancel(repeat_event_);
    held_.clear();
  }
}

// Requeues the held bytes and reschedules itself every kRepeatPeriod until track_typematic cancels
// repeat_event_.
void Kbc::repeat() {
  queue_.insert(queue_.end(), held_.begin(), held_.end());
  kick();
  repeat_event_ = m_.clock().schedule(m_.clock().now() + kRepeatPeriod, [this] { repeat(); });
}

bool Kbc::delivering() const {
  // Bit 0 of the command byte enables IRQ1, and bit 1 of the interrupt controller's mask blocks
  // it; both must let it through.
  const bool irq1_on = (command_byte_ & 1) && !(m_.pic().imr() & 0x02);
  return (obf_ || !queue_.empty()) && kbd_enabled_ && irq1_on;
}

// scheduled_ keeps a second event from being scheduled. It is cleared inside the callback before
// present runs.
void Kbc::schedule_next(uint64_t t) {
  scheduled_ = true;
  event_ = m_.clock().schedule(t, [this] {
    scheduled_ = false;
    present();
  });
}

// The state is checked again when the event fires, since 0xAD or a reply may have changed it. If
// nothing is presented, no new event is scheduled until kick, a read, a reply or 0xAE.
void Kbc::present() {
  if (obf_ || queue_.empty() || !kbd_enabled_) return;
  out_ = queue_.front();
  queue_.pop_front();
  obf_ = true;
  // The byte is presented even with IRQ1 off in the command byte, so a polling program still sees
  // bit 0 of the status.
  if (command_byte_ & 1) m_.pic().raise(1);
}

// The answer goes ahead of queued keys and is scheduled at once, with no gap. If an event is
// already pending, that event presents the answer, since it takes the front of the queue.
void Kbc::reply(uint8_t b) {
  queue_.push_front(b);
  if (!obf_ && !scheduled_) schedule_next(m_.clock().now());
}

uint32_t Kbc::in(uint16_t port, int) {
  if (port == 0x64) {
    // Bit 0 output buffer full, bit 2 self-test passed, bit 4 keyboard not inhibited.
    return (obf_ ? 0x01u : 0u) | 0x14u;
  }
  // Reading the data port empties the buffer but keeps the byte: a chained handler re-reads it.
  if (obf_) {
    // Only the first read after a presentation counts. Re-reads return out_ again without
    // scheduling anything.
    obf_ = false;
    last_read_ = m_.clock().now();
    ever_read_ = true;
    m_.input_taken();
    // The next queued byte appears kByteGapMs after this read.
    if (!queue_.empty() && !scheduled_) schedule_next(last_read_ + ms_to_ticks(kByteGapMs));
  }
  return out_;
}

void Kbc::out(uint16_t port, int, uint32_t value) {
  auto v = uint8_t(value);
  if (port == 0x64) {
    switch (v) {
      case 0x20: reply(command_byte_); break;         // read command byte
      // The command is remembered until the next write to 0x60. A data byte after 0xD1 is
      // swallowed without effect.
      case 0x60: case 0xD1: pending_cmd_ = v; break;  // data byte follows on 0x60
      case 0xAA: reply(0x55); break;                   // controller self-test passed
      case 0xAB: reply(0x00); break;                   // interface test passed
      case 0xAD: kbd_enabled_ = false; break;
      case 0xAE:
        kbd_enabled_ = true;
        // Restarts delivery of keys that were queued while the keyboard was disabled.
        if (!obf_ && !queue_.empty() && !scheduled_) schedule_next(m_.clock().now());
        break;
      default: break;  // other commands (A20 gate, pulses) are accepted and do nothing here
    }
    return;
  }
  // 0 means no command is waiting; both stored commands are nonzero.
  if (pending_cmd_) {
    if (pending_cmd_ == 0x60) command_byte_ = v;
    pending_cmd_ = 0;
    return;
  }
  // A byte to the keyboard itself (LEDs, typematic rate, reset ...): it acknowledges.
  if (v == 0xFF) queue_.push_front(0xAA);  // after the acknowledge: self-test passed
  reply(0xFA);
}

}  // namespace pc
