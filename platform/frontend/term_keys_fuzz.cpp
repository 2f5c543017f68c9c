// Fuzzes the terminal key decoder with what a terminal or a pipe may send: any bytes, cut into reads at
// any point. However the bytes are cut, they must make the same keys as when they come in one read.
#include <algorithm>
#include <cstdlib>
#include <span>

#include "platform/frontend/term_keys.h"
#include "testing/fuzz_target.h"

namespace {

std::vector<pc::HostKey> decode(std::span<const uint8_t> bytes, size_t cut_every) {
  pc::KeyDecoder decoder;
  std::vector<pc::HostKey> keys;
  for (size_t at = 0; at < bytes.size(); at += cut_every)
    decoder.feed(bytes.subspan(at, std::min(cut_every, bytes.size() - at)), keys);
  decoder.flush(keys);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how the rest is cut into reads.
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const size_t cut_every = size_t(data[0] % 7) + 1;
  if (decode(bytes, cut_every) != decode(bytes, bytes.size() + 1)) std::abort();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // Typed text with line ends, arrows, function keys in both forms, modifiers, a lone Esc, UTF-8.
  return {fuzz::text_seed("\x01Hello, World!\r\nline\n\x7f\t"),
          fuzz::text_seed("\x02\x1b[A\x1b[B\x1b[1;5C\x1b[1;2D\x1bOP\x1b[[A\x1b[15~\x1b[24;3~"),
          fuzz::text_seed("\x03\x1b\x1b" "x\x1b[\x1b" "O\xc3\xa9\xe2\x82\xac\r\r\n\x03\x1b")};
}
