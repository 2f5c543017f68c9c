// Writes the project's sound-driver images: header, trap stubs, I/O list, names, capability and shared
// blocks at fixed offsets. Far pointers carry offsets with segment 0; the host driver sets the segment.
#include "platform/drivers/driver_image.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pc::drivers {

namespace {
// Little-endian: low byte first.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The segment word stays 0 here.
void put_far(std::vector<uint8_t>& b, size_t at, uint16_t off) {
  put16(b, at, off);
  put16(b, at + 2, 0);
}
// Writes the 11-byte stub: six prefix bytes, the kind at 6 to 9, and IRET at 10. Throws unless the
// kind has four characters.
void put_trap(std::vector<uint8_t>& b, size_t at, const std::string& kind) {
  if (kind.size() != 4) throw std::invalid_argument("a driver kind has four letters: '" + kind + "'");
  std::copy(kTrapPrefix.begin(), kTrapPrefix.end(), b.begin() + ptrdiff_t(at));
  std::memcpy(b.data() + at + kTrapPrefix.size(), kind.data(), 4);
  b[at + 10] = 0xCF;  // IRET
}
// Copies the 24 bytes of the struct as they lie in memory.
void put_io(std::vector<uint8_t>& b, size_t at, const IoParams& p) { std::memcpy(b.data() + at, &p, sizeof p); }
}  // namespace

DriverImageOptions digital_image() {
  DriverImageOptions s;
  // Formats 1 and 3 are the 16-bit ones.
  s.caps[1].flags = s.caps[3].flags = 1;  // 16-bit output takes signed samples
  return s;
}

DriverImageOptions midi_image() {
  DriverImageOptions s;
  s.signature = "ZIR3MDI";
  s.kind = kKindMidi;
  s.io_list = {IoParams{0x330, -1, -1, -1}};
  // With no name, the header's environment far pointer stays zero.
  s.env_name.clear();
  return s;
}

std::vector<uint8_t> write_driver_image(const DriverImageOptions& opts) {
  const bool midi = opts.midi_layout();
  const bool named = midi && (!opts.timbre_var.empty() || !opts.timbre_file.empty());
  // A named MIDI image is 1040 bytes, a MIDI image 1008, any other 336.
  const size_t size = named ? kMdiNamedSize : midi ? kMdiSize : kDigSize;
  if (opts.timbre_var.size() > kMdiNameMax || opts.timbre_file.size() > kMdiNameMax)
    throw std::invalid_argument("a timbre name has at most 15 characters");
  const size_t names_end = midi ? kMdiCapsAt : kDigCapsAt;
  // (232 - 208) / 24 = 1, so two or more default blocks throw.
  const size_t list_room = (kEnvNameAt - kIoListAt) / kIoParamsSize;
  if (opts.io_list.size() > list_room && !opts.io_list.empty())
    throw std::invalid_argument("at most one default I/O block fits the image");
  // The name and its zero must end before the capability block: digital allows 232 + 7 + 1 = 240,
  // so seven characters; in the MIDI layout the block starts at 232, so any name throws.
  if (!opts.env_name.empty() && kEnvNameAt + opts.env_name.size() + 1 > names_end)
    throw std::invalid_argument("the environment name is too long for the image");
  std::vector<uint8_t> b(size, 0);
  // A signature longer than 12 characters is cut to 12; a shorter one leaves the rest zero.
  std::string sig = opts.signature.substr(0, 12);
  std::memcpy(b.data(), sig.data(), sig.size());
  if (!opts.io_list.empty()) {
    put_far(b, kOffIoList, kIoListAt);
    put_io(b, kIoListAt, opts.io_list[0]);
  }
  // The count is written even when it is 0.
  put16(b, kOffIoCount, uint16_t(opts.io_list.size()));
  if (!opts.env_name.empty()) {
    put_far(b, kOffEnvName, kEnvNameAt);
    std::memcpy(b.data() + kEnvNameAt, opts.env_name.data(), opts.env_name.size());
  }
  put_io(b, kOffIoParams, IoParams{});  // nothing detected yet
  // A negative rate is stored as its two's-complement word.
  put16(b, kOffServiceRate, uint16_t(opts.service_rate));
  put16(b, kOffEntry, kEntry);
  put_trap(b, kEntry, opts.kind);
  if (midi) {
    // Capability block: timbre-directory variable and default timbre file (the data set's image: none).
    put32(b, kMdiCapsAt, 0);
    put32(b, kMdiCapsAt + 4, 0);
    if (!opts.timbre_var.empty()) {
      // Each name gets a 16-byte slot and at most 15 characters, so the zeroed buffer keeps its
      // terminator.
      put_far(b, kMdiCapsAt, kMdiTimbreVarAt);
      std::memcpy(b.data() + kMdiTimbreVarAt, opts.timbre_var.data(), opts.timbre_var.size());
    }
    if (!opts.timbre_file.empty()) {
      put_far(b, kMdiCapsAt + 4, kMdiTimbreFileAt);
      std::memcpy(b.data() + kMdiTimbreFileAt, opts.timbre_file.data(), opts.timbre_file.size());
    }
  } else {
    // The four records end at 240 + 16 + 4 * 14 = 312, where the shared block begins.
    for (size_t f = 0; f < 4; ++f) {
      const FormatCaps& c = opts.caps[f];
      const size_t at = kDigCapsAt + 16 + 14 * f;
      b[kDigCapsAt + f] = c.supported ? 1 : 0;
      for (size_t r = 0; r < 3; ++r) put16(b, at + 2 * r, c.rates[r]);
      put16(b, at + 6, c.min_half);
      put16(b, at + 8, c.max_half);
      put32(b, at + 10, c.flags);
    }
    // Shared block: two far pointers to the DMA halves, then the half now playing (-1: none).
    put16(b, kDigSharedAt + 8, 0xFFFF);
    put_trap(b, kDigIrqStubAt, kKindIrq);
  }
  return b;
}

namespace {
// The empty check is needed because strtol on "" leaves end on the terminator; any character left
// after the number also fails. Base 0 takes a 0x prefix.
bool number(const std::string& s, long& out, int base = 0) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtol(s.c_str(), &end, base);
  return end && *end == '\0';
}
// Empty fields are kept: "a::b" gives "a", "" and "b", and "" gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}
}  // namespace

std::string apply_image_option(DriverImageOptions& opts, const std::string& option, const std::string& value) {
  if (option == "--kind") {
    // dig, mdi and test replace every earlier option, so --kind must come first; four letters
    // change only the kind, and "SMDI" switches to the MIDI layout.
    if (value == "dig") opts = digital_image();
    else if (value == "mdi") opts = midi_image();
    else if (value == "test") {
      opts = digital_image();
      opts.kind = kKindTest;
    } else if (value.size() == 4) {
      opts.kind = value;
    } else {
      return "--kind takes dig, mdi, test or four letters";
    }
    return {};
  }
  if (option == "--signature") {
    if (value.empty() || value.size() > 12) return "--signature takes 1 to 12 characters";
    opts.signature = value;
    return {};
  }
  if (option == "--lower") {
    // Lowers the signature as it is now, so this must follow --signature.
    for (char& c : opts.signature) c = char(std::tolower(static_cast<unsigned char>(c)));
    return {};
  }
  if (option == "--rate") {
    long hz;
    if (!number(value, hz, 10) || hz < -32768 || hz > 32767) return "--rate takes a number of Hz";
    opts.service_rate = int16_t(hz);
    return {};
  }
  if (option == "--env") {
    opts.env_name = value == "none" ? std::string() : value;
    if (opts.env_name.size() > 7) return "--env takes a name of at most 7 characters";
    return {};
  }
  if (option == "--timbre-file" || option == "--timbre-var") {
    std::string name = value == "none" ? std::string() : value;
    if (name.size() > kMdiNameMax) return option + " takes a name of at most 15 characters";
    (option == "--timbre-file" ? opts.timbre_file : opts.timbre_var) = name;
    return {};
  }
  if (option == "--io") {
    if (value == "none") {
      opts.io_list.clear();
      return {};
    }
    auto f = split(value, ',');
    long v[4];
    // The port is read as hex and the other three fields as decimal; the block replaces the whole
    // list.
    if (f.size() != 4 || !number(f[0], v[0], 16)) return "--io takes PORT,IRQ,DMA8,DMA16 (port in hex) or none";
    for (size_t i = 1; i < 4; ++i)
      if (!number(f[i], v[i], 10)) return "--io takes PORT,IRQ,DMA8,DMA16 (port in hex) or none";
    opts.io_list = {IoParams{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])}};
    return {};
  }
  if (option == "--caps") {
    auto f = split(value, ':');
    long fmt;
    if (f.empty() || !number(f[0], fmt, 10) || fmt < 0 || fmt > 3) return "--caps starts with a format 0-3";
    FormatCaps& c = opts.caps[size_t(fmt)];
    // "F:off" clears only the supported flag and keeps the format's rates, halves and flags.
    if (f.size() == 2 && f[1] == "off") {
      c.supported = false;
      return {};
    }
    const char* usage = "--caps takes F:off or F:R1/R2/R3:MIN/MAX:FLAGS";
    if (f.size() != 4) return usage;
    auto rates = split(f[1], '/'), halves = split(f[2], '/');
    long flags;
    // Flags use base 0, so "0x11" and "17" are the same.
    if (rates.size() != 3 || halves.size() != 2 || !number(f[3], flags)) return usage;
    for (size_t i = 0; i < 3; ++i) {
      long r;
      if (!number(rates[i], r, 10) || r < 0 || r > 0xFFFF) return usage;
      c.rates[i] = uint16_t(r);
    }
    long lo, hi;
    // Rates and half sizes must fit 16 bits, and the minimum half must not exceed the maximum.
    if (!number(halves[0], lo, 10) || !number(halves[1], hi, 10) || lo < 0 || hi > 0xFFFF || lo > hi) return usage;
    c.supported = true;
    c.min_half = uint16_t(lo);
    c.max_half = uint16_t(hi);
    c.flags = uint32_t(flags);
    return {};
  }
  return "unknown option " + option;
}

std::string trap_kind(std::span<const uint8_t> bytes) {
  if (bytes.size() < kTrapSize) return {};
  // A stub needs all six prefix bytes and the IRET at offset 10.
  if (!std::equal(kTrapPrefix.begin(), kTrapPrefix.end(), bytes.begin()) || bytes[10] != 0xCF) return {};
  return std::string(reinterpret_cast<const char*>(bytes.data()) + kTrapPrefix.size(), 4);
}

size_t host_extent(std::span<const uint8_t> image) {
  if (image.size() < kHeaderSize) return kHeaderSize;
  // The entry offset comes from the header itself, so an image with a different entry is measured
  // from there.
  const size_t entry = size_t(image[kOffEntry] | image[kOffEntry + 1] << 8);
  const size_t extent = std::max<size_t>(kHeaderSize, entry + kTrapSize);
  // The stub's kind says which host driver runs, and so what else it reads: only a whole stub has one.
  if (extent > image.size()) return extent;
  const std::string kind = trap_kind(image.subspan(entry));
  if (kind == kKindDigital)
    return std::max<size_t>(
        {extent, kDigCapsAt + kDigCapsSize, kDigSharedAt + kDigSharedSize, kDigIrqStubAt + kTrapSize});
  if (kind == kKindMidi)
    return std::max<size_t>({extent, kMdiCapsAt + kMdiCapsSize, kMdiSharedAt + kMdiSharedSize});
  return extent;
}

}  // namespace pc::drivers
