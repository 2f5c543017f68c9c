// Digital output: installation on a .DIG image (hardware, format, rate, DMA halves, build buffer,
// sample records), the mixing service that fills the half the driver has left, and removal.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

#include "sound/mixer.h"
#include "sound/snd_internal.h"
#include "sound/build.h"
#include "platform/pc.h"

SND_BEGIN

namespace {

// Capability block layout: a supported byte per format, then 14 bytes per format from offset 16.
constexpr uint32_t kCapsFormatBase = 16;
constexpr uint32_t kCapsFormatStride = 14;
constexpr uint32_t kSharedCurrentHalf = 8;
constexpr uint32_t kSharedSize = 10;  // the halves' two far pointers, then the half now playing
constexpr uint32_t kVdmDmaBytes = 8192;
constexpr uint32_t kVdmLargestHalf = 2048;

constexpr std::array<std::array<int32_t, 4>, 4> kFormatOrder = {{{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}}};

uint16_t read16(uint32_t linear) { return pc::peek<uint16_t>(linear); }
uint32_t read32(uint32_t linear) { return pc::peek<uint32_t>(linear); }
void write32(uint32_t linear, uint32_t v) { pc::poke(linear, v); }

uint32_t power_of_two_at_or_below(uint32_t n) {
  uint32_t p = 1;
  while (p * 2 <= n && p < 0x80000000u) p *= 2;
  return p;
}

// The power of two from 8 to 16384 nearest to n, the larger on equal distance.
uint32_t nearest_power_of_two(uint32_t n) {
  uint32_t best = 8;
  for (uint32_t p = 8; p <= 16384; p *= 2) {
    const uint32_t dp = p > n ? p - n : n - p, db = best > n ? best - n : n - best;
    if (dp <= db) best = p;
  }
  return best;
}

bool crosses_64k(uint32_t linear, uint32_t bytes) { return ((linear >> 16) & 0xF) != (((linear + bytes - 1) >> 16) & 0xF); }

// Bytes of one sample record and of a driver's table of them.
size_t records_bytes(int32_t count) { return sizeof(SndSample) * size_t(std::max(count, 1)); }

// What an installation has taken so far, handed back on failure.
struct InstallUndo {
  SndDigitalDriver* d;
  bool armed = true;
  ~InstallUndo() {
    pc::StopHold hold;
    if (!armed) return;
    if (d->timer != kSndNoTimer) SndReleaseTimer(d->timer);
    if (d->device_initialised) SndCallDriver(d->descriptor, SndDrvShutdownDevice, nullptr, nullptr);
    if (d->samples) snd::release_kept(d->samples, records_bytes(d->sample_count));
    if (d->build) snd::release_kept(d->build.get(), d->build_capacity);
    if (d->dma_linear) SndFreeDosMemory(d->dma_linear, d->dma_far_pointer, d->dma_selector);
    snd::release_kept(d, sizeof *d);
  }
};

SndDigitalDriver* install_failed(const char* message) {
  snd::fail(message);
  return nullptr;
}

// The linear address of a format's 14 capability bytes.
uint32_t format_caps(const SndDigitalDriver* d) {
  return d->capabilities + kCapsFormatBase + kCapsFormatStride * uint32_t(d->output_format);
}

// The output format (the first the driver supports in the preferences' order) and its rate. False when
// the driver offers none.
bool choose_format_and_rate(SndDigitalDriver* d) {
  const int order = (SndPrefs[SndPrefUseStereo] ? 2 : 0) + (SndPrefs[SndPrefUse16Bit] ? 1 : 0);
  d->output_format = -1;
  for (int32_t f : kFormatOrder[size_t(order)]) {
    if (pc::peek<uint8_t>(d->capabilities + uint32_t(f))) {
      d->output_format = f;
      break;
    }
  }
  if (d->output_format < 0) return false;
  const uint32_t fmt = format_caps(d);
  d->flags = read32(fmt + 10);

  const std::array<uint32_t, 3> rates{read16(fmt), read16(fmt + 2), read16(fmt + 4)};
  const int32_t wanted = SndPrefs[SndPrefDigitalOutputRate];
  if (wanted >= 0 && wanted <= 2) {
    d->output_rate = rates[size_t(wanted)];
  } else {
    int64_t best = -1;
    for (uint32_t r : rates) {
      const int64_t dist = r > int64_t(wanted) ? int64_t(r) - wanted : int64_t(wanted) - r;
      if (best < 0 || dist <= best) {
        best = dist;
        d->output_rate = r;
      }
    }
  }
  d->channels = (d->output_format & 2) ? 2 : 1;
  d->bytes_per_sample = (d->output_format & 1) ? 2 : 1;
  return true;
}

// Where half 0 starts in the DMA block, and the largest half both halves fit after it.
uint32_t first_half(const SndDigitalDriver* d, bool vdm) { return vdm ? (d->dma_linear + 4095) & ~4095u : d->dma_linear; }
uint32_t largest_half_in_block(const SndDigitalDriver* d, bool vdm) {
  return power_of_two_at_or_below((d->dma_size - (first_half(d, vdm) - d->dma_linear)) / 2);
}

// Both far pointers in the shared block take half 0's segment (half 0 starts on a paragraph): offsets
// 0 and the half size.
void write_far_pointers(const SndDigitalDriver* d) {
  const uint32_t segment = d->half[0] >> 4;
  write32(d->shared, segment << 16);
  write32(d->shared + 4, (segment << 16) | d->half_size);
}

// The half size for the chosen format and rate within the driver's limits, the halves' far pointers in
// the shared block and the sizes derived from them. The message on failure, else null.
const char* choose_half(SndDigitalDriver* d) {
  const bool vdm = SndPrefs[SndPrefVdmSafeDma] != 0;
  const uint32_t fmt = format_caps(d);
  uint32_t smallest = read16(fmt + 6), largest = read16(fmt + 8);
  if (vdm) {
    largest = std::min(largest, kVdmLargestHalf);
    if (smallest > kVdmLargestHalf) return "Minimum DMA buffer size too large for VDM\n";
  }
  const uint32_t half0 = first_half(d, vdm);
  // A block too small for two halves after a 4 KB boundary (the placement turned on after installation).
  if (uint64_t(half0 - d->dma_linear) + 16 > d->dma_size) return "Minimum DMA buffer size too large for VDM\n";
  largest = std::min(largest, largest_half_in_block(d, vdm));
  uint32_t half = uint32_t(uint64_t(d->output_rate) * uint32_t(std::max(SndPrefs[SndPrefLatencyMs], 0)) / 1000) *
                  uint32_t(d->bytes_per_sample * d->channels);
  half = nearest_power_of_two(half);
  if (half < smallest) half = smallest;
  if (half > largest) half = largest;
  d->half_size = half;
  d->half = {half0, half0 + half};
  write_far_pointers(d);
  d->samples_per_half = d->half_size / uint32_t(d->bytes_per_sample);
  d->frames_per_half = d->samples_per_half / uint32_t(d->channels);
  d->build_size = d->samples_per_half * 4;
  return nullptr;
}

#if defined(SND_TANK_BUILD)
// The tank build's I/O blocks: six little-endian int32 (port, IRQ, 8-bit DMA, 16-bit DMA and two more),
// where a setting below 1 is taken from the first block of the driver's own list.
void fill_unset_io(const SndDriver* descriptor, SndIoParams& io) {
  const SndDriverHeader* h = descriptor->header.get();
  if (h->io_count == 0) return;
  const uint32_t list = uint32_t(h->io_list_segment) * 16 + h->io_list_offset;
  if (list < descriptor->linear || uint64_t(list) + sizeof(SndIoParams) > uint64_t(descriptor->linear) + descriptor->image_size)
    return;
  const auto defaults = pc::peek<SndIoParams>(list);
  for (size_t at = 0; at < sizeof io.bytes; at += 4) {
    int32_t v;
    std::memcpy(&v, io.bytes + at, 4);
    if (v < 1) std::memcpy(io.bytes + at, defaults.bytes + at, 4);
  }
}
#endif

}  // namespace

int SndDetectDigitalHardware(SndDigitalDriver* d, const SndIoParams* io) {
  if (!d || !io) return 0;
  SndRegs in{};
  in.di = SndPrefs[SndPrefDetectMode] ? 3 : 1;
#if defined(SND_TANK_BUILD)
  SndIoParams filled = *io;
  fill_unset_io(d->descriptor, filled);
  return snd::detect_at(d->descriptor, &filled, &in);
#else
  return snd::detect_at(d->descriptor, io, &in);
#endif
}

SndDigitalDriver* SndInstallDigitalDriver(SndDriver* descriptor, const SndIoParams* io) {
#if defined(SND_TANK_BUILD)
  SndLockDigitalModule();
#endif
  auto* d = static_cast<SndDigitalDriver*>(snd::alloc_kept(sizeof(SndDigitalDriver)));
  if (!d) return install_failed("Could not allocate memory for driver\n");
  ::new (static_cast<void*>(d)) SndDigitalDriver{};
  d->descriptor = descriptor;
  d->timer = kSndNoTimer;
  InstallUndo undo{d};
  if (!descriptor || descriptor->type != SndDriverDigital) return install_failed(".DIG driver required\n");

  snd::driver_info(descriptor, d->capabilities, d->shared);
  // Both blocks must lie in the image before the library reads the one or writes the other.
  if (!snd::inside_image(descriptor, d->capabilities, kCapsFormatBase + 4 * kCapsFormatStride) ||
      !snd::inside_image(descriptor, d->shared, kSharedSize))
    return install_failed("Invalid driver type\n");

  const bool found = snd::find_hardware(d, descriptor, io, &SndDetectDigitalHardware);
  if (!found) return install_failed("Digital sound hardware not found\n");
  // A block that offers no format has no hardware this library can drive.
  if (!choose_format_and_rate(d)) return install_failed("Digital sound hardware not found\n");

  const bool vdm = SndPrefs[SndPrefVdmSafeDma] != 0;
  d->dma_size = vdm ? kVdmDmaBytes : uint32_t(std::max<int32_t>(SndPrefs[SndPrefDmaBufferSize], 16));
  const uint32_t paragraphs = (d->dma_size + 15) / 16;
  if (!SndAllocDosMemory(paragraphs, &d->dma_far_pointer, &d->dma_linear, &d->dma_selector)) {
    d->dma_linear = 0;
    return install_failed("Could not allocate DMA buffers\n");
  }
  // Crossing blocks stay held until a good one is found: one given back at once would be the first fit of
  // the next request again. Conventional memory holds at most ten 64 KB pages.
  struct Held {
    uint32_t linear, far_pointer;
    uint16_t selector;
  };
  std::array<Held, 16> held{};
  size_t held_count = 0;
  auto give_back_held = [&] {
    for (size_t i = 0; i < held_count; ++i) SndFreeDosMemory(held[i].linear, held[i].far_pointer, held[i].selector);
    held_count = 0;
  };
  while (crosses_64k(d->dma_linear, paragraphs * 16)) {
    uint32_t far = 0, linear = 0;
    uint16_t selector = 0;
    if (held_count == held.size() || !SndAllocDosMemory(paragraphs, &far, &linear, &selector)) {
      give_back_held();
      return install_failed("Could not allocate DMA buffers\n");
    }
    held[held_count++] = Held{d->dma_linear, d->dma_far_pointer, d->dma_selector};
    d->dma_far_pointer = far;
    d->dma_linear = linear;
    d->dma_selector = selector;
  }
  give_back_held();

  if (const char* message = choose_half(d)) return install_failed(message);

  SndCallDriver(descriptor, SndDrvInitDevice, nullptr, nullptr);
  d->device_initialised = 1;

  // The tank build can choose again on a live output: its build buffer holds the largest half the DMA
  // block allows in any format.
  d->build_capacity = kSndTankBuild ? std::min(largest_half_in_block(d, false), 16384u) * 4 : d->build_size;
  void* build = snd::alloc_kept(d->build_capacity);
  if (!build) return install_failed("Could not allocate build buffer\n");
  d->build = pc::Lin<int32_t>::of(static_cast<int32_t*>(build));

  d->current_half = pc::Lin<int16_t>{d->shared + kSharedCurrentHalf};
  d->last_half = -1;
  d->output_running = 0;
  d->idle_fills = 0;
  d->samples_mixed = 0;

  const int32_t count = std::max<int32_t>(SndPrefs[SndPrefSampleHandles], 0);
  void* records = snd::alloc_kept(records_bytes(count));
  if (!records) return install_failed("Could not allocate SAMPLE structures\n");
  d->samples = static_cast<SndSample*>(records);
  d->sample_count = count;
  for (int32_t i = 0; i < count; ++i) {
    SndSample* s = ::new (static_cast<void*>(d->samples + i)) SndSample{};
    s->driver = d;
    s->status = SndStatusFree;
  }

  d->timer = SndAllocTimer(&SndDigitalServe);
  if (d->timer == kSndNoTimer) return install_failed("Out of timer handles\n");
  SndSetTimerUser(d->timer, reinterpret_cast<uintptr_t>(d));
  SndSetTimerRate(d->timer, uint32_t(std::max<int32_t>(SndPrefs[SndPrefDigitalServiceRate], 1)));
  SndStartTimer(d->timer);

  descriptor->uninstall = &SndDigitalUninstallCallback;
  descriptor->callback_argument = reinterpret_cast<uintptr_t>(d);

  SndClearBuildBuffer(d);
  SndCopyBuildBuffer(d, 0);
  SndCopyBuildBuffer(d, 1);
  undo.armed = false;
  return d;
}

#if defined(SND_TANK_BUILD)
int SndSelectDigitalOutput(SndDigitalDriver* d) {
  if (!d) return 0;
  snd::CriticalSection section;
  const bool was_running = d->output_running != 0;
  SndStopDigitalOutput(d);
  for (int32_t i = 0; i < d->sample_count; ++i)
    if (d->samples[i].status == SndStatusPlaying) d->samples[i].status = SndStatusStopped;
  // What is chosen stays unless the new choice works out whole.
  SndDigitalDriver before = *d;
  const char* message = choose_format_and_rate(d) ? choose_half(d) : "Digital sound hardware not found\n";
  if (!message && d->build_size > d->build_capacity) message = "Minimum DMA buffer size too large for VDM\n";
  if (message) {
    *d = before;
    write_far_pointers(d);
  }
  // The scale tables follow the output's channels.
  for (int32_t i = 0; i < d->sample_count; ++i)
    if (d->samples[i].status != SndStatusFree) SndBuildSampleScaleTables(&d->samples[i]);
  d->last_half = -1;
  d->idle_fills = 0;
  d->samples_mixed = 0;
  SndClearBuildBuffer(d);
  SndCopyBuildBuffer(d, 0);
  SndCopyBuildBuffer(d, 1);
  if (was_running) SndStartDigitalOutput(d);
  if (message) snd::fail(message);
  return message ? 0 : 1;
}
#endif

void SndStartDigitalOutput(SndDigitalDriver* d) {
  if (!d || d->output_running) return;
  SndRegs in{};
  in.cx = uint16_t(d->output_rate);
  in.dx = uint16_t(d->output_format);
  SndCallDriver(d->descriptor, SndDrvStartOutput, &in, nullptr);
  d->output_running = 1;
}

void SndStopDigitalOutput(SndDigitalDriver* d) {
  if (!d || !d->output_running) return;
  SndCallDriver(d->descriptor, SndDrvStopOutput, nullptr, nullptr);
  d->output_running = 0;
}

void SndClearBuildBuffer(SndDigitalDriver* d) {
  if (d && d->build) std::memset(pc::ptr<uint8_t>(d->build.addr, d->build_size), 0, d->build_size);
}

void SndCopyBuildBuffer(SndDigitalDriver* d, int half) {
  if (!d || !d->build || half < 0 || half > 1) return;
  const bool stereo = d->output_format & 2, wide = d->output_format & 1;
  // Right-first and split layouts mean something only for stereo, byte order only for 16-bit output.
  unsigned index = d->flags & (kSndCapSigned | (stereo ? kSndCapRightFirst | kSndCapSplitStereo : 0u) |
                               (wide ? kSndCapHighByteFirst : 0u));
  if (stereo) index |= kSndCopyStereo;
  if (wide) index |= kSndCopy16Bit;
  if (d->samples_mixed > 0) index |= kSndCopyClip;
  SndCopyRoutine[index](d->build.span(d->samples_per_half), d->frames_per_half,
                        pc::span_at<uint8_t>(d->half[size_t(half)], d->half_size));
}

void SndDigitalServe(uintptr_t argument) {
  auto* d = reinterpret_cast<SndDigitalDriver*>(argument);
  if (!d || d->filling) return;
  d->filling = 1;
  const uint32_t flags = SndDisableInterrupts();
  // The driver may keep its shared block at an odd address: the word is read byte-wise, at any alignment.
  const auto playing = pc::peek<int16_t>(d->current_half.addr);
  if (d->output_running && playing != -1 && playing != d->last_half) {
    d->last_half = playing;
    SndClearBuildBuffer(d);
    int32_t count = 0;
    for (int32_t i = 0; i < d->sample_count; ++i) {
      SndSample* s = &d->samples[i];
      if (s->status != SndStatusPlaying) continue;
      SndMixSample(s);
      ++count;
    }
    d->samples_mixed = count;
    const int filled = (playing ^ 1) & 1;
    SndCopyBuildBuffer(d, filled);
    if (d->flags & kSndCapHalfFilledCall) {
      SndRegs in{};
      in.dx = uint16_t(filled);
      SndCallDriver(d->descriptor, SndDrvHalfFilled, &in, nullptr);
    }
    if (count > 0) {
      d->idle_fills = 0;
    } else if (++d->idle_fills == 3) {
      SndStopDigitalOutput(d);
    }
  }
  SndRestoreInterrupts(flags);
  d->filling = 0;
}

void SndDigitalUninstallCallback(uintptr_t argument) {
  auto* d = reinterpret_cast<SndDigitalDriver*>(argument);
  if (!d) return;
  if (d->timer != kSndNoTimer) SndReleaseTimer(d->timer);
  // The DMA block is given back: the output stops and the device shuts down first, so that it never
  // reads from or writes into freed memory.
  SndStopDigitalOutput(d);
  if (d->device_initialised && d->descriptor) {
    SndCallDriver(d->descriptor, SndDrvShutdownDevice, nullptr, nullptr);
    d->descriptor->shut_down = 1;
  }
  SndFreeDosMemory(d->dma_linear, d->dma_far_pointer, d->dma_selector);
  if (d->samples) snd::release_kept(d->samples, records_bytes(d->sample_count));
  if (d->build) snd::release_kept(d->build.get(), d->build_capacity);
  snd::release_kept(d, sizeof *d);
}

void SndUninstallDigitalDriver(SndDigitalDriver* d) {
  if (d) SndUninstallDriver(d->descriptor);
}

SndDigitalDriver* SndInstallDigitalDriverImage(const void* image, uint32_t size, const SndIoParams* io) {
  return snd::install_output(SndInstallDriver(image, size), io, &SndInstallDigitalDriver);
}

SndDigitalDriver* SndInstallDigitalDriverFile(const char* name, const SndIoParams* io) {
  return snd::install_output_file(name, io, &SndInstallDigitalDriver);
}

SND_END
