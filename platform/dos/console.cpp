// The DOS console: text screen, transcript, host echo, keys, cooked line input and console streams.
#include "platform/dos/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/core/machine.h"
#include "platform/dos/cp437.h"

namespace pc {

namespace {

constexpr uint32_t kCursorBda = 0x450;  // page 0 cursor: column, row
constexpr uint8_t kEnter = 0x0D, kBackspace = 0x08, kEscape = 0x1B, kCtrlZ = 0x1A;

// The standard text-mode palette (index = 4-bit colour).
constexpr std::array<uint32_t, 16> kPalette = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

ssize_t out_write(void* cookie, const char* buf, size_t n) {
  static_cast<Console*>(cookie)->write(std::string_view(buf, n), true);
  return ssize_t(n);
}

ssize_t in_read(void* cookie, char* buf, size_t n) {
  return ssize_t(static_cast<Console*>(cookie)->read_line(std::span<char>(buf, n)));
}

FILE* open_stream(Console* c, const char* mode, cookie_io_functions_t fns, bool unbuffered) {
  FILE* f = ::fopencookie(c, mode, fns);
  if (!f) throw std::runtime_error("cannot open a console stream");
  if (unbuffered) ::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

Console::Console(Machine& m) : m_(m) {
  load_cursor();
  cookie_io_functions_t out_fns{nullptr, out_write, nullptr, nullptr};
  cookie_io_functions_t in_fns{in_read, nullptr, nullptr, nullptr};
  out_ = open_stream(this, "w", out_fns, true);
  err_ = open_stream(this, "w", out_fns, true);
  in_ = open_stream(this, "r", in_fns, false);
  m_.set_console_text([this] { return transcript(); });
  m_.display().set_text_renderer([this] { return render(); });
  m_.display().set_text_size([this] { return picture_size(); });
}

Console::~Console() {
  for (FILE* f : {in_, out_, err_})
    if (f) ::fclose(f);
}

uint16_t* Console::cells() const { return reinterpret_cast<uint16_t*>(m_.mem().host(0xB8000)); }

void Console::load_cursor() {
  const uint8_t* bda = m_.mem().host(kCursorBda);
  col_ = std::min<int>(bda[0], kColumns - 1);
  row_ = std::min<int>(bda[1], kRows - 1);
}

void Console::store_cursor() {
  uint8_t* bda = m_.mem().host(kCursorBda);
  bda[0] = uint8_t(col_);
  bda[1] = uint8_t(row_);
}

void Console::scroll() {
  uint16_t* c = cells();
  std::memmove(c, c + kColumns, sizeof(uint16_t) * kColumns * (kRows - 1));
  for (int x = 0; x < kColumns; ++x) c[(kRows - 1) * kColumns + x] = uint16_t(kAttr << 8 | ' ');
}

void Console::newline() {
  if (++row_ >= kRows) {
    row_ = kRows - 1;
    scroll();
  }
}

void Console::put(uint8_t ch, bool text) {
  switch (ch) {
    case '\a':
      ++beeps_;
      m_.log().warn(m_.clock().now(), "console beep");
      return;
    case '\b':
      if (col_ > 0) --col_;
      return;
    case '\t':
      do put(' ', text);
      while (col_ % 8 != 0);
      return;
    case '\r': col_ = 0; return;
    case '\n':
      if (text) col_ = 0;
      newline();
      return;
    default: break;
  }
  cells()[row_ * kColumns + col_] = uint16_t(kAttr << 8 | ch);
  if (++col_ >= kColumns) {
    col_ = 0;
    newline();
  }
}

void Console::echo(std::string_view bytes) {
  if (!host_echo_ || bytes.empty()) return;
  std::string utf8;
  for (char c : bytes) append_cp437_utf8(utf8, uint8_t(c));
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

void Console::echo_teletype(uint8_t ch) {
  if (ch == '\a') return;  // the bell sounds on the speaker, not on the host
  const char c = char(ch);
  echo(std::string_view(&c, 1));
}

void Console::echo_cursor_move(int row, int col) {
  if (!host_echo_ || !host_terminal_) return;
  std::fprintf(stdout, "\x1b[%d;%dH", row + 1, col + 1);  // rows and columns count from 1 there
  std::fflush(stdout);
}

namespace {

// Text as written with each CR LF as LF.
std::string lf_text(std::string_view bytes) {
  std::string t;
  t.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    t += bytes[i];
  }
  return t;
}

}  // namespace

void Console::record(std::string_view bytes) {
  transcript_.append(bytes);
  if (transcript_.size() <= 2 * kTranscriptKept) return;
  // A long run: all but the last kTranscriptKept bytes go out and are forgotten, a CR LF kept whole.
  size_t cut = transcript_.size() - kTranscriptKept;
  if (transcript_[cut - 1] == '\r' && transcript_[cut] == '\n') ++cut;
  hand_out(cut);
  transcript_.erase(0, cut);
  handed_ -= cut;
}

void Console::hand_out(size_t end) {
  if (end <= handed_) return;
  if (transcript_out_) transcript_out_(lf_text(std::string_view(transcript_).substr(handed_, end - handed_)));
  handed_ = end;
}

void Console::write(std::string_view bytes, bool text) {
  if (bytes.empty()) return;
  load_cursor();  // the BIOS teletype may have moved it
  for (char c : bytes) put(uint8_t(c), text);
  store_cursor();
  record(bytes);
  echo(bytes);
  m_.progress();
}

void Console::clear_screen() {
  uint16_t* c = cells();
  for (int i = 0; i < kColumns * kRows; ++i) c[i] = uint16_t(kAttr << 8 | ' ');
  col_ = row_ = 0;
  store_cursor();
  record("\f");
  if (host_echo_ && host_terminal_) {
    std::fputs("\x1b[H\x1b[2J", stdout);  // cursor home, erase the screen
    std::fflush(stdout);
  }
  m_.progress();
}

std::string Console::transcript() const { return lf_text(transcript_); }

std::string Console::screen_text() const {
  const uint16_t* c = cells();
  std::string s;
  for (int y = 0; y < kRows; ++y) {
    std::string line;
    for (int x = 0; x < kColumns; ++x) {
      uint8_t ch = uint8_t(c[y * kColumns + x]);
      line += char(ch ? ch : ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    s += line + "\n";
  }
  return s;
}

std::pair<int, int> Console::picture_size() const { return {kColumns * kGlyphWidth, kRows * kGlyphHeight}; }

Frame Console::render() const {
  Frame f;
  const auto [width, height] = picture_size();
  f.width = width;
  f.height = height;
  f.rgb.resize(size_t(f.width) * size_t(f.height) * 3);
  const auto& font = console_font();
  const uint16_t* c = cells();
  for (int ty = 0; ty < kRows; ++ty) {
    for (int tx = 0; tx < kColumns; ++tx) {
      uint16_t cell = c[ty * kColumns + tx];
      uint8_t ch = uint8_t(cell), attr = uint8_t(cell >> 8);
      uint32_t fg = kPalette[attr & 0x0F], bg = kPalette[(attr >> 4) & 0x07];  // bit 7 blinks
      for (int y = 0; y < kGlyphHeight; ++y) {
        uint8_t bits = font[size_t(ch) * kGlyphHeight + size_t(y)];
        uint8_t* p = &f.rgb[(size_t(ty * kGlyphHeight + y) * size_t(f.width) + size_t(tx * kGlyphWidth)) * 3];
        for (int x = 0; x < kGlyphWidth; ++x, p += 3) {
          uint32_t col = (bits & (0x80 >> x)) ? fg : bg;
          p[0] = uint8_t(col >> 16);
          p[1] = uint8_t(col >> 8);
          p[2] = uint8_t(col);
        }
      }
    }
  }
  return f;
}

// ---- Keys ---------------------------------------------------------------------------------------

int Console::bios_key(uint8_t fn) {
  if (!m_.has_service(0x16)) m_.abort(RunStatus::Fault, "key input without a keyboard BIOS");
  Regs r;
  r.set_ah(fn);
  m_.int86(0x16, r);
  if (fn == 0x01) return r.zf() ? -1 : r.ax();
  return r.ax();
}

bool Console::key_ready() {
  if (unget_ || pending_scan_) return true;
  return bios_key(0x01) >= 0;
}

int Console::read_key() {
  if (unget_) return std::exchange(unget_, std::nullopt).value();
  if (pending_scan_) return std::exchange(pending_scan_, std::nullopt).value();
  int ax = bios_key(0x00);
  int ascii = ax & 0xFF, scan = ax >> 8;
  if (ascii == 0 || (ascii == 0xE0 && scan != 0)) {
    pending_scan_ = scan;
    return 0;
  }
  return ascii;
}

int Console::unget_key(int c) {
  if (unget_) return EOF;
  unget_ = c & 0xFF;
  return c & 0xFF;
}

bool Console::fill_line() {
  std::string typed;
  load_cursor();
  for (;;) {
    // While the run ends under the program's feet nothing more is typed: the line ends as input would.
    if (Machine::unwinding() && !key_ready()) return false;
    int k = read_key();
    if (k == 0) {  // extended keys do not edit the line
      read_key();
      continue;
    }
    if (k == kEnter) {
      std::string shown = "\r\n";
      for (char c : shown) put(uint8_t(c), false);
      store_cursor();
      echo(shown);
      record(typed + "\n");
      m_.progress();
      line_ = typed + "\n";
      line_pos_ = 0;
      return true;
    }
    if (k == kCtrlZ && typed.empty()) {
      std::string shown = "^Z\r\n";
      for (char c : shown) put(uint8_t(c), false);
      store_cursor();
      echo(shown);
      record("^Z\n");
      return false;
    }
    if (k == kBackspace) {
      if (!typed.empty()) {
        typed.pop_back();
        for (char c : std::string_view("\b \b")) put(uint8_t(c), false);
        store_cursor();
        echo("\b \b");
      }
      continue;
    }
    if (k == kEscape) {
      while (!typed.empty()) {
        typed.pop_back();
        for (char c : std::string_view("\b \b")) put(uint8_t(c), false);
        echo("\b \b");
      }
      store_cursor();
      continue;
    }
    if (typed.size() >= kLineMax || (k < 0x20 && k != '\t')) {
      put('\a', false);  // a full line or an unknown control key: beep, as DOS does
      continue;
    }
    typed += char(k);
    put(uint8_t(k), false);
    store_cursor();
    echo(std::string(1, char(k)));
  }
}

void Console::prefetch_line() {
  if (!line_pending() && !eof_pending_ && !fill_line()) eof_pending_ = true;
}

size_t Console::read_line(std::span<char> out) {
  if (out.empty()) return 0;
  if (std::exchange(eof_pending_, false)) return 0;
  if (!line_pending() && !fill_line()) return 0;
  size_t n = std::min(out.size(), line_.size() - line_pos_);
  std::memcpy(out.data(), line_.data() + line_pos_, n);
  line_pos_ += n;
  return n;
}

}  // namespace pc
