// Fuzzes the reading of the BLASTER variable: any text, and an accepted setting always lies where the
// driver can serve it (a port with room for the card's registers, an interrupt of the first controller, an
// 8-bit DMA channel with a page register).
#include <cstdlib>
#include <string_view>

#include "testing/fuzz_target.h"
#include "zephrin/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto s = zephrin::parse_blaster(std::string_view(reinterpret_cast<const char*>(data), size));
  if (s && (s->port < 0 || s->port > 0xFFF0 || s->irq < 2 || s->irq > 7 || s->dma < 1 || s->dma > 3)) std::abort();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {fuzz::text_seed("A220 I5 D1 H5 P330 T6"), fuzz::text_seed("a240\ti7 d3"), fuzz::text_seed("A220I5 D1"),
          fuzz::text_seed("A0x220 I0X7 D3"), fuzz::text_seed("AFFFFFFFFFFFFFFFF I5 D1"), fuzz::text_seed("I D A"),
          fuzz::text_seed("A220 I10 D1")};
}
