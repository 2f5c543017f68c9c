// Driver images in conventional memory, reached through the real-mode int 66h vector: installation,
// removal, driver calls through the DPMI host, the periodic driver service and the environment.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/services/dpmi.h"
#include "sound/snd_internal.h"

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
  SndFreeDosMemory(d->linear, d->far_pointer);
  snd::release(d);
}

}  // namespace

int SndAllocDosMemory(uint32_t paragraphs, uint32_t* far_pointer, uint32_t* linear) {
  if (paragraphs > 0xFFFF) return 0;
  auto block = pc::dpmi::alloc_dos(uint16_t(paragraphs));
  if (!block) return 0;
  *far_pointer = uint32_t(block->seg) << 16;
  *linear = uint32_t(block->seg) * 16;
  return 1;
}

void SndFreeDosMemory(uint32_t, uint32_t) {
  // This build keeps conventional memory until the program ends: int 66h may still lead into it.
}

SndDriver* SndInstallDriver(const void* image, uint32_t size) {
  // An image shorter than its header is no driver: refused before any of it is taken or written.
  if (size < sizeof(SndDriverHeader)) {
    snd::fail("Invalid driver type\n");
    return nullptr;
  }
  auto* d = static_cast<SndDriver*>(snd::alloc(sizeof(SndDriver)));
  if (!d) {
    snd::fail("Insufficient memory for driver descriptor\n");
    return nullptr;
  }
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  if (!SndAllocDosMemory((uint64_t(size) + 15) / 16, &d->far_pointer, &d->linear)) {
    snd::fail("Insufficient low memory\n");
    snd::release(d);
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
  SndCallDriver(driver, SndDrvShutdownDevice, nullptr, nullptr);
  // Interrupt 66h is not set back: the block stays, and the newer images still chain through it.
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
  uint32_t flags = SndDisableInterrupts();
  SndCallDriver(reinterpret_cast<SndDriver*>(driver), SndDrvServe, nullptr, nullptr);
  SndRestoreInterrupts(flags);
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
