// xmiwrite: writes an XMIDI song from a text event list (see xmi_writer.h for the list's directives).
#include <cstdio>
#include <string>
#include <vector>

#include "formats/xmi_writer.h"

namespace {
int usage(const char* why) {
  std::fprintf(stderr, "xmiwrite: %s\nusage: xmiwrite EVENTS.txt|- OUTPUT.xmi\n", why);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::puts("usage: xmiwrite EVENTS.txt|- OUTPUT.xmi   (the list's directives: formats/xmi_writer.h)");
    return 0;
  }
  if (argc != 3) return usage("an event list and an output file");
  const std::string in = argv[1], out = argv[2];
  std::FILE* f = in == "-" ? stdin : std::fopen(in.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "xmiwrite: cannot read %s\n", in.c_str());
    return 1;
  }
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  if (f != stdin) std::fclose(f);
  std::string error;
  auto song = xmi::parse_event_list(text, &error);
  if (!song) {
    std::fprintf(stderr, "xmiwrite: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = xmi::write_song(*song);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xmiwrite: %s: %s\n", in.c_str(), e.what());
    return 1;
  }
  std::FILE* o = std::fopen(out.c_str(), "wb");
  if (!o || std::fwrite(bytes.data(), 1, bytes.size(), o) != bytes.size() || std::fclose(o) != 0) {
    std::fprintf(stderr, "xmiwrite: cannot write %s\n", out.c_str());
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}
