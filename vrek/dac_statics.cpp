// Binding the cursor, mouse and palette statics to the running machine: a cookie in the guest block
// that holds the mouse state tells a live binding from one left by an earlier machine at the same address.
#include "vrek/dac_statics.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/machine.h"
#include "platform/pc.h"

namespace vrek {

namespace {

constexpr uint32_t kCookieAt = 0, kMouseAt = 16, kBlockBytes = 64;
constexpr uint64_t kMagic = 0x44414353'00000000ull;

struct Binding {
  uint64_t machine = 0;  // the machine's serial
  uint32_t block = 0;
  uint64_t cookie = 0;
  uint64_t binds = 0;
  std::unique_ptr<DacStatics> state;
};

thread_local Binding t_binding;

bool bound(const Binding& b, pc::Machine& m) {
  if (b.machine != m.serial() || !b.state || !b.block || !m.mem().is_ram(b.block + kCookieAt, 8)) return false;
  uint64_t c;
  std::memcpy(&c, m.mem().host(b.block + kCookieAt), 8);
  return c == b.cookie;
}

}  // namespace

bool dacCookieAt(uint32_t a, uint32_t len) {
  const Binding& b = t_binding;
  if (!b.block || b.machine != pc::Machine::current().serial()) return false;
  const uint64_t at = uint64_t(b.block) + kCookieAt;
  return uint64_t(a) < at + 8 && at < uint64_t(a) + std::max<uint32_t>(len, 1);
}

namespace {

// False when guest memory is short: the statics stay unbound.
bool bind(Binding& b, pc::Machine& m) {
  const uint32_t block = m.heap().alloc(kBlockBytes);
  if (!block) return false;
  std::memset(pc::ptr<uint8_t>(block, kBlockBytes), 0, kBlockBytes);
  b.machine = m.serial();
  b.block = block;
  b.cookie = kMagic | ++b.binds;
  pc::poke(block + kCookieAt, b.cookie);
  b.state = std::make_unique<DacStatics>();
  for (size_t i = 0; i < b.state->PaletteRampTable.size(); ++i) b.state->PaletteRampTable[i] = uint8_t(i);
  b.state->mouseBlock = block + kMouseAt;
  return true;
}

}  // namespace

DacStatics& dacStatics() {
  if (!dacStaticsBound()) throw pc::GuestFault("no guest memory for the cursor and mouse statics");
  return *t_binding.state;
}

bool dacStaticsBound() {
  pc::Machine& m = pc::Machine::current();
  return bound(t_binding, m) || bind(t_binding, m);
}

}  // namespace vrek
