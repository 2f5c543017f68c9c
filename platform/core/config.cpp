// Platform options.
#include "platform/core/config.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/clock.h"

namespace pc {

namespace {

constexpr std::array kKeys = {
    "frontend", "pace", "script", "script.text", "limit", "cwd", "argv0", "heap", "free_report", "dos.handles",
    "rtc", "typematic", "capture.dir", "capture.frames", "capture.audio", "capture.console", "card",
    "card.timing", "sb", "mouse", "joystick", "joy.counts", "pci.mech2", "pci.bios", "midi", "midi.strict",
    "midi.soundfont", "watchdog.stall", "watchdog.polls", "log.ports", "log.mmio", "log.svc", "log.file",
    "log.irq", "scale"};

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

}  // namespace

Config::Config() {
  values_ = {{"heap", "32M"},           {"free_report", "auto"},
             {"dos.handles", "40"},    {"rtc", "1996-06-01 12:00:00"}, {"typematic", "auto"},
             {"capture.dir", "pc-out"}, {"capture.frames", "none"}, {"capture.audio", "off"},
             {"capture.console", "off"}, {"card", "reference"},   {"card.timing", "timed"},
             {"sb", "220,5,1,5"},      {"mouse", "on"},           {"joystick", "none"},
             {"joy.counts", "20,1000"}, {"pci.mech2", "on"},       {"pci.bios", "on"},
             {"midi", "on"},           {"midi.strict", "0"},      {"watchdog.stall", "60s"},
             {"watchdog.polls", "10000000"}, {"frontend", "headless"}};
}

Config Config::headless() { return Config(); }

bool Config::known_key(std::string_view key) {
  if (key.starts_with("drive.") && key.size() == 7 && std::isalpha(static_cast<unsigned char>(key[6])))
    return true;
  if (key.starts_with("env.") && key.size() > 4) return true;
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

std::optional<uint64_t> Config::parse_duration(std::string_view v) {
  std::string s = trim(v);
  size_t i = 0;
  uint64_t n = 0;
  if (s.empty()) return std::nullopt;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    if (n > UINT64_MAX / 20) return std::nullopt;
    n = n * 10 + uint64_t(s[i++] - '0');
  }
  if (i == 0) return std::nullopt;
  std::string unit = lower(std::string_view(s).substr(i));
  if (unit.empty()) return n;
  if (unit == "s") return n * kPitHz;
  if (unit == "ms") return ms_to_ticks(n);
  if (unit == "us") return us_to_ticks(n);
  if (unit == "t") return n * 65536;  // BIOS ticks: one PIT period at divisor 65536
  return std::nullopt;
}

std::optional<int64_t> Config::parse_size(std::string_view v) {
  std::string s = trim(v);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || n < 0) return std::nullopt;
  std::string unit = lower(end);
  if (unit.empty()) return n;
  if (unit == "k") return n * 1024;
  if (unit == "m") return n * 1024 * 1024;
  if (unit == "g") return n * 1024 * 1024 * 1024;
  return std::nullopt;
}

Config& Config::set(std::string_view key_in, std::string_view value) {
  std::string key = lower(trim(key_in));
  if (key.starts_with("env.")) key = "env." + std::string(trim(key_in)).substr(4);  // names keep their case
  if (!known_key(lower(key))) throw ConfigError("unknown option '" + std::string(key_in) + "'");
  if (key.starts_with("drive.")) key[6] = char(std::toupper(static_cast<unsigned char>(key[6])));
  std::string v = trim(value);
  if ((key == "limit" || key == "watchdog.stall") && !parse_duration(v))
    throw ConfigError("option '" + key + "': bad duration '" + v + "'");
  if (key == "heap" && !parse_size(v)) throw ConfigError("option 'heap': bad size '" + v + "'");
  if (key == "pace" && v != "stepped" && v != "realtime")
    throw ConfigError("option 'pace': expected stepped or realtime, got '" + v + "'");
  if (key == "frontend" && v != "headless" && v != "window")
    throw ConfigError("option 'frontend': expected headless or window, got '" + v + "'");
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
        throw ConfigError(std::string(source) + ": expected key=value in '" + std::string(item) + "'");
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
  if (env_display && *env_display && !(ci && *ci)) {
    c.set("frontend", "window");
  }
  std::string file;
  if (const char* f = std::getenv("PC_CONFIG"); f && *f)
    file = f;
  else if (!exe_dir.empty())
    file = exe_dir + "/pc.cfg";
  if (!file.empty()) {
    std::ifstream in(file);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      c.load_text(ss.str(), file);
    } else if (std::getenv("PC_CONFIG") && *std::getenv("PC_CONFIG")) {
      throw ConfigError("cannot read config file " + file);
    }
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
  return get("frontend") == "window" ? "realtime" : "stepped";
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
