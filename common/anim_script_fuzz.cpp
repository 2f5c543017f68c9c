// Fuzzes the animation script's readers: any bytes as a script, read record by record to its end, then
// again token by token.
#include <string>

#include "common/anim_script.h"
#include "platform/dos/dos.h"
#include "testing/fuzz_machine.h"
#include "testing/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_machine();
  if (dos::FILE* f = dos::fopen("C:\\FUZZ.OVV", "wb")) {
    dos::fwrite(data, 1, size, f);
    dos::fclose(f);
  }
  if (dos::FILE* f = dos::fopen("C:\\FUZZ.OVV", "r")) {
    common::ScriptRecord r;
    while (common::ReadScriptRecord(f, r) != common::kScriptEnd) {
    }
    dos::fclose(f);
  }
  if (dos::FILE* f = dos::fopen("C:\\FUZZ.OVV", "r")) {
    int32_t i = 0;
    float v = 0;
    while (common::ReadScriptInt(f, &i) || common::ReadScriptFloat(f, &v)) {
    }
    dos::fclose(f);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {fuzz::text_seed("frame 0\ntransform 1 1 0 0 0 1 0 0 0 1 0 0.5 0\nframe 1\n"),
          fuzz::text_seed("FRAME # c\n 2\r\nTransform 7 1 0 0 x 0 1 0 0 0 1 1e3 -2 .5\n"),
          fuzz::text_seed("frame 12abc\n# end\nframe 3"), fuzz::text_seed("transform 4 1 2 3")};
}
