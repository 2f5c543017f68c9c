// Fuzzes the option readers: a config file's lines, PC_OPTIONS items, and the typed reads of every value.
#include <string>
#include <string_view>

#include "platform/core/config.h"
#include "platform/dos/vfs.h"
#include "testing/fuzz_target.h"

namespace {

// Every typed read a component makes of an option; a value the reader accepted must read without a crash.
void read_all(const pc::Config& c) {
  for (const auto& [key, value] : c.all()) {
    (void)value;
    try { (void)c.flag(key); } catch (const pc::ConfigError&) {}
    try { (void)c.integer(key); } catch (const pc::ConfigError&) {}
    try { (void)c.duration_ticks(key); } catch (const pc::ConfigError&) {}
    (void)c.get(key);
  }
  (void)c.pace();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    pc::Config c;
    try {
      c.load_text(text, "fuzz.cfg");
    } catch (const pc::ConfigError&) {
    }
    read_all(c);
  }
  {
    pc::Config c;
    try {
      c.load_options(text, "PC_OPTIONS");
    } catch (const pc::ConfigError&) {
    }
    read_all(c);
  }
  (void)pc::Config::parse_duration(text);
  (void)pc::Config::parse_size(text);
  // A drive value as a whole: what it accepts must come back as it was written.
  std::string error;
  if (auto spec = pc::parse_drive_spec(text, &error)) {
    std::string again = spec->host_folder + (spec->read_only ? ",ro" : "");
    if (spec->free_bytes) again += ",free=" + std::to_string(*spec->free_bytes);
    if (spec->seed) {
      again += ",seed=" + spec->seed->folder;
      for (size_t i = 0; i < spec->seed->dir.size(); ++i) again += (i == 0 ? "@" : "\\") + spec->seed->dir[i];
    }
    auto back = pc::parse_drive_spec(again);
    if (!back || back->host_folder != spec->host_folder || back->seed != spec->seed ||
        back->free_bytes != spec->free_bytes || back->read_only != spec->read_only)
      __builtin_trap();
  }
  for (std::uint32_t max : {0xFFFFu, 0xFFFFFFFFu})
    if (auto ranges = pc::Config::parse_ranges(text, max))
      for (auto [first, last] : *ranges)
        if (first > last || last > max) __builtin_trap();  // an accepted range is always in order and in bounds
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {
      fuzz::text_seed("# a config file\nheap = 16M\nlimit = 60s\nwatchdog.stall = 500ms\npace = stepped\n"
                      "frontend = headless\ndos.handles = 40\nsb = 220,5,1,5\nmouse = on\nscale = 2\n"),
      fuzz::text_seed("drive.C = /tmp/c\nenv.PATH = C:\\\ncwd = C:\\GAMES\nargv0 = C:\\GAMES\\X.EXE\n"
                      "card = reference\ncard.timing = timed\npci.bios = on\npci.mech2 = off\n"),
      fuzz::text_seed("frontend=headless;limit=10t;heap=1k;capture.frames=all;script.text=key Esc"),
      fuzz::text_seed("watchdog.polls=10000000;joy.counts=20,1000;rtc=1996-06-01 12:00:00;typematic=auto"),
      fuzz::text_seed("limit=900s;heap=64m;dos.handles=255"),
      // Values past what their types hold: refused, never wrapped.
      fuzz::text_seed("limit=15460126010709s;heap=8589934592g;dos.handles=34359738408"),
      fuzz::text_seed("drive.C = $SUITE_DATA/run/dravik/C,free=64M,seed=/b/data/dravik-hd\n"
                      "drive.D = /b/data/dravik-cd,ro\ndrive.E = /x,seed=/b/data/demos@KVXDEMO\n"
                      "drive.F = /y,seed=/b/d@GAMES\\DRAVIK2\\\ndrive.G = /z,seed=/a@b/c,ro\n"),
      fuzz::text_seed("drive.C=/c,seed=/s@;drive.D=/d,seed=/s@..;drive.E=/e,seed=/s@TOOLONGNAME;drive.F=/f,seed="),
      fuzz::text_seed("/srv/dos,seed=/seed/f@X\\Y,free=2141000,ro"),
      // Address ranges of the logs.
      fuzz::text_seed("log.ports=0x220-0x22F,0x388;log.mmio=0xE0000000-0xE0003FFF;log.svc=on;log.irq=1;"
                      "log.files=yes;log.bda=off;log.file=pc.log"),
      fuzz::text_seed("log.ports=on\nlog.mmio = 0x0-0xFFFFFFFF, 1024, 0xa0000-0xbffff\n"),
      fuzz::text_seed("0x22F-0x220,0x10000,0x-1,-5,0x,1-2-3,,"),
      fuzz::text_seed("1200"),
      fuzz::text_seed("250us"),
  };
}
