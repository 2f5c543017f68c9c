// Fuzzes the reader of a seeded drive's records file, which lies beside the drive where anyone may edit it.
#include <string>
#include <string_view>

#include "platform/dos/drive_seed.h"
#include "testing/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pc::SeedRecords records = pc::parse_seed_records(text);
  // What was read writes back to text that reads as the same records.
  if (pc::parse_seed_records(pc::format_seed_records(records)) != records) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  pc::SeedRecords r;
  r["draviko/dravikr.ini"] = pc::seed_record_of("MODELS=D:\\OVX\\BLOOD\r\n");
  r["draviko/btheme.xmi"] = pc::seed_record_of(std::string(3000, 'x'));
  r["a name with spaces"] = pc::seed_record_of("");
  const std::string written = pc::format_seed_records(r);
  return {
      fuzz::text_seed(written.c_str()),
      fuzz::text_seed("0123456789abcdef 12 x\nffffffffffffffff 18446744073709551615 y/z\r\n"),
      fuzz::text_seed("0123456789abcdeg 1 bad-hex\n0123456789abcdef -1 bad-size\n0123456789abcdef 1 \n"
                      "0123456789ABCDEF  2 two-blanks\n123 4 short-hash\n0123456789abcdef 99999999999999999999 big\n"),
  };
}
