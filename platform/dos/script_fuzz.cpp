// Fuzzes the input script's reader: every line form, its times, numbers, keys and quoted text.
#include <string_view>

#include "platform/core/config.h"
#include "platform/dos/script.h"
#include "testing/fuzz_target.h"

// Feeds the raw bytes to parse_script as script text. A ConfigError is the parser's normal answer
// to a malformed line, so it is swallowed; any other exception or a crash is left for the fuzzer
// to report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)pc::parse_script(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.scr");
  } catch (const pc::ConfigError&) {
  }
  return 0;
}

// The seeds cover timed, frame and wait lines, CRLF endings, escaped quotes, trailing comments,
// and key, scan, mouse and joystick actions.
std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {
      fuzz::text_seed("# start-up\n@200t key Esc\n+100ms down LShift   # held\n+50ms up LShift\n"
                      "frame 300 capture title\nwait type \"A\\\"b\\n\"\nlimit 900s\nend\n"),
      fuzz::text_seed("scan E0 48 e0 c8\nmouse move 5 -3\nmouse to 10 20\nmouse press L\nmouse release L\n"
                      "mouse click R\n+1s mouse click M\n"),
      fuzz::text_seed("joy x 0.25\njoy y 1\njoy button 1 down\n+20ms joy button 1 up\n"),
      fuzz::text_seed("wait key Enter\r\n+2s type \"dir\"\r\nwait key Enter\r\n@5s end\r\n"),
      fuzz::text_seed("frame 1 key F1\nframe 2 key Space\n+1200 key Up\n+1t key Down\n+250us key Left\n"),
  };
}
