// The project's sound-driver images: the 186-byte header the sound library reads and writes, the trap
// stubs through which the virtual PC reaches a host driver, and the writer behind `mkdrvimg`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc::drivers {

// Header fields (little-endian; a far pointer is offset then segment).
inline constexpr uint16_t kHeaderSize = 186;
inline constexpr uint16_t kOffSignature = 0, kOffIoList = 12, kOffIoCount = 16, kOffEnvName = 18,
                          kOffIoParams = 22, kOffServiceRate = 46, kOffCleared = 48, kOffHandle = 50,
                          kOffEntry = 52, kOffPrevVector = 54, kOffEnvValue = 58;
inline constexpr size_t kEnvValueMax = 128;
inline constexpr size_t kIoParamsSize = 24;

// The body every image shares: the trap stub at the entry, then the default I/O list.
inline constexpr uint16_t kEntry = 192, kIoListAt = 208, kEnvNameAt = 232;
// Digital images: 72-byte capability block, 10-byte shared block, the IRQ stub, 336 bytes in all.
inline constexpr uint16_t kDigCapsAt = 240, kDigSharedAt = 312, kDigIrqStubAt = 324, kDigSize = 336;
inline constexpr uint16_t kDigCapsSize = 72, kDigSharedSize = 10;
// MIDI images: 8-byte capability block (two far pointers), 768-byte shared buffer, 1008 bytes in all.
inline constexpr uint16_t kMdiCapsAt = 232, kMdiSharedAt = 240, kMdiSize = 1008, kMdiSharedSize = 768;
inline constexpr uint16_t kMdiCapsSize = 8;
// A test image that names a timbre variable or a default timbre file keeps the names after the shared
// buffer, in 16 bytes each (15 characters and a zero).
inline constexpr uint16_t kMdiTimbreVarAt = 1008, kMdiTimbreFileAt = 1024, kMdiNamedSize = 1040;
inline constexpr size_t kMdiNameMax = 15;

// Trap stub: INT FEh, "HDRV", a four-letter kind, IRET. The kind names the host driver behind it.
inline constexpr size_t kTrapSize = 11;
inline constexpr std::array<uint8_t, 6> kTrapPrefix = {0xCD, 0xFE, 'H', 'D', 'R', 'V'};
inline constexpr char kKindDigital[] = "SDIG", kKindMidi[] = "SMDI", kKindTest[] = "TEST", kKindIrq[] = "SIRQ";

// The I/O parameter block as the project's drivers lay it out: six int32, -1 where unset.
struct IoParams {
  int32_t port = -1, irq = -1, dma8 = -1, dma16 = -1, reserved0 = 0, reserved1 = 0;
  friend bool operator==(const IoParams&, const IoParams&) = default;
};
static_assert(sizeof(IoParams) == kIoParamsSize);

// What a digital driver offers for one output format (0 8-bit mono, 1 16-bit mono, 2 8-bit stereo,
// 3 16-bit stereo). Flags: bit 0 signed, 1 right first, 2 high byte first, 3 split stereo, 4 wants 405h.
struct FormatCaps {
  bool supported = true;
  std::array<uint16_t, 3> rates = {11025, 22050, 44100};
  uint16_t min_half = 256, max_half = 16384;
  uint32_t flags = 0;
};

struct DriverImageOptions {
  std::string signature = "ZIR3DIG";  // the first seven bytes, any text
  std::string kind = kKindDigital;    // four letters: which host driver answers
  int16_t service_rate = 0;
  std::vector<IoParams> io_list = {IoParams{0x220, 5, 1, 5}};
  std::string env_name = "BLASTER";   // empty: no environment variable
  std::array<FormatCaps, 4> caps{};   // digital layout only
  std::string timbre_var, timbre_file;  // MIDI layout only: capability block names (empty: none)
  bool midi_layout() const { return kind == kKindMidi; }
};

// The two images of the data set.
DriverImageOptions digital_image();  // sblaster.dig
DriverImageOptions midi_image();     // sblaster.mdi
std::vector<uint8_t> write_driver_image(const DriverImageOptions& opts);

// One option of `mkdrvimg` applied to an image's options. Returns "" or what is wrong. Options:
//   --kind dig|mdi|test|XXXX   image layout and host driver (dig: "ZIR3DIG", mdi: "ZIR3MDI", test: dig layout)
//   --signature TEXT, --lower  the signature; --lower writes it in lower case
//   --rate HZ                  service rate (function 302h), 0 none
//   --caps F:off | F:R1/R2/R3:MIN/MAX:FLAGS   one output format's capabilities (F 0-3, FLAGS 0x.. or decimal)
//   --io PORT,IRQ,DMA8,DMA16 | none           the default I/O block (port in hex)
//   --env NAME | none          the environment variable the driver parses
//   --timbre-file NAME | none  (mdi) the default timbre file the capability block names
//   --timbre-var NAME | none   (mdi) the variable naming the timbre directory
std::string apply_image_option(DriverImageOptions& opts, const std::string& option, const std::string& value);

// The kind of the trap stub at the start of `bytes`, or "" when they hold none.
std::string trap_kind(std::span<const uint8_t> bytes);

// How many bytes from its start an image must hold for everything its host driver reads or runs to lie
// in it: the header, the trap stub at the header's entry and, by that stub's kind, the blocks and stubs of
// the kind's layout (digital: capability block, shared block and IRQ stub; MIDI: capability block and
// shared buffer). An image shorter than that is cut inside something the host would read or run.
size_t host_extent(std::span<const uint8_t> image);

}  // namespace pc::drivers
