// kvxinf: writes the reference board's kvx.inf (for the data set and tests) and prints any kvx.inf.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "vrek/kvx_inf.h"

namespace {

using namespace vrek::setup;

// The usage on `to`: stdout when asked for (exit 0), stderr after bad usage (exit 2).
int usage(std::FILE* to = stderr) {
  std::fputs(
      "usage: kvxinf write FILE [--v101] [--flight] [--base ADDR] [--dma M,C,T,W] [--monitor TEXT]\n"
      "       kvxinf print FILE\n"
      "write: the reference board's setup file (the built-in image's timings, one section in all seven slots);\n"
      "       --v101 writes the older format, --flight the flight game's built-in timings.\n"
      "print: every field of a setup file; a version 101 file is shown as the library converts it.\n",
      to);
  // Returning 2 only for stderr lets every bad-argument path end with `return usage();`, while the
  // --help path passes stdout and exits 0.
  return to == stderr ? 2 : 0;
}

// Base 0 takes decimal, 0x-prefixed hex or leading-zero octal. The text is refused when it is
// empty, has trailing characters ("12abc" leaves end at 'a') or exceeds 32 bits.
bool parse_u32(const char* s, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 0);
  if (!*s || *end || v > 0xFFFFFFFFul) return false;
  out = uint32_t(v);
  return true;
}

int write_cmd(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* path = argv[2];
  uint16_t version = kVersion;
  bool flight = false;
  uint32_t base = kBuiltinWindowBase;
  std::array<uint8_t, 4> dma{};
  std::string monitor(kBuiltinMonitor);
  bool base_given = false;
  // Options start at argv[3]. An option whose value is missing (i + 1 == argc) falls through to
  // the final else and prints the usage.
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--v101") {
      version = kOldVersion;
    } else if (a == "--flight") {
      flight = true;
    } else if (a == "--base" && i + 1 < argc) {
      // The comma expression prints the message and then returns 2, the bad-usage exit code.
      if (!parse_u32(argv[++i], base)) return std::fprintf(stderr, "kvxinf: bad address %s\n", argv[i]), 2;
      base_given = true;
    } else if (a == "--dma" && i + 1 < argc) {
      unsigned v[4];
      char tail = 0;
      // The trailing %c catches extra text: "1,2,3,4x" converts five items and "1,2,3" only three,
      // so both are refused along with any byte above 255.
      if (std::sscanf(argv[++i], "%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 || v[0] > 255 ||
          v[1] > 255 || v[2] > 255 || v[3] > 255)
        return std::fprintf(stderr, "kvxinf: bad DMA bytes %s (want four bytes M,C,T,W)\n", argv[i]), 2;
      for (int k = 0; k < 4; ++k) dma[size_t(k)] = uint8_t(v[k]);
    } else if (a == "--monitor" && i + 1 < argc) {
      monitor = argv[++i];
      // Texts of kMonitorTextSize characters or more are refused, so the longest one accepted is
      // kMonitorTextSize - 1, as the message reports.
      if (monitor.size() >= kMonitorTextSize)
        return std::fprintf(stderr, "kvxinf: monitor text longer than %zu characters\n", kMonitorTextSize - 1), 2;
    } else {
      return usage();
    }
  }
  SetupFile f = reference_file(base, dma);
  f.sections[0].monitor = monitor;
  // --flight replaces section 0's timing sets with those read from the flight image at
  // kHeaderSize. The flight window base is used only when --base was absent, so an explicit --base
  // wins whatever the option order.
  if (flight) {
    const auto img = builtin_image(BuiltinVariant::FlightGame);
    f.sections[0].sets = read_section(img, kHeaderSize).sets;
    if (!base_given) f.sections[0].window_base = kFlightBuiltinWindowBase;
  }
  // An empty result means the description cannot be encoded in the chosen version. In that case
  // nothing is created on disk.
  const auto bytes = write_file(f, version);
  if (!bytes) return std::fprintf(stderr, "kvxinf: the description does not fit the file format\n"), 1;
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return std::fprintf(stderr, "kvxinf: cannot create %s: %s\n", path, std::strerror(errno)), 1;
  std::string why;
  // A write error is kept first, and the close error is taken only when no earlier one was
  // recorded, so the first cause is the one reported.
  if (std::fwrite(bytes->data(), 1, bytes->size(), out) != bytes->size()) why = std::strerror(errno);
  if (std::fclose(out) != 0 && why.empty()) why = std::strerror(errno);  // a full disk shows here
  if (!why.empty()) return std::fprintf(stderr, "kvxinf: cannot write %s: %s\n", path, why.c_str()), 1;
  std::printf("%s: %zu bytes, version %u\n", path, bytes->size(), version);
  return 0;
}

void print_block(const char* zoom, const TimingBlock& b) {
  // A clock of -1 marks an absent timing, and none of its other fields are shown.
  if (b.clock_khz == -1) {
    std::printf("      zoom %s: no timing\n", zoom);
    return;
  }
  std::printf("      zoom %s: %d kHz  H %d fp %d sync %d bp %d ovs %d  V %d fp %d sync %d bp %d ovs %d  "
              "overscan %d interlace %d polarity %d/%d\n",
              zoom, b.clock_khz, b.h_visible, b.h_front_porch, b.h_sync, b.h_back_porch, b.h_overscan, b.v_visible,
              b.v_front_porch, b.v_sync, b.v_back_porch, b.v_overscan, b.overscan_enable, b.interlace,
              b.h_sync_polarity, b.v_sync_polarity);
}

int print_cmd(int argc, char** argv) {
  // Exactly three arguments are accepted: the program, "print" and the file.
  if (argc != 3) return usage();
  const char* path = argv[2];
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return std::fprintf(stderr, "kvxinf: cannot open %s: %s\n", path, std::strerror(errno)), 1;
  // A folder opens like a file and fails only when read: say what it is.
  struct stat st{};
  if (::fstat(::fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(in);
    return std::fprintf(stderr, "kvxinf: %s is a folder, not a setup file\n", path), 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  // Reads in 4096-byte chunks until fread returns 0, which happens at end of file or on error.
  // ferror then tells the two apart, and errno is saved before fclose can change it.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  const bool read_failed = std::ferror(in) != 0;
  const int read_errno = errno;
  std::fclose(in);
  if (read_failed) return std::fprintf(stderr, "kvxinf: cannot read %s: %s\n", path, std::strerror(read_errno)), 1;
  // The version and slot-table reads below run only after this check passes.
  if (!image_is_sound(bytes)) {
    std::fprintf(stderr,
                 "kvxinf: %s is not a usable setup file (short, wrong banner or version, or a section or its "
                 "timing sets reach past the end); the library would use its built-in image\n",
                 path);
    return 1;
  }
  const uint16_t version = get_u16(bytes, kVersionOffset);
  std::printf("%s: %zu bytes, version %u\n", path, bytes.size(), version);
  // A version 101 file is converted first, so the slots and sections printed below describe the
  // converted bytes.
  if (version == kOldVersion) {
    auto conv = ConvertSetup101(bytes);
    if (!conv) {
      std::fprintf(stderr, "kvxinf: this version 101 file cannot be converted; the library would use its "
                           "built-in image\n");
      return 1;
    }
    bytes = std::move(*conv);
    std::printf("converted to version 102: %zu bytes\n", bytes.size());
  }
  std::printf("slots:");
  // Each slot is a signed 16-bit section index 2 bytes apart, so slot 3 is read at kSlotOffsets +
  // 6.
  for (int s = 0; s < kSlots; ++s) std::printf(" %d", get_s16(bytes, kSlotOffsets + 2 * size_t(s)));
  std::printf("\n");
  const SetupFile f = read_file(bytes);
  for (size_t i = 0; i < f.sections.size(); ++i) {
    const Section& s = f.sections[i];
    std::printf("section %zu (slots", i);
    // A section lists every slot whose slot_section equals its index, and prints "(slots)" when no
    // slot refers to it.
    for (int k = 0; k < kSlots; ++k)
      if (f.slot_section[size_t(k)] == int(i)) std::printf(" %d", k);
    std::printf(")\n  window base 0x%08X  bus transfer %u  engine bytes %u %u %u %u\n", s.window_base,
                s.bus_transfer, s.engine_bytes[0], s.engine_bytes[1], s.engine_bytes[2], s.engine_bytes[3]);
    std::printf("  monitor \"%s\"\n  monitor words", s.monitor.c_str());
    for (int16_t w : s.monitor_words) std::printf(" %d", w);
    std::printf("\n");
    // With a count override the section's own sets are not listed, and the loop moves on to the
    // next section.
    if (s.count_override) {
      std::printf("  timing sets: %d (the built-in image's sets are used)\n", *s.count_override);
      continue;
    }
    std::printf("  timing sets: %zu\n", s.sets.size());
    for (const TimingSet& t : s.sets) {
      std::printf("    resolution %d depth %d\n", t.resolution, t.depth);
      // Blocks 0, 1 and 2 are labelled by their zoom factors 1, 2 and 4.
      print_block("1", t.zoom[0]);
      print_block("2", t.zoom[1]);
      print_block("4", t.zoom[2]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing or unknown subcommand prints the usage to stderr and exits 2.
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return usage(stdout);
  if (std::strcmp(argv[1], "write") == 0) return write_cmd(argc, argv);
  if (std::strcmp(argv[1], "print") == 0) return print_cmd(argc, argv);
  return usage();
}
