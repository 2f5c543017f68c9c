// The card's setup file kvx.inf: its byte layout, checks, version 101 conversion, the built-in image and a writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vrek::setup {

// File header: banner (21 bytes, no terminator), 11 free bytes, version word, seven section offsets.
inline constexpr std::string_view kBanner = "Tamsel KVX Setup file";
inline constexpr size_t kBannerSize = 21;
inline constexpr size_t kVersionOffset = 32;
inline constexpr size_t kSlotOffsets = 34;
inline constexpr int kSlots = 7;
inline constexpr size_t kHeaderSize = 48;
inline constexpr uint16_t kVersion = 102;
inline constexpr uint16_t kOldVersion = 101;

// Section: window base, bus transfer code, four engine bytes, monitor text, eight monitor words, set count, sets.
inline constexpr size_t kSecWindowBase = 0;
inline constexpr size_t kSecBusTransfer = 4;
inline constexpr size_t kSecEngineBytes = 6;
inline constexpr size_t kSecMonitorText = 10;
inline constexpr size_t kMonitorTextSize = 64;
inline constexpr size_t kSecMonitorWords = 74;
inline constexpr int kResolutionCodes = 8;
inline constexpr size_t kSecSetCount = 90;
inline constexpr size_t kSectionHeaderSize = 92;

// Timing sets: resolution code, depth, then one timing block per zoom factor 1, 2 and 4.
inline constexpr int kZooms = 3;
inline constexpr size_t kSetSize = 100, kBlockSize = 32;
inline constexpr size_t kOldSetSize = 88, kOldBlockSize = 28;  // version 101: no sync polarity words
inline constexpr uint16_t kNoBusTransfer = 0xFFFF;

// The built-in image: one section with 24 timing sets (codes 0..7 by depths 8, 16, 32).
inline constexpr size_t kBuiltinSize = kHeaderSize + kSectionHeaderSize + 24 * kSetSize;
static_assert(kBuiltinSize == 2540);
inline constexpr uint32_t kBuiltinWindowBase = 0x80000000u;
inline constexpr uint32_t kFlightBuiltinWindowBase = 0xCC000u;
inline constexpr std::string_view kBuiltinMonitor = "Multi-freq up to 1600 X 1200 @60Hz on /2+";

struct TimingBlock {
  int32_t clock_khz = -1;  // -1: no timing for this zoom factor
  int16_t h_visible = 0, h_front_porch = 0, h_sync = 0, h_back_porch = 0, h_overscan = 0;
  int16_t v_visible = 0, v_front_porch = 0, v_sync = 0, v_back_porch = 0, v_overscan = 0;
  int16_t overscan_enable = 0, interlace = 0, h_sync_polarity = 0, v_sync_polarity = 0;
  friend bool operator==(const TimingBlock&, const TimingBlock&) = default;
};

struct TimingSet {
  int16_t resolution = 0;  // resolution code 0..7
  int16_t depth = 0;       // 8, 16 or 32 bits per pixel
  std::array<TimingBlock, kZooms> zoom{};
  friend bool operator==(const TimingSet&, const TimingSet&) = default;
};

// One board's section as a writer describes it and a reader decodes it.
struct Section {
  uint32_t window_base = 0;
  uint16_t bus_transfer = 0;
  std::array<uint8_t, 4> engine_bytes{};  // DMA settings: method (1 = ISA DMA), then three parameters
  std::string monitor;                     // up to 63 characters
  std::array<int16_t, kResolutionCodes> monitor_words{};
  // A negative count tells the library to use the built-in image's sets; then `sets` is ignored.
  std::optional<int16_t> count_override;
  std::vector<TimingSet> sets;
  friend bool operator==(const Section&, const Section&) = default;
};

// A whole file: up to seven slots, each naming a section or absent; slots may share a section.
struct SetupFile {
  std::vector<Section> sections;
  std::array<int, kSlots> slot_section{};  // index into `sections`, or -1 for an absent slot
  std::array<uint8_t, 11> free_bytes{};    // bytes 21..31: not interpreted by the library
};

// Bytes of a file in version 102 (or 101, which drops the sync polarity words). Sections are laid out
// in order from offset 48. nullopt when an offset or count does not fit its 16-bit field.
std::optional<std::vector<uint8_t>> write_file(const SetupFile& file, uint16_t version = kVersion);

// True when `image` can be used without reading past its end: at least a header, the banner, version
// 101 or 102, and every present section with all its timing sets inside the image.
bool image_is_sound(std::span<const uint8_t> image);

// A version 102 image made from a sound version 101 image; nullopt when the old image has a negative set
// count in a present section or the result would not fit 16-bit offsets.
std::optional<std::vector<uint8_t>> ConvertSetup101(std::span<const uint8_t> old_image);

// The built-in image in its two builds: the one every program carries, and the flight game's.
enum class BuiltinVariant { Standard, FlightGame };
std::array<uint8_t, kBuiltinSize> builtin_image(BuiltinVariant v = BuiltinVariant::Standard);

// Offset of the section that belongs to `window_base`: the matching one, else the first present one.
// nullopt when no slot is present. `image` must be sound.
std::optional<size_t> find_section(std::span<const uint8_t> image, uint32_t window_base);

// Decodes a section of a sound version 102 image (for tools and tests; the library reads fields in place).
Section read_section(std::span<const uint8_t> image, size_t offset);
SetupFile read_file(std::span<const uint8_t> image);

// Reading fields of a section in place (little-endian, as in the file).
uint16_t get_u16(std::span<const uint8_t> b, size_t at);
int16_t get_s16(std::span<const uint8_t> b, size_t at);
uint32_t get_u32(std::span<const uint8_t> b, size_t at);
void put_u16(std::span<uint8_t> b, size_t at, uint16_t v);
void put_u32(std::span<uint8_t> b, size_t at, uint32_t v);

// The reference board's file: the built-in image's timings with the given window base and engine bytes.
SetupFile reference_file(uint32_t window_base = kBuiltinWindowBase, std::array<uint8_t, 4> engine_bytes = {});

}  // namespace vrek::setup
