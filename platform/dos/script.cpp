// The input script: parsing with line-numbered errors, and the runner that acts as clock events.
#include "platform/dos/script.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "platform/core/machine.h"
#include "platform/devices/game_port.h"
#include "platform/devices/kbc.h"
#include "platform/devices/mouse_hw.h"
#include "platform/dos/capture.h"
#include "platform/frontend/term_keys.h"
#include "platform/services/mouse_driver.h"

namespace pc {

namespace {

constexpr uint64_t kTapTicks = ms_to_ticks(50);  // a key tap holds the key this long
// A click holds its button kTapTicks, then until the program can have seen the press (MouseHw's one rule
// for a button change, in the program's own time); then the button stays up as long by the same rule
// before the next line. Held buttons are looked at every kClickCheck.
constexpr uint64_t kClickCheck = ms_to_ticks(5);

struct Token {
  std::string text;
  bool quoted = false;
};

struct ParseError {
  std::string what;
};

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          d = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
        }
        t.text += d;
      }
      if (!closed) throw ParseError{"unterminated string"};
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) t.text += line[i++];
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint64_t duration(const std::string& s) {
  auto t = Config::parse_duration(s);
  if (!t) throw ParseError{"bad time '" + s + "' (use ms, s or t)"};
  return *t;
}

int64_t integer(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) throw ParseError{"expected a number, got '" + s + "'"};
  return v;
}

// A number that must lie in [min, max]; one outside is an error, never cut to fit a narrower type.
int in_range(const std::string& s, int min, int max, const char* what) {
  int64_t v = integer(s);
  if (v < min || v > max)
    throw ParseError{std::string(what) + " must be " + std::to_string(min) + " to " + std::to_string(max) +
                     ", got '" + s + "'"};
  return int(v);
}

// Mouse motion and positions are the driver's 16-bit signed counts.
constexpr int kMouseMin = -32768, kMouseMax = 32767;

int mouse_button(const std::string& s) {
  std::string b = lower(s);
  if (b == "l" || b == "left") return MouseHw::kLeft;
  if (b == "r" || b == "right") return MouseHw::kRight;
  if (b == "m" || b == "middle") return MouseHw::kMiddle;
  throw ParseError{"expected a mouse button L, R or M, got '" + s + "'"};
}

// The key name and Shift state that type a character on the US layout ("" when no key types it).
std::pair<std::string, bool> key_for(char c) {
  auto k = key_for_char(c);
  if (!k) return {"", false};
  return {k->name, k->shift};
}

void expect_args(const std::vector<Token>& t, size_t at, size_t n, const char* usage) {
  if (t.size() - at != n) throw ParseError{std::string("expected: ") + usage};
}

ScriptLine parse_line(const std::vector<Token>& t) {
  ScriptLine l;
  size_t i = 0;
  const std::string& first = t[0].text;
  if (!t[0].quoted && (first[0] == '@' || first[0] == '+')) {
    l.when = first[0] == '@' ? ScriptLine::When::At : ScriptLine::When::After;
    l.value = duration(first.substr(1));
    i = 1;
  } else if (lower(first) == "frame") {
    if (t.size() < 2) throw ParseError{"expected: frame N ACTION"};
    int64_t n = integer(t[1].text);
    if (n < 0) throw ParseError{"frame number must not be negative"};
    l.when = ScriptLine::When::Frame;
    l.value = uint64_t(n);
    i = 2;
  } else if (lower(first) == "wait") {
    l.when = ScriptLine::When::Wait;
    i = 1;
  }
  if (i >= t.size()) throw ParseError{"a condition without an action"};
  std::string op = lower(t[i].text);
  size_t a = i + 1;  // first argument
  using Op = ScriptLine::Op;
  if (op == "key" || op == "down" || op == "up") {
    expect_args(t, a, 1, "key|down|up KEYNAME");
    l.op = op == "key" ? Op::Key : op == "down" ? Op::Down : Op::Up;
    l.text = t[a].text;
    if (!Kbc::scan_bytes(l.text, true)) throw ParseError{"unknown key '" + l.text + "'"};
  } else if (op == "type") {
    expect_args(t, a, 1, "type \"text\"");
    if (!t[a].quoted) throw ParseError{"type takes a quoted string"};
    l.op = Op::Type;
    l.text = t[a].text;
    for (char c : l.text)
      if (key_for(c).first.empty()) throw ParseError{std::string("no key types '") + c + "'"};
  } else if (op == "scan") {
    if (t.size() == a) throw ParseError{"expected: scan HEX HEX ..."};
    l.op = Op::Scan;
    for (size_t k = a; k < t.size(); ++k) {
      unsigned v = 0;
      const std::string& s = t[k].text;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
      if (ec != std::errc{} || p != s.data() + s.size() || v > 0xFF) throw ParseError{"bad scan byte '" + s + "'"};
      l.bytes.push_back(uint8_t(v));
    }
  } else if (op == "mouse") {
    if (t.size() == a) throw ParseError{"expected: mouse move|to|press|release|click ..."};
    std::string sub = lower(t[a].text);
    if (sub == "move" || sub == "to") {
      expect_args(t, a + 1, 2, "mouse move DX DY | mouse to X Y");
      l.op = sub == "move" ? Op::MouseMove : Op::MouseTo;
      const char* what = sub == "move" ? "mouse motion" : "mouse position";
      l.a = in_range(t[a + 1].text, kMouseMin, kMouseMax, what);
      l.b = in_range(t[a + 2].text, kMouseMin, kMouseMax, what);
    } else if (sub == "press" || sub == "release" || sub == "click") {
      expect_args(t, a + 1, 1, "mouse press|release|click L|R|M");
      l.op = sub == "press" ? Op::MousePress : sub == "release" ? Op::MouseRelease : Op::MouseClick;
      l.a = mouse_button(t[a + 1].text);
    } else {
      throw ParseError{"unknown mouse action '" + t[a].text + "'"};
    }
  } else if (op == "joy") {
    if (t.size() == a) throw ParseError{"expected: joy x P | joy y P | joy button N down|up"};
    std::string sub = lower(t[a].text);
    if (sub == "x" || sub == "y") {
      expect_args(t, a + 1, 1, "joy x|y P (0 to 1)");
      char* end = nullptr;
      const std::string& s = t[a + 1].text;
      l.p = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size() || l.p < 0 || l.p > 1) throw ParseError{"joystick position must be 0 to 1"};
      l.op = Op::JoyAxis;
      l.a = sub == "x" ? 0 : 1;
    } else if (sub == "button") {
      expect_args(t, a + 1, 2, "joy button N down|up");
      l.op = Op::JoyButton;
      l.a = in_range(t[a + 1].text, 0, GamePort::kButtons - 1, "joystick button");
      std::string d = lower(t[a + 2].text);
      if (d != "down" && d != "up") throw ParseError{"expected down or up, got '" + t[a + 2].text + "'"};
      l.b = d == "down";
    } else {
      throw ParseError{"unknown joystick action '" + t[a].text + "'"};
    }
  } else if (op == "capture") {
    expect_args(t, a, 1, "capture NAME");
    l.op = Op::Capture;
    l.text = t[a].text;
    for (char c : l.text)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
        throw ParseError{"capture names use letters, digits, - and _"};
  } else if (op == "limit") {
    expect_args(t, a, 1, "limit TIME");
    l.op = Op::Limit;
    l.value = duration(t[a].text);
    if (l.when != ScriptLine::When::Now) throw ParseError{"limit takes no condition"};
  } else if (op == "end") {
    expect_args(t, a, 0, "end");
    l.op = Op::End;
  } else {
    throw ParseError{"unknown action '" + t[i].text + "'"};
  }
  return l;
}

}  // namespace

std::vector<ScriptLine> parse_script(std::string_view text, std::string_view source) {
  std::vector<ScriptLine> lines;
  int n = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++n;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    try {
      auto tokens = tokenize(raw);
      if (!tokens.empty()) {
        ScriptLine l = parse_line(tokens);
        l.number = n;
        lines.push_back(std::move(l));
      }
    } catch (const ParseError& e) {
      // Shown with its control bytes spelt out: a NUL in the line must not cut the message.
      throw ConfigError(std::string(source) + ":" + std::to_string(n) + ": " + printable(e.what) + " in '" +
                        printable(raw) + "'");
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

Script::Script(Machine& m, std::vector<ScriptLine> lines) : m_(m), lines_(std::move(lines)) {
  using Op = ScriptLine::Op;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Op op = lines_[i].op;
    if (op == Op::Limit) m_.set_limit(lines_[i].value);
    if (op != Op::Limit && op != Op::Capture && op != Op::End) last_input_ = i;
    // `frame N` counts the pictures shown and a capture waits for a whole one: the capture follows them.
    if (lines_[i].when == ScriptLine::When::Frame || op == Op::Capture) m_.capture().track();
  }
  m_.capture().on_picture([this](uint64_t count) {
    if (waiting_frame_ && count >= *waiting_frame_) {
      waiting_frame_.reset();
      fire_soon();
    }
  });
  m_.add_input_wait([this] {
    if (waiting_input_ && program_waits()) {
      waiting_input_ = false;
      fire_soon();
    }
  });
  m_.mouse_hw().on_settled([this] { mouse_settled(); });
  fire_soon();  // the first lines run at the program's first entry point
}

void Script::mouse_settled() {
  if (waiting_mouse_ && !click_ && !m_.mouse_hw().seeking()) {
    waiting_mouse_ = false;
    fire_soon();
  }
}

void Script::click_check() {
  if (!click_) return;
  Click& c = *click_;
  const uint64_t now = m_.clock().now();
  MouseHw& mouse = m_.mouse_hw();
  if (!c.change.presents) mouse.change_visible(c.change);
  if (mouse.change_seen(c.change)) {
    if (c.released) {
      click_.reset();
      mouse_settled();
      return;
    }
    // Up again, and held up the same way: a program that polls must see the release before a next press.
    m_.mouse_hw().button(c.button, false);
    c = Click{c.button, true, mouse.change_made()};
    m_.clock().schedule(now + kTapTicks, [this] { click_check(); });
    return;
  }
  m_.clock().schedule(now + kClickCheck, [this] { click_check(); });
}

bool Script::input_to_come() const {
  if (!input_left()) return false;
  const ScriptLine::When w = lines_[next_].when;
  // A `wait` held by keys the program leaves unread never acts.
  if (w == ScriptLine::When::Wait) return !m_.kbc().delivering();
  return w != ScriptLine::When::Frame;
}

// Polls that found nothing while keys given are still on their way (in the keyboard controller, or a tap's
// release still to come) show a program that has not had them yet, not one that waits.
bool Script::program_waits() const {
  return m_.empty_input_polls() >= kWaitPolls && releases_due_ == 0 && !m_.kbc().delivering();
}

// Conditions are noticed inside entry points and device callbacks; lines act from a clock event at the
// same time, where a device may take input and the run may end.
void Script::fire_soon() {
  if (scheduled_) return;
  scheduled_ = true;
  m_.clock().schedule(m_.clock().now(), [this] {
    scheduled_ = false;
    activate();
  });
}

void Script::activate() {
  while (next_ < lines_.size()) {
    if (click_ || m_.mouse_hw().seeking()) {
      waiting_mouse_ = true;
      return;
    }
    const ScriptLine& l = lines_[next_];
    uint64_t now = m_.clock().now();
    switch (l.when) {
      case ScriptLine::When::Now: break;
      case ScriptLine::When::At:
      case ScriptLine::When::After: {
        // A relative time past the clock's end waits for ever rather than wrapping to the past.
        uint64_t target = l.when == ScriptLine::When::At     ? l.value
                          : l.value > UINT64_MAX - last_time_ ? UINT64_MAX
                                                              : last_time_ + l.value;
        if (target > now) {
          scheduled_ = true;
          m_.clock().schedule(target, [this] {
            scheduled_ = false;
            activate();
          });
          return;
        }
        break;
      }
      case ScriptLine::When::Frame:
        if (m_.capture().pictures() < l.value) {
          waiting_frame_ = l.value;
          return;
        }
        break;
      case ScriptLine::When::Wait:
        if (!program_waits()) {
          waiting_input_ = true;
          return;
        }
        break;
    }
    ++next_;
    last_time_ = now;
    act(l);
  }
}

void Script::feed_key(const std::string& name, bool make) {
  if (!m_.kbc().key(name, make)) m_.log().warn(m_.clock().now(), "script: unknown key " + name);
}

void Script::act(const ScriptLine& l) {
  using Op = ScriptLine::Op;
  bool input = true;
  switch (l.op) {
    case Op::Key: {
      feed_key(l.text, true);
      std::string name = l.text;
      ++releases_due_;
      m_.clock().schedule(m_.clock().now() + kTapTicks, [this, name] {
        --releases_due_;
        feed_key(name, false);
      });
      break;
    }
    case Op::Down: feed_key(l.text, true); break;
    case Op::Up: feed_key(l.text, false); break;
    case Op::Type:
      for (char c : l.text) {
        auto [name, shift] = key_for(c);
        if (shift) feed_key("lshift", true);
        feed_key(name, true);
        feed_key(name, false);
        if (shift) feed_key("lshift", false);
      }
      break;
    case Op::Scan: m_.kbc().feed(l.bytes); break;
    case Op::MouseMove: m_.mouse_hw().move(l.a, l.b); break;
    case Op::MouseTo: m_.mouse_hw().to_picture(l.a, l.b); break;
    case Op::MousePress: m_.mouse_hw().button(l.a, true); break;
    case Op::MouseRelease: m_.mouse_hw().button(l.a, false); break;
    case Op::MouseClick:
      m_.mouse_hw().button(l.a, true);
      click_ = Click{l.a, false, m_.mouse_hw().change_made()};
      m_.clock().schedule(m_.clock().now() + kTapTicks, [this] { click_check(); });
      break;
    case Op::JoyAxis: m_.game_port().set_axis(l.a, l.p); break;
    case Op::JoyButton: m_.game_port().button(l.a, l.b != 0); break;
    case Op::Capture:
      m_.capture().capture(l.text);
      input = false;
      break;
    case Op::Limit: input = false; break;  // applied when the script started
    case Op::End: {
      const std::string why = "script: end at line " + std::to_string(l.number);
      // Due inside a destructor or while the program unwinds: ended at the entry point after it.
      if (m_.stops_held()) {
        m_.stop_soon(RunStatus::ScriptEnd, why);
        input = false;
        break;
      }
      m_.abort(RunStatus::ScriptEnd, why);
    }
  }
  // Input given: a later `wait` needs the program to poll in vain again after taking it.
  if (input) m_.input_taken();
}

bool has_script(const Config& cfg) { return !cfg.get("script").empty() || !cfg.get("script.text").empty(); }

std::unique_ptr<Script> script_from_config(Machine& m) {
  const Config& cfg = m.config();
  std::string text = cfg.get("script.text"), source = "script";
  if (std::string file = cfg.get("script"); !file.empty()) {
    text = read_option_file(file, "option 'script'");
    std::error_code ec;
    source = std::filesystem::absolute(file, ec).lexically_normal().string();  // errors name the file looked at
  }
  if (text.empty()) return nullptr;
  return std::make_unique<Script>(m, parse_script(text, source));
}

}  // namespace pc
