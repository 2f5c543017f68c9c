// Fuzzes the kvx.inf reader: the soundness check every use rests on, the version 101 conversion, the
// section search and the decoding of sections and timing sets, and a write of what was read.
#include <cstdlib>
#include <span>
#include <vector>

#include "testing/fuzz_target.h"
#include "vrek/kvx_inf.h"

using namespace vrek::setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (!image_is_sound(input)) return 0;
  std::vector<std::uint8_t> image(input.begin(), input.end());
  if (get_u16(image, kVersionOffset) != kVersion) {
    auto converted = ConvertSetup101(image);
    if (!converted) return 0;
    // The library uses a converted image without checking it again.
    if (!image_is_sound(*converted)) std::abort();
    image = std::move(*converted);
  }
  const std::uint32_t bases[] = {kBuiltinWindowBase, kFlightBuiltinWindowBase, 0xE0000000u, 0xAC000u, 0};
  for (std::uint32_t base : bases) {
    const auto at = find_section(image, base);
    if (!at) continue;
    if (*at + kSectionHeaderSize > image.size()) std::abort();  // the library reads the header in place
    (void)read_section(image, *at);
  }
  const SetupFile file = read_file(image);
  if (auto again = write_file(file)) {
    if (!image_is_sound(*again)) std::abort();
    (void)read_file(*again);
  }
  return 0;
}

namespace {

TimingBlock block(std::int32_t khz, std::int16_t seed) {
  TimingBlock b;
  b.clock_khz = khz;
  b.h_visible = std::int16_t(640 + seed), b.h_front_porch = 16, b.h_sync = 96, b.h_back_porch = 48;
  b.v_visible = 480, b.v_front_porch = 10, b.v_sync = 2, b.v_back_porch = 33;
  b.h_sync_polarity = 1, b.v_sync_polarity = -1;
  return b;
}

Section small_section(std::uint32_t base, int sets) {
  Section s;
  s.window_base = base;
  s.bus_transfer = 1;
  s.engine_bytes = {1, 7, 0, 0};
  s.monitor = "Fixed 31.5 kHz";
  for (int k = 0; k < sets; ++k) {
    TimingSet t;
    t.resolution = std::int16_t(k % 8);
    t.depth = std::int16_t(8 << (k % 3));
    t.zoom = {block(25175, std::int16_t(k)), block(-1, 0), block(12587, std::int16_t(k))};
    s.sets.push_back(t);
  }
  return s;
}

void add(std::vector<std::vector<std::uint8_t>>& seeds, const SetupFile& f, std::uint16_t version) {
  if (auto bytes = write_file(f, version)) seeds.push_back(std::move(*bytes));
}

}  // namespace

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const auto builtin = builtin_image();
  seeds.emplace_back(builtin.begin(), builtin.end());
  add(seeds, reference_file(), kVersion);
  add(seeds, reference_file(0xAC000u, {1, 7, 0, 0}), kOldVersion);
  SetupFile two;
  two.sections = {small_section(0xE0000000u, 3), small_section(0xAC000u, 2)};
  two.slot_section = {0, -1, 1, 0, -1, -1, 1};
  add(seeds, two, kVersion);
  add(seeds, two, kOldVersion);
  SetupFile borrowed;  // a negative set count: the built-in image's sets are used
  borrowed.sections = {small_section(kBuiltinWindowBase, 0)};
  borrowed.sections[0].count_override = -1;
  borrowed.slot_section = {0, -1, -1, -1, -1, -1, -1};
  add(seeds, borrowed, kVersion);
  return seeds;
}
