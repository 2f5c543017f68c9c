// xmiwrite: writes an XMIDI song from a text event list (see xmi_writer.h for the list's directives).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/host_file.h"
#include "formats/xmi_writer.h"

namespace {
// Exit status 2 marks wrong arguments; failures while reading, parsing or writing exit 1.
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
  // "-" reads the event list from standard input.
  std::FILE* f = in == "-" ? stdin : std::fopen(in.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "xmiwrite: cannot read %s: %s\n", in.c_str(), std::strerror(errno));
    return 1;
  }
  std::string text;
  char buf[4096];
  // Reads in 4096-byte chunks until fread returns 0; ferror then tells a read error from end of
  // input.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool read_failed = std::ferror(f) != 0;
  // errno is kept before fclose can overwrite it. Standard input is left open.
  const int read_errno = errno;
  if (f != stdin) std::fclose(f);
  if (read_failed) {
    std::fprintf(stderr, "xmiwrite: cannot read %s: %s\n", in.c_str(), std::strerror(read_errno));
    return 1;
  }
  std::string error;
  auto song = xmi::parse_event_list(text, &error);
  if (!song) {
    std::fprintf(stderr, "xmiwrite: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  try {
    // write_song may throw; its message goes out with the input's name and exit status 1.
    bytes = xmi::write_song(*song);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xmiwrite: %s: %s\n", in.c_str(), e.what());
    return 1;
  }
  // write_host_file returns an empty string on success, or the reason it failed.
  if (const std::string why = formats::write_host_file(out, bytes); !why.empty()) {
    std::fprintf(stderr, "xmiwrite: cannot write %s: %s\n", out.c_str(), why.c_str());
    return 1;
  }
  return 0;
}
