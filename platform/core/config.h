// Platform options: defaults, then a config file, then PC_OPTIONS, then what a test sets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Config {
 public:
  Config();  // every default

  // The configuration a deliverable starts with: defaults, the file named by PC_CONFIG (else pc.cfg
  // beside the executable, if present), then PC_OPTIONS="k=v;k=v". Unknown keys are a ConfigError.
  static Config from_environment(const std::string& exe_dir);
  // Headless, stepped, no host environment: what tests start from.
  static Config headless();

  // Sets one option; an unknown key or a malformed value is a ConfigError naming it.
  Config& set(std::string_view key, std::string_view value);
  // `key = value` lines, # comments; errors name the source and line.
  void load_text(std::string_view text, std::string_view source);
  // "k=v;k=v"
  void load_options(std::string_view options, std::string_view source);

  std::string get(std::string_view key) const;  // "" when unset
  std::string pace() const;                     // "stepped" or "realtime", following the frontend when unset
  bool has(std::string_view key) const;
  bool flag(std::string_view key) const;         // on/off/1/0/true/false/yes/no
  int64_t integer(std::string_view key) const;   // accepts k/K, M suffixes (1024-based)
  uint64_t duration_ticks(std::string_view key) const;  // "60s", "500ms", "10t" (BIOS ticks), "1200" = ticks
  const std::map<std::string, std::string>& all() const { return values_; }

  // Builder helpers for tests.
  Config& drive(char letter, const std::string& host_dir, const std::string& opts = "");
  Config& cwd(const std::string& dos_path) { return set("cwd", dos_path); }
  Config& argv0(const std::string& dos_path) { return set("argv0", dos_path); }
  Config& script(const std::string& text) { return set("script.text", text); }
  Config& keep_frames(bool on) { return set("capture.frames", on ? "all" : "none"); }

  static bool known_key(std::string_view key);
  static std::optional<uint64_t> parse_duration(std::string_view v);  // in PIT ticks
  static std::optional<int64_t> parse_size(std::string_view v);
  // An address-range option (log.ports, log.mmio): "on" = {0, max}; "off" = none; else a comma list of
  // N or N-M (decimal, or hex after 0x) with N <= M <= max. nullopt when malformed.
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  static std::optional<Ranges> parse_ranges(std::string_view v, uint32_t max);

 private:
  std::map<std::string, std::string> values_;
};

// `text` safe to show in a message: control bytes (a NUL among them) and bytes past 7Eh as \xNN, so a
// message is never cut short or garbled by what it quotes.
std::string printable(std::string_view text);

// Where drive C lives unless `drive.C` says otherwise: the suite's folder in the user's data directory
// ($XDG_DATA_HOME/kvx-suite, else ~/.local/share/kvx-suite), never the working directory. Created when
// missing; a ConfigError when there is no such directory or it cannot be made.
std::string suite_data_folder();

// The whole of a file an option names (a config file, a script). A missing file, a folder or a read error
// is a ConfigError naming `what` and the path.
std::string read_option_file(const std::string& path, std::string_view what);

}  // namespace pc
