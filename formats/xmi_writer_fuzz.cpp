// Fuzzes the text event list reader of the XMIDI writer and the writing of what it accepts.
#include <stdexcept>
#include <string_view>

#include "testing/fuzz_target.h"
#include "formats/xmi_writer.h"

// Any bytes are read as text, and a rejected list only fills error. A list that parses can still
// be refused by write_song, for instance one with more than 65535 hand-listed timbres, and that
// exception is expected.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto song = xmi::parse_event_list(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (song) {
    try {
      (void)xmi::write_song(*song);
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // Between them the seeds use all three containers and each directive.
  return {fuzz::text_seed("container form\nprogram 0 5\nnote 0 60 100 10\nwait 10\n"),
          fuzz::text_seed("# three\nsequence\ncc 0 114 1\nprogram 0 5\ntimesig 6 8\ntempo 500000\nwait 300\n"
                          "sequence\nbranch 3\nsysex 7E 09 01\nmeta 1 41 42\nbend 1 8192\nend\n"
                          "sequence\nnotimb\nnoend\nraw 90 3C\n"),
          fuzz::text_seed("container cat\ntimbre 10 2\nkeypressure 2 60 7\npressure 3 9\nnote 9 36 100 200\n")};
}
