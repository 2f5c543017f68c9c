// The board profiles table: the reference board and the boards the discovery and mode tests use.
#include "platform/kvx/kvx_profiles.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace pc::kvx {

namespace {

// Each board after REF starts as a copy of another and changes only some fields, so L7T9 inherits
// from REF, FASTZ from L7T9, KEYED from ISA0 and VLT2-10 from VLT2. The return order puts REF at
// index 0, which reference_profile relies on.
std::array<KvxProfile, 9> make_table() {
  KvxProfile ref;
  ref.name = "REF";

  KvxProfile l7t9 = ref;
  l7t9.name = "L7T9";
  l7t9.option_b = 0x00400000;
  l7t9.dac = DacType::T9;
  l7t9.probe_code = 9;
  l7t9.vram_bytes = 2u << 20;

  // FASTZ differs from L7T9 only in option_a, whose bit 30 is set, so z_tags() is true; bits 21-23
  // stay 3, so keyed() is false.
  KvxProfile fastz = l7t9;
  fastz.name = "FASTZ";
  fastz.option_a = 0x44700000;

  KvxProfile isa0;
  isa0.name = "ISA0";
  isa0.bus = BoardBus::Isa;
  isa0.window_base = 0xAC000;
  isa0.chip_id = 0x5E3C0900;
  isa0.dac = DacType::T0;
  isa0.probe_code = 4;
  isa0.vram_bytes = 3u << 20;

  KvxProfile keyed = isa0;
  keyed.name = "KEYED";
  // Bits 21-23 of this word are 5, which makes keyed() true; the default option_a has 3 there.
  keyed.option_a = 0x04A00000;

  KvxProfile vlt2;
  vlt2.name = "VLT2";
  vlt2.bus = BoardBus::Vl;
  vlt2.window_base = 0xD0000;
  vlt2.chip_id = 0x5E3C0901;
  vlt2.option_b = 0x00400000;
  vlt2.dac = DacType::T2;
  vlt2.probe_code = 7;
  vlt2.vram_bytes = 2u << 20;
  vlt2.rom_signature = nullptr;
  vlt2.tv_base = 0x300;
  vlt2.tv_revision = 1;
  vlt2.chipset_function = true;

  KvxProfile biosonly = ref;
  biosonly.name = "BIOSONLY";
  biosonly.device_id = 0x0A42;
  biosonly.pci_command = 0;
  biosonly.pci_mech2 = false;

  KvxProfile dma = ref;
  dma.name = "DMA";
  dma.dma_channel = 7;

  // The same board with the type-2 RAMDAC that answers status 0x50 (probe code 10) and 0x80 (6).
  KvxProfile p2_10 = vlt2;
  p2_10.name = "VLT2-10";
  p2_10.probe_code = 10;
  p2_10.tv_base = 0;
  p2_10.chipset_function = false;

  return {ref, l7t9, fastz, isa0, keyed, vlt2, biosonly, dma, p2_10};
}

// The function-local static is built once, on the first call, and is never rebuilt, so pointers
// returned by find_profile stay valid for the rest of the run.
const std::array<KvxProfile, 9>& table() {
  static const std::array<KvxProfile, 9> t = make_table();
  return t;
}

// Strings of different lengths are rejected before any character is compared. Each char is cast to
// unsigned char because std::tolower is undefined for negative values other than EOF.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::span<const KvxProfile> profiles() { return table(); }

const KvxProfile& reference_profile() { return table()[0]; }

const KvxProfile* find_profile(std::string_view name) {
  // "reference" is matched as an extra alias. "ref" needs no special case because the loop
  // compares it case-insensitively with REF. If two entries share a name, the first one in the
  // table wins; an unknown name returns nullptr.
  if (same_name(name, "reference")) return &reference_profile();
  for (const auto& p : table())
    if (same_name(name, p.name)) return &p;
  return nullptr;
}

}  // namespace pc::kvx
