// The sound-driver host: trap-stub dispatch, handle chaining through the saved int 66h vector, per-image
// instances reset at function 300h, and IRQ reflection to an image's IRQ stub.
#include "platform/drivers/driver_host.h"

#include <cstring>
#include <span>

#include "platform/core/machine.h"
#include "platform/drivers/driver_image.h"
#include "platform/drivers/host_dig.h"
#include "platform/drivers/host_mdi.h"
#include "platform/services/dpmi.h"

namespace pc {

namespace {
constexpr int kMaxChain = 16;
constexpr uint16_t kFnInstall = 0x300;

// The test kind: answers every function with AX = 100h + its handle, so a test sees who answered.
class TestDriver : public HostDriver {
 public:
  TestDriver(Machine& m, uint16_t seg) : m_(m), seg_(seg) {}
  void call(RmRegs& r) override {
    uint16_t handle;
    std::memcpy(&handle, m_.mem().host(uint32_t(seg_) * 16 + drivers::kOffHandle), 2);
    r.eax = (r.eax & 0xFFFF0000u) | uint16_t(0x100 + handle);
  }

 private:
  Machine& m_;
  uint16_t seg_;
};
}  // namespace

DriverHost::DriverHost(Machine& m) : m_(m) {
  register_kind(drivers::kKindDigital, [](Machine& mm, uint16_t seg) { return std::make_unique<HostDig>(mm, seg); });
  HostMdi::register_with(*this, m);
  register_kind(drivers::kKindTest, [](Machine& mm, uint16_t seg) { return std::make_unique<TestDriver>(mm, seg); });
  m.dpmi().set_real_mode_hook([this](uint8_t vec, Far16 target, RmRegs& r) { return real_mode(vec, target, r); });
  // A driver image whose memory was given back while int 66h still leads into it.
  m.add_leak_check([this](Leaks& l) {
    uint32_t v;
    std::memcpy(&v, m_.mem().host(0x66 * 4), 4);
    const Far16 target{uint16_t(v >> 16), uint16_t(v)};
    if (!kind_at(target.linear()).empty() && !m_.dosmem().size_of(target.seg))
      l.items.push_back("int 66h left pointing into freed memory");
  });
}

DriverHost::~DriverHost() = default;

void DriverHost::register_kind(const std::string& kind, Factory f) { kinds_[kind] = std::move(f); }

HostDriver* DriverHost::instance(uint16_t seg) {
  auto it = instances_.find(seg);
  return it == instances_.end() ? nullptr : it->second.get();
}

std::string DriverHost::kind_at(uint32_t linear) const {
  if (!m_.mem().is_readable(linear, drivers::kTrapSize)) return {};
  return drivers::trap_kind(std::span<const uint8_t>(m_.mem().host(linear), drivers::kTrapSize));
}

uint16_t DriverHost::word(uint32_t linear) const {
  uint16_t v;
  std::memcpy(&v, m_.mem().host(linear), 2);
  return v;
}

bool DriverHost::real_mode(uint8_t vec, Far16 target, RmRegs& r) {
  std::string kind = kind_at(target.linear());
  if (kind.empty()) return false;
  if (kind == drivers::kKindIrq) {
    // A hardware interrupt reflected to an image's IRQ stub: the stub lies in the image's segment.
    if (HostDriver* d = instance(target.seg)) d->irq();
    else m_.log().warn(m_.clock().now(), "IRQ stub of a driver image that was never installed");
    return true;
  }
  if (vec != 0x66) return false;
  dispatch(target, kind, r, 0);
  return true;
}

void DriverHost::patch_header(uint16_t seg) {
  // A file cannot know its load segment: the far pointers it holds (offsets) get the image's segment.
  const uint32_t base = uint32_t(seg) * 16;
  for (uint16_t at : {drivers::kOffIoList, drivers::kOffEnvName})
    if (word(base + at) != 0) std::memcpy(m_.mem().host(base + at + 2), &seg, 2);
}

void DriverHost::dispatch(Far16 target, const std::string& kind, RmRegs& r, int depth) {
  const uint16_t seg = target.seg;
  const uint32_t base = uint32_t(seg) * 16;
  if (!m_.mem().is_ram(base, drivers::kHeaderSize)) m_.abort(RunStatus::Fault, "int 66h into non-driver memory");
  if (uint16_t(r.ebx) != word(base + drivers::kOffHandle)) {
    // Not this image's handle: on to the vector that was there before it.
    uint32_t prev;
    std::memcpy(&prev, m_.mem().host(base + drivers::kOffPrevVector), 4);
    Far16 next{uint16_t(prev >> 16), uint16_t(prev)};
    if (next.linear() == layout::kIretStub) {
      m_.log().warn(m_.clock().now(), "int 66h: no driver has handle " + std::to_string(uint16_t(r.ebx)) +
                                          "; registers unchanged (AX still holds the function)");
      return;
    }
    if (depth >= kMaxChain) m_.abort(RunStatus::Fault, "int 66h: driver chain deeper than 16 images");
    std::string k = kind_at(next.linear());
    if (k.empty() || k == drivers::kKindIrq) m_.abort(RunStatus::Fault, "int 66h into non-driver memory");
    dispatch(next, k, r, depth + 1);
    return;
  }
  const auto fn = uint16_t(r.eax);
  if (calls_.size() == kKeptCalls) calls_.pop_front();
  calls_.push_back({m_.clock().now(), seg, kind, fn, uint16_t(r.ebx), uint16_t(r.ecx), uint16_t(r.edx),
                    uint16_t(r.esi), uint16_t(r.edi)});
  ++calls_made_;
  if (fn == kFnInstall) {
    patch_header(seg);
    auto f = kinds_.find(kind);
    if (f == kinds_.end()) {
      instances_.erase(seg);
      m_.log().warn(m_.clock().now(), "driver image of kind " + kind + " has no host driver");
    } else {
      instances_[seg] = f->second(m_, seg);
    }
  }
  HostDriver* d = instance(seg);
  if (!d) {
    m_.log().warn(m_.clock().now(), "int 66h function " + std::to_string(fn) + " to an image of kind " + kind +
                                        " that no host driver serves; registers unchanged");
    return;
  }
  d->call(r);
}

}  // namespace pc
