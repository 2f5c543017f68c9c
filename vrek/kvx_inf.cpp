// The card's setup file kvx.inf: byte layout, checks, version 101 conversion, built-in image and writer.
#include "vrek/kvx_inf.h"

#include <algorithm>
#include <cstring>

namespace vrek::setup {

// Little-endian, low byte first: bytes 0x34, 0x12 read as 0x1234; get_s16 keeps the same bits as
// signed, so 0xFFFF reads as -1, the value the header uses for an absent slot.
uint16_t get_u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
int16_t get_s16(std::span<const uint8_t> b, size_t at) { return int16_t(get_u16(b, at)); }
uint32_t get_u32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put_u16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// Writes the four bytes low first, mirroring get_u32, so a value written here reads back
// unchanged.
void put_u32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

namespace {

// Any version other than kOldVersion gets the current set and block sizes.
size_t set_size_of(uint16_t version) { return version == kOldVersion ? kOldSetSize : kSetSize; }
size_t block_size_of(uint16_t version) { return version == kOldVersion ? kOldBlockSize : kBlockSize; }

// Writes the clock as 32 bits, then the sixteen-bit words in member order; the old layout stops
// after twelve words, leaving out the two sync polarity words.
void put_block(std::span<uint8_t> b, size_t at, const TimingBlock& t, uint16_t version) {
  put_u32(b, at, uint32_t(t.clock_khz));
  const int16_t words[] = {t.h_visible,  t.h_front_porch,   t.h_sync,    t.h_back_porch,    t.h_overscan,
                           t.v_visible,  t.v_front_porch,   t.v_sync,    t.v_back_porch,    t.v_overscan,
                           t.overscan_enable, t.interlace, t.h_sync_polarity, t.v_sync_polarity};
  const size_t n = version == kOldVersion ? 12 : 14;
  for (size_t i = 0; i < n; ++i) put_u16(b, at + 4 + 2 * i, uint16_t(words[i]));
}

// Always reads all fourteen words at the current block layout, so the bytes must already be in the
// current format.
TimingBlock get_block(std::span<const uint8_t> b, size_t at) {
  TimingBlock t;
  t.clock_khz = int32_t(get_u32(b, at));
  int16_t* words[] = {&t.h_visible,  &t.h_front_porch,   &t.h_sync,    &t.h_back_porch,    &t.h_overscan,
                      &t.v_visible,  &t.v_front_porch,   &t.v_sync,    &t.v_back_porch,    &t.v_overscan,
                      &t.overscan_enable, &t.interlace, &t.h_sync_polarity, &t.v_sync_polarity};
  for (size_t i = 0; i < 14; ++i) *words[i] = get_s16(b, at + 4 + 2 * i);
  return t;
}

// A section with a negative count override reserves only its header; otherwise it reserves the
// header plus one set slot per entry of sets.
size_t section_bytes(const Section& s, uint16_t version) {
  const size_t sets = s.count_override && *s.count_override < 0 ? 0 : s.sets.size();
  return kSectionHeaderSize + sets * set_size_of(version);
}

}  // namespace

// Sections are laid out back to back after the header in their vector order, and each offset is
// recorded first so the slot table can refer to them. The result is empty when a slot names a
// missing section, an offset exceeds the signed 16-bit field, or a section holds more sets than
// its count field can carry.
std::optional<std::vector<uint8_t>> write_file(const SetupFile& file, uint16_t version) {
  size_t total = kHeaderSize;
  std::vector<size_t> offsets;
  for (const Section& s : file.sections) {
    offsets.push_back(total);
    total += section_bytes(s, version);
  }
  // Zero fill gives unwritten bytes and the end of the monitor text a value of 0.
  std::vector<uint8_t> out(total, 0);
  std::memcpy(out.data(), kBanner.data(), kBannerSize);
  std::copy(file.free_bytes.begin(), file.free_bytes.end(), out.begin() + kBannerSize);
  put_u16(out, kVersionOffset, version);
  for (int slot = 0; slot < kSlots; ++slot) {
    // A negative index marks an empty slot and is stored as -1, which the header holds as 0xFFFF.
    const int idx = file.slot_section[size_t(slot)];
    int32_t off = -1;
    if (idx >= 0) {
      if (size_t(idx) >= file.sections.size()) return std::nullopt;
      off = int32_t(offsets[size_t(idx)]);
    }
    if (off > INT16_MAX) return std::nullopt;  // offsets are signed 16-bit in the header
    put_u16(out, kSlotOffsets + 2 * size_t(slot), uint16_t(int16_t(off)));
  }
  const size_t bs = block_size_of(version);
  for (size_t i = 0; i < file.sections.size(); ++i) {
    const Section& s = file.sections[i];
    const size_t at = offsets[i];
    if (s.sets.size() > size_t(INT16_MAX)) return std::nullopt;
    put_u32(out, at + kSecWindowBase, s.window_base);
    put_u16(out, at + kSecBusTransfer, s.bus_transfer);
    std::copy(s.engine_bytes.begin(), s.engine_bytes.end(), out.begin() + ptrdiff_t(at + kSecEngineBytes));
    // At most kMonitorTextSize - 1 bytes are copied, so the field's last byte keeps the zero from
    // the fill.
    const size_t text = std::min(s.monitor.size(), kMonitorTextSize - 1);  // keep the terminator
    std::memcpy(out.data() + at + kSecMonitorText, s.monitor.data(), text);
    for (int w = 0; w < kResolutionCodes; ++w)
      put_u16(out, at + kSecMonitorWords + 2 * size_t(w), uint16_t(s.monitor_words[size_t(w)]));
    // With a negative count only the header is written and no sets follow, which matches the room
    // section_bytes reserved.
    const int16_t count = s.count_override ? *s.count_override : int16_t(s.sets.size());
    put_u16(out, at + kSecSetCount, uint16_t(count));
    if (count < 0) continue;
    for (size_t k = 0; k < s.sets.size(); ++k) {
      const size_t set_at = at + kSectionHeaderSize + k * set_size_of(version);
      put_u16(out, set_at, uint16_t(s.sets[k].resolution));
      put_u16(out, set_at + 2, uint16_t(s.sets[k].depth));
      // Each set is resolution and depth, then kZooms timing blocks spaced at the version's block
      // size.
      for (int z = 0; z < kZooms; ++z) put_block(out, set_at + 4 + size_t(z) * bs, s.sets[k].zoom[size_t(z)], version);
    }
  }
  return out;
}

// Checks the size, banner and version, then that every present section's header and its set array
// lie inside the image; 64-bit sums keep count times set size from overflowing.
bool image_is_sound(std::span<const uint8_t> image) {
  if (image.size() < kHeaderSize) return false;
  if (std::memcmp(image.data(), kBanner.data(), kBannerSize) != 0) return false;
  const uint16_t version = get_u16(image, kVersionOffset);
  if (version != kVersion && version != kOldVersion) return false;
  const uint64_t set_size = set_size_of(version);
  for (int slot = 0; slot < kSlots; ++slot) {
    const int16_t off = get_s16(image, kSlotOffsets + 2 * size_t(slot));
    // Zero and negative offsets both count as an empty slot.
    if (off <= 0) continue;
    if (uint64_t(off) + kSectionHeaderSize > image.size()) return false;
    const int16_t count = get_s16(image, size_t(off) + kSecSetCount);
    if (count > 0 && uint64_t(off) + kSectionHeaderSize + uint64_t(count) * set_size > image.size()) return false;
  }
  return true;
}

// Works in two passes: the first sizes the output and the second copies into it. Slots that share
// an old offset share one copied section. Each set is widened from kOldSetSize to kSetSize, and
// the new bytes stay zero.
std::optional<std::vector<uint8_t>> ConvertSetup101(std::span<const uint8_t> old) {
  if (!image_is_sound(old) || get_u16(old, kVersionOffset) != kOldVersion) return std::nullopt;
  std::array<int16_t, kSlots> old_off{};
  for (int s = 0; s < kSlots; ++s) old_off[size_t(s)] = get_s16(old, kSlotOffsets + 2 * size_t(s));

  // Size: each distinct present section once, with 100-byte sets.
  size_t size = kHeaderSize;
  for (int s = 0; s < kSlots; ++s) {
    const int16_t off = old_off[size_t(s)];
    if (off <= 0) continue;
    const int16_t count = get_s16(old, size_t(off) + kSecSetCount);
    if (count < 0) return std::nullopt;
    // A shared section adds to the size only at its last slot; the copy pass places it at its
    // first slot, so each is counted once either way.
    const bool repeated_later = std::find(old_off.begin() + s + 1, old_off.end(), off) != old_off.end();
    if (!repeated_later) size += size_t(count) * kSetSize + kSectionHeaderSize;
  }

  std::vector<uint8_t> out(size, 0);
  // Banner and free bytes, everything before the version field, are copied unchanged.
  std::copy(old.begin(), old.begin() + ptrdiff_t(kVersionOffset), out.begin());
  put_u16(out, kVersionOffset, kVersion);
  std::array<int32_t, kSlots> new_off{};
  size_t pos = kHeaderSize;
  for (int s = 0; s < kSlots; ++s) {
    const int16_t off = old_off[size_t(s)];
    new_off[size_t(s)] = -1;
    if (off <= 0) continue;
    // When an earlier slot had this offset, that slot's new offset is reused and nothing is copied
    // again.
    const auto earlier = std::find(old_off.begin(), old_off.begin() + s, off);
    if (earlier != old_off.begin() + s) {
      new_off[size_t(s)] = new_off[size_t(earlier - old_off.begin())];
      continue;
    }
    if (pos > size_t(INT16_MAX)) return std::nullopt;  // the new offset would not fit its field
    new_off[size_t(s)] = int32_t(pos);
    const size_t from = size_t(off);
    const int16_t count = get_s16(old, from + kSecSetCount);
    // Header fields (window base .. set count) keep their places.
    std::copy(old.begin() + ptrdiff_t(from), old.begin() + ptrdiff_t(from + kSectionHeaderSize),
              out.begin() + ptrdiff_t(pos));
    // The count is not negative here, because the sizing pass already refused any negative count
    // for the same present offsets.
    for (int k = 0; k < count; ++k) {
      const size_t src = from + kSectionHeaderSize + size_t(k) * kOldSetSize;
      const size_t dst = pos + kSectionHeaderSize + size_t(k) * kSetSize;
      // The resolution and depth words move unchanged.
      std::copy(old.begin() + ptrdiff_t(src), old.begin() + ptrdiff_t(src + 4), out.begin() + ptrdiff_t(dst));
      for (int z = 0; z < kZooms; ++z) {
        // Clock and the twelve words after it; the two polarity words stay 0.
        const size_t bsrc = src + 4 + size_t(z) * kOldBlockSize, bdst = dst + 4 + size_t(z) * kBlockSize;
        std::copy(old.begin() + ptrdiff_t(bsrc), old.begin() + ptrdiff_t(bsrc + kOldBlockSize),
                  out.begin() + ptrdiff_t(bdst));
      }
    }
    // Sections follow each other at the current set size, matching the sizes summed in the first
    // pass.
    pos += kSectionHeaderSize + size_t(count) * kSetSize;
  }
  // Absent slots keep -1, which is written as 0xFFFF.
  for (int s = 0; s < kSlots; ++s) put_u16(out, kSlotOffsets + 2 * size_t(s), uint16_t(int16_t(new_off[size_t(s)])));
  return out;
}

namespace {

// Clock in kHz, then the horizontal visible, front porch, sync and back porch widths and the same
// four vertical ones.
struct BuiltinTiming {
  int32_t clock;
  int16_t hv, hfp, hs, hbp, vv, vfp, vs, vbp;
};
// Zoom-1 timings of resolution codes 0..7.
constexpr std::array<BuiltinTiming, kResolutionCodes> kBuiltinTimings = {{
    {27500, 640, 32, 96, 96, 400, 8, 6, 36},
    {40500, 800, 32, 128, 128, 600, 2, 4, 14},
    {65000, 1024, 32, 128, 160, 768, 3, 6, 29},
    {80500, 1152, 32, 128, 160, 882, 4, 8, 16},
    {110000, 1280, 32, 128, 288, 1024, 3, 3, 26},
    {156000, 1600, 32, 160, 256, 1200, 10, 8, 48},
    {24546, 640, 24, 64, 48, 480, 6, 7, 32},
    {29500, 768, 24, 72, 80, 576, 7, 7, 35},
}};

// An unfilled block: 0xFF bytes, so its clock reads -1 and every word -1.
constexpr TimingBlock kEmptyBlock{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Builds three sets for each resolution code, at depths 8, 16 and 32, sharing that code's zoom-1
// timing. Fields not listed start from TimingBlock{}, and the zoom 1 and 2 blocks are marked
// unfilled.
std::vector<TimingSet> builtin_sets(BuiltinVariant v) {
  std::vector<TimingSet> sets;
  for (int code = 0; code < kResolutionCodes; ++code) {
    for (int16_t depth : {int16_t(8), int16_t(16), int16_t(32)}) {
      const BuiltinTiming& t = kBuiltinTimings[size_t(code)];
      TimingSet s;
      s.resolution = int16_t(code);
      s.depth = depth;
      TimingBlock& b = s.zoom[0];
      b = TimingBlock{};
      b.clock_khz = t.clock;
      b.h_visible = t.hv;
      b.h_front_porch = t.hfp;
      b.h_sync = t.hs;
      b.h_back_porch = t.hbp;
      // The FlightGame variant gives code 0 480 visible lines instead of 400.
      b.v_visible = (code == 0 && v == BuiltinVariant::FlightGame) ? int16_t(480) : t.vv;
      b.v_front_porch = t.vfp;
      b.v_sync = t.vs;
      b.v_back_porch = t.vbp;
      s.zoom[1] = s.zoom[2] = kEmptyBlock;
      sets.push_back(s);
    }
  }
  return sets;
}

}  // namespace

// Every slot is filled with 0, so all slots point to the single section; free bytes and the
// monitor words keep their defaults.
SetupFile reference_file(uint32_t window_base, std::array<uint8_t, 4> engine_bytes) {
  SetupFile f;
  Section s;
  s.window_base = window_base;
  s.engine_bytes = engine_bytes;
  s.monitor = std::string(kBuiltinMonitor);
  s.sets = builtin_sets(BuiltinVariant::Standard);
  f.sections.push_back(std::move(s));
  f.slot_section.fill(0);
  return f;
}

std::array<uint8_t, kBuiltinSize> builtin_image(BuiltinVariant v) {
  SetupFile f = reference_file(v == BuiltinVariant::FlightGame ? kFlightBuiltinWindowBase : kBuiltinWindowBase);
  // Only the sets differ between the variants, apart from the window base chosen above.
  f.sections[0].sets = builtin_sets(v);
  const std::optional<std::vector<uint8_t>> bytes = write_file(f);
  std::array<uint8_t, kBuiltinSize> out{};
  // The written bytes go at the start of the fixed array, and the rest stays zero.
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Returns the first present section whose window base matches, else the first present section, and
// nothing when every slot is empty.
std::optional<size_t> find_section(std::span<const uint8_t> image, uint32_t window_base) {
  std::optional<size_t> first;
  for (int slot = 0; slot < kSlots; ++slot) {
    const int16_t off = get_s16(image, kSlotOffsets + 2 * size_t(slot));
    if (off <= 0) continue;
    if (!first) first = size_t(off);
    if (get_u32(image, size_t(off) + kSecWindowBase) == window_base) return size_t(off);
  }
  return first;
}

// Monitor text ends at the first zero inside its field. A negative count is kept as the override
// and no sets are read. Sets are stepped at kSetSize, so an old-version image must go through
// ConvertSetup101 first.
Section read_section(std::span<const uint8_t> image, size_t at) {
  Section s;
  s.window_base = get_u32(image, at + kSecWindowBase);
  s.bus_transfer = get_u16(image, at + kSecBusTransfer);
  std::copy_n(image.begin() + ptrdiff_t(at + kSecEngineBytes), 4, s.engine_bytes.begin());
  const auto text = image.subspan(at + kSecMonitorText, kMonitorTextSize);
  const auto end = std::find(text.begin(), text.end(), uint8_t(0));
  s.monitor.assign(text.begin(), end);
  for (int w = 0; w < kResolutionCodes; ++w) s.monitor_words[size_t(w)] = get_s16(image, at + kSecMonitorWords + 2 * size_t(w));
  const int16_t count = get_s16(image, at + kSecSetCount);
  if (count < 0) {
    s.count_override = count;
    return s;
  }
  for (int k = 0; k < count; ++k) {
    const size_t set_at = at + kSectionHeaderSize + size_t(k) * kSetSize;
    TimingSet t;
    t.resolution = get_s16(image, set_at);
    t.depth = get_s16(image, set_at + 2);
    for (int z = 0; z < kZooms; ++z) t.zoom[size_t(z)] = get_block(image, set_at + 4 + size_t(z) * kBlockSize);
    s.sets.push_back(t);
  }
  return s;
}

// Sections are taken in order of first appearance; a repeated offset reuses its index because seen
// and sections grow together. Offsets {A, A, -1, B} give slot_section {0, 0, -1, 1}.
SetupFile read_file(std::span<const uint8_t> image) {
  SetupFile f;
  // The bytes after the banner fill free_bytes, as write_file places them.
  std::copy_n(image.begin() + kBannerSize, f.free_bytes.size(), f.free_bytes.begin());
  std::vector<int16_t> seen;
  for (int slot = 0; slot < kSlots; ++slot) {
    const int16_t off = get_s16(image, kSlotOffsets + 2 * size_t(slot));
    if (off <= 0) {
      f.slot_section[size_t(slot)] = -1;
      continue;
    }
    const auto it = std::find(seen.begin(), seen.end(), off);
    if (it != seen.end()) {
      f.slot_section[size_t(slot)] = int(it - seen.begin());
      continue;
    }
    seen.push_back(off);
    f.slot_section[size_t(slot)] = int(f.sections.size());
    f.sections.push_back(read_section(image, size_t(off)));
  }
  return f;
}

}  // namespace vrek::setup
