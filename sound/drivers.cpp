// Driver images in conventional memory, reached through the real-mode int 66h vector: installation,
// removal, driver calls through the DPMI host, the periodic driver service and the environment.
#include <algorithm>
#include <cstring>
#include <span>

#include "platform/dos/dos.h"
#include "platform/drivers/driver_image.h"
#include "platform/services/dpmi.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

constexpr int kDriverVector = 0x66;
constexpr size_t kSignatureLength = 7;

bool same_text_ignoring_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

SndIoParams environment_params;  // the block SndReadDriverEnvironment hands out
bool serving = false;            // SndDriverServeCallback refuses to nest

void release_descriptor(SndDriver* d) {
  SndFreeDosMemory(d->linear, d->far_pointer, d->selector);
  snd::release_kept(d, sizeof *d);
}

// The image's memory is given back, so int 66h must not lead into it afterwards: when the vector names
// this image it goes back to what it was before, and when a newer image chains to this one that image
// chains past it instead.
void unhook_driver_vector(SndDriver* driver) {
  const uint32_t previous = driver->header->previous_vector;
  if (SndGetRealVector(kDriverVector) == (driver->far_pointer | driver->header->entry)) {
    SndSetRealVector(kDriverVector, previous);
    return;
  }
  for (SndDriver* other : snd::driver_table) {
    if (!other || other == driver) continue;
    SndDriverHeader* h = other->header.get();
    if (h->previous_vector == (driver->far_pointer | driver->header->entry)) h->previous_vector = previous;
  }
}

}  // namespace

int SndAllocDosMemory(uint32_t paragraphs, uint32_t* far_pointer, uint32_t* linear, uint16_t* selector) {
  if (paragraphs > 0xFFFF) return 0;
  auto block = pc::dpmi::alloc_dos(uint16_t(paragraphs));
  if (!block) return 0;
  *far_pointer = uint32_t(block->seg) << 16;
  *linear = uint32_t(block->seg) * 16;
  if (selector) *selector = block->sel;
#if defined(SND_TANK_BUILD)
  if (!SndLockBlock(*linear, paragraphs * 16)) {
    pc::dpmi::free_dos(block->sel);
    return 0;
  }
#endif
  return 1;
}

void SndFreeDosMemory(uint32_t, uint32_t, uint16_t selector) {
  if (selector) pc::dpmi::free_dos(selector);
}

SndDriver* SndInstallDriver(const void* image, uint32_t size) {
  // An image shorter than its header is no driver, nor one cut inside what the host driver behind it reads
  // or runs (the stub at its entry, which int 66h will lead to, its blocks and other stubs): refused
  // before any of it is taken or written.
  if (size < sizeof(SndDriverHeader) ||
      size < pc::drivers::host_extent(std::span<const uint8_t>(static_cast<const uint8_t*>(image), size))) {
    snd::fail("Invalid driver type\n");
    return nullptr;
  }
  auto* d = static_cast<SndDriver*>(snd::alloc_kept(sizeof(SndDriver)));
  if (!d) {
    snd::fail("Insufficient memory for driver descriptor\n");
    return nullptr;
  }
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  if (!SndAllocDosMemory(uint32_t((uint64_t(size) + 15) / 16), &d->far_pointer, &d->linear, &d->selector)) {
    snd::fail("Insufficient low memory\n");
    snd::release_kept(d, sizeof *d);
    return nullptr;
  }
  std::memcpy(pc::ptr<uint8_t>(d->linear, size), image, size);
  d->image_size = size;
  d->header = pc::Lin<SndDriverHeader>{d->linear};
  SndDriverHeader* h = d->header.get();
  if (same_text_ignoring_case(h->signature, "ZIR3DIG", kSignatureLength)) {
    d->type = SndDriverDigital;
  } else if (same_text_ignoring_case(h->signature, "ZIR3MDI", kSignatureLength)) {
    d->type = SndDriverMidi;
  } else {
    snd::fail("Invalid driver type\n");
    release_descriptor(d);
    return nullptr;
  }
  int handle = -1;
  for (int i = 0; i < kSndDriverHandles; ++i) {
    if (!snd::driver_table[size_t(i)]) {
      handle = i;
      break;
    }
  }
  if (handle < 0) {
    snd::fail("Out of driver handles\n");
    release_descriptor(d);
    return nullptr;
  }
  snd::driver_table[size_t(handle)] = d;
  h->handle = uint16_t(handle);
  h->cleared = 0;
  h->previous_vector = SndGetRealVector(kDriverVector);
  SndSetRealVector(kDriverVector, d->far_pointer | h->entry);
  d->uninstall = nullptr;
  d->timer = kSndNoTimer;
  SndCallDriver(d, SndDrvInstall, nullptr, nullptr);
  if (h->service_rate <= 0) return d;
  SndTimer t = SndAllocTimer(&SndDriverServeCallback);
  if (t == kSndNoTimer) {
    snd::fail("Out of timer handles\n");
    snd::driver_table[size_t(handle)] = nullptr;
    unhook_driver_vector(d);
    release_descriptor(d);
    return nullptr;
  }
  d->timer = t;
  SndSetTimerUser(t, reinterpret_cast<uintptr_t>(d));
  SndSetTimerRate(t, uint32_t(h->service_rate));
  SndStartTimer(t);
  return d;
}

void SndUninstallDriver(SndDriver* driver) {
  if (!driver) return;
  if (driver->uninstall) driver->uninstall(driver->callback_argument);
  if (driver->timer != kSndNoTimer) SndReleaseTimer(driver->timer);
  if (!driver->shut_down) SndCallDriver(driver, SndDrvShutdownDevice, nullptr, nullptr);
  // The block is freed below: it leaves the chain of int 66h first.
  unhook_driver_vector(driver);
  for (auto& entry : snd::driver_table)
    if (entry == driver) entry = nullptr;
  release_descriptor(driver);
}

int32_t SndCallDriver(SndDriver* driver, uint16_t function, const SndRegs* in, SndRegs* out) {
  // A zeroed structure: segment registers and SS:SP 0, so the DPMI host supplies the real-mode stack.
  pc::RmRegs r{};
  r.flags = uint16_t(pc::flags());
  r.eax = function;
  r.ebx = driver->header->handle;
  if (in) {
    r.ecx = in->cx;
    r.edx = in->dx;
    r.esi = in->si;
    r.edi = in->di;
  }
  pc::dpmi::rm_int(kDriverVector, r);
  if (out) *out = SndRegs{uint16_t(r.eax), uint16_t(r.ebx), uint16_t(r.ecx), uint16_t(r.edx), uint16_t(r.esi),
                          uint16_t(r.edi)};
  return int16_t(r.eax);
}

void SndDriverServeCallback(uintptr_t driver) {
  if (serving) return;
  serving = true;
  {
    snd::CriticalSection section;
    SndCallDriver(reinterpret_cast<SndDriver*>(driver), SndDrvServe, nullptr, nullptr);
  }
  serving = false;
}

const SndIoParams* SndReadDriverEnvironment(SndDriver* driver) {
  SndDriverHeader* h = driver->header.get();
  if (h->env_name_offset == 0 && h->env_name_segment == 0) return nullptr;
  // The name lies in the image; read it no further than the end of conventional memory.
  const uint32_t at = uint32_t(h->env_name_segment) * 16 + h->env_name_offset;
  char name[128];
  pc::read_guest_text(at, name, at < 0xA0000u ? std::min<size_t>(sizeof name - 1, 0xA0000u - at) : 0);
  const char* value = dos::getenv(name);
  if (!value) return nullptr;
  // At most 128 characters, without a terminator when it is that long.
  const size_t len = strnlen(value, sizeof h->env_value);
  std::memset(h->env_value, 0, sizeof h->env_value);
  std::memcpy(h->env_value, value, len);
  if (SndCallDriver(driver, SndDrvParseEnvironment, nullptr, nullptr) == -1) return nullptr;
  std::memcpy(&environment_params, &h->io, sizeof environment_params);
  return &environment_params;
}

void SndDriverInterruptStub(uint32_t) {}

SND_END
