// Platform options.
#include "platform/core/config.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/core/clock.h"
#include "platform/dos/vfs.h"

namespace pc {

namespace {

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// What each option takes. Every value is checked when it is set, so a value outside its type or
// range stops the start with a message naming the option and the value, never read as something else.
enum class Kind { Text, Flag, Choice, Size, Count, Duration, Soundblaster, Pair, Frames, SizeOrAuto, Ranges };

struct OptionType {
  std::string_view key;
  Kind kind;
  std::string_view choices = {};  // Choice: the words, '|' between
  int64_t min = 0, max = 0;       // Size, Count, Pair: the range
};

constexpr std::string_view kFlagWords = "on|off|1|0|true|false|yes|no";
constexpr std::string_view kDeviceWords = "on|off|none|1|0|true|false|yes|no";

constexpr std::array kOptions = {
    OptionType{"frontend", Kind::Choice, "headless|window|terminal"},
    OptionType{"pace", Kind::Choice, "stepped|realtime"},
    OptionType{"script", Kind::Text},
    OptionType{"script.text", Kind::Text},
    OptionType{"limit", Kind::Duration},
    OptionType{"cwd", Kind::Text},
    OptionType{"argv0", Kind::Text},
    OptionType{"heap", Kind::Size, {}, 0, 0xE0000000ll},  // what the linear map leaves above the HMA
    OptionType{"free_report", Kind::SizeOrAuto, {}, 0, 0xFFFFFFFFll},
    OptionType{"dos.handles", Kind::Count, {}, 5, 255},  // the five standard handles up to a DOS maximum
    OptionType{"rtc", Kind::Text},                       // checked where the clock is set
    OptionType{"typematic", Kind::Choice, "auto|on|off"},
    OptionType{"capture.dir", Kind::Text},
    OptionType{"capture.frames", Kind::Frames},
    OptionType{"capture.audio", Kind::Flag},
    OptionType{"capture.console", Kind::Flag},
    OptionType{"capture.midi", Kind::Flag},  // midi.log alone, without the synthesiser
    OptionType{"card", Kind::Text},  // a board profile, checked against the profiles when the card is made
    OptionType{"card.timing", Kind::Choice, "timed|instant"},
    OptionType{"sb", Kind::Soundblaster},
    OptionType{"mouse", Kind::Choice, kDeviceWords},
    OptionType{"joystick", Kind::Choice, kDeviceWords},
    OptionType{"joy.counts", Kind::Pair, {}, 0, 0xFFFFFF},
    OptionType{"pci.mech2", Kind::Flag},
    OptionType{"pci.bios", Kind::Flag},
    OptionType{"midi", Kind::Choice, kDeviceWords},
    OptionType{"midi.strict", Kind::Flag},
    OptionType{"midi.soundfont", Kind::Text},
    OptionType{"watchdog.stall", Kind::Duration},
    OptionType{"watchdog.polls", Kind::Count, {}, 1, INT64_MAX},
    OptionType{"log.ports", Kind::Ranges, {}, 0, 0xFFFF},
    OptionType{"log.mmio", Kind::Ranges, {}, 0, 0xFFFFFFFFll},
    OptionType{"log.svc", Kind::Flag},
    OptionType{"log.irq", Kind::Flag},
    OptionType{"log.files", Kind::Flag},
    OptionType{"log.bda", Kind::Flag},
    OptionType{"log.file", Kind::Text},
    OptionType{"stop.read", Kind::Text},  // NAME,K,HOW: a run ended inside a file read (checked by the DOS layer)
    OptionType{"scale", Kind::Count, {}, 1, 8},
};

const OptionType* option_type(std::string_view key) {
  for (const OptionType& o : kOptions)
    if (o.key == key) return &o;
  return nullptr;
}

bool one_of(std::string_view word, std::string_view choices) {
  while (!choices.empty()) {
    size_t bar = choices.find('|');
    if (choices.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) break;
    choices.remove_prefix(bar + 1);
  }
  return false;
}

std::string words(std::string_view choices) {
  std::string r(choices);
  for (char& c : r)
    if (c == '|') c = ',';
  return r;
}

// A decimal number that fits in [min, max], nothing else around it.
std::optional<int64_t> bounded(std::string_view s, int64_t min, int64_t max, int base = 10) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size() || v < min || v > max) return std::nullopt;
  return v;
}

// The fields of a comma list, blanks around each trimmed.
std::vector<std::string> fields(std::string_view v) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t comma = v.find(',', pos);
    out.push_back(trim(v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

// Why `v` is not a value of `t`; empty when it is.
std::string check_value(const OptionType& t, const std::string& v) {
  const std::string l = lower(v);
  switch (t.kind) {
    case Kind::Text: return {};
    case Kind::Flag: return one_of(l, kFlagWords) ? "" : "expected on or off";
    case Kind::Choice: return one_of(l, t.choices) ? "" : "expected one of " + words(t.choices);
    case Kind::Size: {
      auto n = Config::parse_size(v);
      if (!n || *n < t.min || *n > t.max)
        return "expected a size from " + std::to_string(t.min) + " to " + std::to_string(t.max) +
               " bytes (k, m or g may follow)";
      return {};
    }
    case Kind::SizeOrAuto: {
      auto n = Config::parse_size(v);
      if (l != "auto" && (!n || *n < t.min || *n > t.max))
        return "expected auto or a size up to " + std::to_string(t.max) + " bytes";
      return {};
    }
    case Kind::Count:
      return bounded(v, t.min, t.max) ? ""
                                      : "expected a whole number from " + std::to_string(t.min) + " to " +
                                            std::to_string(t.max);
    case Kind::Duration:
      return Config::parse_duration(v) ? "" : "expected a duration such as 60s, 500ms, 10t or a tick count";
    case Kind::Pair: {
      auto f = fields(v);
      std::optional<int64_t> lo, hi;
      if (f.size() == 2) lo = bounded(f[0], t.min, t.max), hi = bounded(f[1], t.min, t.max);
      if (!lo || !hi || *lo > *hi)
        return "expected lo,hi with 0 <= lo <= hi <= " + std::to_string(t.max);
      return {};
    }
    case Kind::Frames: {
      if (l == "none" || l == "all" || l == "script") return {};
      if (l.starts_with("every=") && bounded(std::string_view(l).substr(6), 1, INT64_MAX)) return {};
      return "expected none, all, every=N (N >= 1) or script";
    }
    case Kind::Soundblaster: {
      if (l == "none") return {};
      // port (hex), IRQ, 8-bit DMA channel, 16-bit DMA channel
      auto f = fields(l);
      if (f.size() == 4 && bounded(f[0], 0x200, 0x2F0, 16) && bounded(f[1], 2, 15) && bounded(f[2], 0, 3) &&
          bounded(f[3], 0, 7))
        return {};
      return "expected port,irq,dma8,dma16 (e.g. 220,5,1,5) or none";
    }
    case Kind::Ranges:
      return Config::parse_ranges(v, uint32_t(t.max))
                 ? ""
                 : "expected on, off or ranges such as 0x220-0x22F,0x388 (each first <= last <= " +
                       std::to_string(t.max) + ")";
  }
  return {};
}

}  // namespace

Config::Config() {
  values_ = {{"heap", "32M"},           {"free_report", "auto"},
             {"dos.handles", "40"},    {"rtc", "1996-06-01 12:00:00"}, {"typematic", "auto"},
             {"capture.dir", "pc-out"}, {"capture.frames", "none"}, {"capture.audio", "off"},
             {"capture.console", "off"}, {"capture.midi", "off"}, {"card", "reference"},   {"card.timing", "timed"},
             {"sb", "220,5,1,5"},      {"mouse", "on"},           {"joystick", "none"},
             {"joy.counts", "20,1000"}, {"pci.mech2", "on"},       {"pci.bios", "on"},
             {"midi", "on"},           {"midi.strict", "0"},      {"watchdog.stall", "60s"},
             {"watchdog.polls", "10000000"}, {"frontend", "headless"}};
}

Config Config::headless() { return Config(); }

std::string suite_data_folder() {
  std::string base;
  // The XDG rule: a relative XDG_DATA_HOME is ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
    base = std::string(h) + "/.local/share";
  else
    throw ConfigError("drive C: no data folder (neither XDG_DATA_HOME nor HOME is set): set drive.C=FOLDER");
  std::string folder = base + "/kvx-suite";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder))
    throw ConfigError("drive C: cannot make the folder '" + folder + "': " + ec.message());
  return folder;
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      r += ch;
    } else {
      r += "\\x";
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return r;
}

// An option file (a config file, a script) is a regular file of at most this many bytes.
constexpr size_t kOptionFileLimit = 1024 * 1024;

std::string read_option_file(const std::string& path, std::string_view what) {
  // Messages name the file as looked at: a relative name from the folder the program was started in.
  std::error_code ec;
  const std::string shown = std::filesystem::absolute(path, ec).lexically_normal().string();
  // /dev/null is the usual way to say "no options": empty, as a file of nothing would be.
  if (shown == "/dev/null") return {};
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) throw ConfigError(std::string(what) + ": no file '" + shown + "'");
  if (std::filesystem::is_directory(st))
    throw ConfigError(std::string(what) + ": '" + shown + "' is a folder, not a file");
  // Only a regular file of bounded size: a device or a pipe could feed a start-up without end.
  if (!std::filesystem::is_regular_file(st))
    throw ConfigError(std::string(what) + ": '" + shown + "' is not a regular file");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kOptionFileLimit)
    throw ConfigError(std::string(what) + ": '" + shown + "' is larger than " +
                      std::to_string(kOptionFileLimit / 1024) + " KiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(std::string(what) + ": cannot read '" + shown + "'");
  std::string text(kOptionFileLimit + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) throw ConfigError(std::string(what) + ": cannot read '" + shown + "'");
  text.resize(size_t(in.gcount()));
  if (text.size() > kOptionFileLimit)  // it grew while being read
    throw ConfigError(std::string(what) + ": '" + shown + "' is larger than " +
                      std::to_string(kOptionFileLimit / 1024) + " KiB");
  return text;
}

bool Config::known_key(std::string_view key) {
  if (key.starts_with("drive.") && key.size() == 7 && std::isalpha(static_cast<unsigned char>(key[6])))
    return true;
  if (key.starts_with("env.") && key.size() > 4) return true;
  return option_type(key) != nullptr;
}

namespace {
// The decimal digits that start `s` as a number, and where they end; nullopt when there are none or
// they do not fit in 64 bits.
std::optional<uint64_t> leading_number(const std::string& s, size_t& end) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  if (p == s.data() || ec != std::errc{}) return std::nullopt;
  end = size_t(p - s.data());
  return n;
}
}  // namespace

std::optional<uint64_t> Config::parse_duration(std::string_view v) {
  std::string s = trim(v);
  size_t i = 0;
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  auto n = leading_number(s, i);
  if (!n) return std::nullopt;
  std::string unit = lower(std::string_view(s).substr(i));
  // A duration longer than the clock can count is refused rather than wrapped to a short one.
  auto times = [&](uint64_t k) -> std::optional<uint64_t> {
    if (*n > UINT64_MAX / k) return std::nullopt;
    return *n * k;
  };
  auto scaled = [](uint64_t t) -> std::optional<uint64_t> {
    if (t == UINT64_MAX) return std::nullopt;
    return t;
  };
  if (unit.empty()) return n;
  if (unit == "s") return times(kPitHz);
  if (unit == "ms") return scaled(ms_to_ticks(*n));
  if (unit == "us") return scaled(us_to_ticks(*n));
  if (unit == "t") return times(65536);  // BIOS ticks: one PIT period at divisor 65536
  return std::nullopt;
}

std::optional<int64_t> Config::parse_size(std::string_view v) {
  std::string s = trim(v);
  size_t i = 0;
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  auto n = leading_number(s, i);
  if (!n || *n > uint64_t(INT64_MAX)) return std::nullopt;
  std::string unit = lower(std::string_view(s).substr(i));
  uint64_t k = unit.empty() ? 1 : unit == "k" ? 1024 : unit == "m" ? 1024 * 1024 : unit == "g" ? 1024 * 1024 * 1024 : 0;
  if (k == 0 || *n > uint64_t(INT64_MAX) / k) return std::nullopt;  // no unit, or a size past 2^63
  return int64_t(*n * k);
}

std::optional<Config::Ranges> Config::parse_ranges(std::string_view v, uint32_t max) {
  const std::string l = lower(trim(v));
  if (l == "on" || l == "1" || l == "true" || l == "yes") return Ranges{{0, max}};
  if (l == "off" || l == "0" || l == "false" || l == "no") return Ranges{};
  auto number = [max](std::string_view s) -> std::optional<int64_t> {
    std::string t = trim(s);
    if (t.starts_with("0x")) return t.size() > 2 ? bounded(std::string_view(t).substr(2), 0, max, 16) : std::nullopt;
    return bounded(t, 0, max);
  };
  Ranges out;
  for (const std::string& f : fields(l)) {
    size_t dash = f.find('-');
    auto a = number(std::string_view(f).substr(0, dash));
    auto b = dash == std::string::npos ? a : number(std::string_view(f).substr(dash + 1));
    if (!a || !b || *a > *b) return std::nullopt;
    out.push_back({uint32_t(*a), uint32_t(*b)});
  }
  return out;
}

Config& Config::set(std::string_view key_in, std::string_view value) {
  const std::string name = trim(key_in);
  std::string key = lower(name);
  if (key.starts_with("env.")) key = "env." + name.substr(4);  // names keep their case
  if (!known_key(lower(key))) throw ConfigError("unknown option '" + printable(name) + "'");
  if (key.starts_with("drive.")) key[6] = char(std::toupper(static_cast<unsigned char>(key[6])));
  std::string v = trim(value);
  if (key.starts_with("drive.")) {
    // The form is checked here; the folders where the drive is opened.
    std::string why;
    if (!parse_drive_spec(v, &why)) throw ConfigError("option '" + key + "': " + why + ", got '" + printable(v) + "'");
  } else if (key.starts_with("env.")) {
    // the DOS environment takes any text
  } else {
    const OptionType& t = *option_type(key);
    if (std::string why = check_value(t, v); !why.empty())
      throw ConfigError("option '" + key + "': " + why + ", got '" + printable(v) + "'");
    // Words are kept in one case, so readers compare them as written in the table.
    if (t.kind == Kind::Flag || t.kind == Kind::Choice || t.kind == Kind::Ranges || t.kind == Kind::Frames || t.kind == Kind::Soundblaster ||
        (t.kind == Kind::SizeOrAuto && lower(v) == "auto"))
      v = lower(v);
  }
  values_[key] = v;
  return *this;
}

void Config::load_text(std::string_view text, std::string_view source) {
  std::istringstream in{std::string(text)};
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
      throw ConfigError(std::string(source) + ":" + std::to_string(n) + ": expected 'key = value'");
    try {
      set(t.substr(0, eq), t.substr(eq + 1));
    } catch (const ConfigError& e) {
      throw ConfigError(std::string(source) + ":" + std::to_string(n) + ": " + e.what());
    }
  }
}

void Config::load_options(std::string_view options, std::string_view source) {
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t semi = options.find(';', pos);
    std::string_view item = options.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    if (!trim(item).empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos)
        throw ConfigError(std::string(source) + ": expected key=value in '" + printable(item) + "'");
      set(item.substr(0, eq), item.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
}

Config Config::from_environment(const std::string& exe_dir) {
  Config c;
  const char* env_display = std::getenv("DISPLAY");
  const char* ci = std::getenv("CI");
  // A window where there is a display, else the terminal the user typed the command in, else headless.
  if (env_display && *env_display && !(ci && *ci)) {
    c.set("frontend", "window");
  } else if (::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO)) {
    c.set("frontend", "terminal");
  }
  // PC_CONFIG must name a readable file; pc.cfg beside the executable is read only when it is there.
  if (const char* f = std::getenv("PC_CONFIG"); f && *f) {
    std::error_code ec;
    c.load_text(read_option_file(f, "PC_CONFIG"), std::filesystem::absolute(f, ec).lexically_normal().string());
  } else if (!exe_dir.empty()) {
    std::string file = exe_dir + "/pc.cfg";
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) c.load_text(read_option_file(file, "config file"), file);
  }
  // Host variables PCENV_NAME=value enter the DOS environment as NAME=value.
  for (char** e = ::environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (entry.starts_with("PCENV_") && eq != std::string_view::npos && eq > 6)
      c.set("env." + std::string(entry.substr(6, eq - 6)), entry.substr(eq + 1));
  }
  if (const char* o = std::getenv("PC_OPTIONS"); o && *o) c.load_options(o, "PC_OPTIONS");
  return c;
}

std::string Config::pace() const {
  // Unset, a window run paces in real time and a headless run is stepped.
  std::string p = get("pace");
  if (!p.empty()) return p;
  std::string f = get("frontend");
  return f == "window" || f == "terminal" ? "realtime" : "stepped";
}

std::string Config::get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? std::string() : it->second;
}

bool Config::has(std::string_view key) const { return values_.count(std::string(key)) != 0; }

bool Config::flag(std::string_view key) const {
  std::string v = lower(get(key));
  return v == "on" || v == "1" || v == "true" || v == "yes";
}

int64_t Config::integer(std::string_view key) const {
  auto v = parse_size(get(key));
  if (!v) throw ConfigError("option '" + std::string(key) + "': not a number");
  return *v;
}

uint64_t Config::duration_ticks(std::string_view key) const {
  auto v = parse_duration(get(key));
  if (!v) throw ConfigError("option '" + std::string(key) + "': not a duration");
  return *v;
}

Config& Config::drive(char letter, const std::string& host_dir, const std::string& opts) {
  std::string key = "drive.";
  key += char(std::toupper(static_cast<unsigned char>(letter)));
  return set(key, opts.empty() ? host_dir : host_dir + "," + opts);
}

}  // namespace pc
