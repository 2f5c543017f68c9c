// Host bytes as PC keys: characters, line ends and the common terminal escape sequences.
#include "platform/frontend/term_keys.h"

#include <string_view>

namespace pc {

namespace {

constexpr uint8_t kEsc = 0x1B;

// The key of an escape sequence's final part, with the modifiers of its xterm parameter (2 Shift,
// 5 Ctrl, 6 both).
std::optional<HostKey> csi_key(std::string_view params, char final) {
  int first = 0, mod = 1;
  size_t semi = params.find(';');
  // Past four digits no code is known; stop counting there so a long run of digits cannot overflow.
  for (char c : params.substr(0, semi))
    if (c >= '0' && c <= '9' && first < 1000) first = first * 10 + (c - '0');
  if (semi != std::string_view::npos)
    for (char c : params.substr(semi + 1))
      if (c >= '0' && c <= '9') mod = c - '0';
  HostKey k;
  k.shift = mod == 2 || mod == 4 || mod == 6 || mod == 8;
  k.ctrl = mod >= 5;
  switch (final) {
    case 'A': k.name = "up"; return k;
    case 'B': k.name = "down"; return k;
    case 'C': k.name = "right"; return k;
    case 'D': k.name = "left"; return k;
    case 'H': k.name = "home"; return k;
    case 'F': k.name = "end"; return k;
    case 'Z': return HostKey{"tab", true, false};  // back tab
    case 'P': k.name = "f1"; return k;
    case 'Q': k.name = "f2"; return k;
    case 'R': k.name = "f3"; return k;
    case 'S': k.name = "f4"; return k;
    case '~': {
      static constexpr struct {
        int code;
        const char* name;
      } kTilde[] = {{1, "home"}, {2, "insert"}, {3, "delete"}, {4, "end"},  {5, "pgup"}, {6, "pgdn"},
                    {7, "home"}, {8, "end"},    {11, "f1"},    {12, "f2"},  {13, "f3"},  {14, "f4"},
                    {15, "f5"},  {17, "f6"},    {18, "f7"},    {19, "f8"},  {20, "f9"},  {21, "f10"},
                    {23, "f11"}, {24, "f12"}};
      for (const auto& t : kTilde)
        if (t.code == first) {
          k.name = t.name;
          return k;
        }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<HostKey> key_for_char(char c) {
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  static constexpr std::string_view kBase = "1234567890-=[];'`\\,./";
  if (c >= 'a' && c <= 'z') return HostKey{std::string(1, c)};
  if (c >= 'A' && c <= 'Z') return HostKey{std::string(1, char(c - 'A' + 'a')), true};
  if (c >= '0' && c <= '9') return HostKey{std::string(1, c)};
  if (c == ' ') return HostKey{"space"};
  if (c == '\n' || c == '\r') return HostKey{"enter"};
  if (c == '\t') return HostKey{"tab"};
  if (c == '\b') return HostKey{"backspace"};
  if (kBase.find(c) != std::string_view::npos) return HostKey{std::string(1, c)};
  if (auto i = kShifted.find(c); i != std::string_view::npos) return HostKey{std::string(1, kBase[i]), true};
  return std::nullopt;
}

void KeyDecoder::feed(std::span<const uint8_t> bytes, std::vector<HostKey>& out) {
  for (uint8_t b : bytes) byte(b, out);
}

void KeyDecoder::flush(std::vector<HostKey>& out) {
  if (held_.empty()) return;
  // What never became a sequence: its Esc, then its other bytes as typed.
  std::string rest = held_.substr(1);
  held_.clear();
  out.push_back(HostKey{"esc"});
  for (char c : rest) byte(uint8_t(c), out);
}

bool KeyDecoder::sequence(std::vector<HostKey>& out) {
  // held_ starts with Esc. "Esc [ params final", "Esc O final", "Esc [ [ A-E" (F1-F5 of the Linux console).
  if (held_.size() < 2) return false;
  char intro = held_[1];
  if (intro == '[') {
    if (held_.size() < 3) return false;
    if (held_[2] == '[') {
      if (held_.size() < 4) return false;
      char f = held_[3];
      if (f >= 'A' && f <= 'E') out.push_back(HostKey{"f" + std::to_string(f - 'A' + 1)});
      else ++skipped_;
      held_.clear();
      return true;
    }
    char last = held_.back();
    if (last < 0x40 || last > 0x7E) return held_.size() > 16 ? (held_.clear(), ++skipped_, true) : false;
    if (auto k = csi_key(std::string_view(held_).substr(2, held_.size() - 3), last)) out.push_back(*k);
    else ++skipped_;
    held_.clear();
    return true;
  }
  if (intro == 'O') {
    if (held_.size() < 3) return false;
    char f = held_[2];
    if (f == 'M') out.push_back(HostKey{"kpenter"});
    else if (auto k = csi_key("", f)) out.push_back(*k);
    else ++skipped_;
    held_.clear();
    return true;
  }
  // Esc and anything else: the Esc key, then the byte as typed (Esc Esc stays two presses).
  std::string rest = held_.substr(1);
  held_.clear();
  out.push_back(HostKey{"esc"});
  for (char c : rest) byte(uint8_t(c), out);
  return true;
}

void KeyDecoder::byte(uint8_t b, std::vector<HostKey>& out) {
  if (!held_.empty()) {
    held_ += char(b);
    sequence(out);
    return;
  }
  bool cr = after_cr_;
  after_cr_ = false;
  if (utf8_rest_ > 0 && (b & 0xC0) == 0x80) {
    --utf8_rest_;
    return;
  }
  utf8_rest_ = 0;
  if (b >= 0x80) {
    // A character beyond ASCII: no key of the US layout types it.
    ++skipped_;
    utf8_rest_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    return;
  }
  switch (b) {
    case kEsc: held_ = char(b); return;
    case '\r':
      after_cr_ = true;
      out.push_back(HostKey{"enter"});
      return;
    case '\n':
      if (!cr) out.push_back(HostKey{"enter"});
      return;
    case '\t': out.push_back(HostKey{"tab"}); return;
    case 0x08:
    case 0x7F: out.push_back(HostKey{"backspace"}); return;
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl+A .. Ctrl+Z
    out.push_back(HostKey{std::string(1, char('a' + b - 1)), false, true});
    return;
  }
  if (auto k = key_for_char(char(b))) {
    out.push_back(*k);
    return;
  }
  ++skipped_;
}

}  // namespace pc
