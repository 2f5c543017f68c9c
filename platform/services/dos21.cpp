// DOS int 21h dispatch: interrupt vectors and the DOS extender's segment and page services.
#include "platform/services/dos21.h"

#include <string>

#include "platform/core/machine.h"

namespace pc {

namespace {
// Vectors of the platform's own software services: a program cannot take them over.
bool is_service_vector(uint8_t v) {
  return v == 0x10 || v == 0x16 || v == 0x1A || v == 0x21 || v == 0x31 || v == 0x33;
}
constexpr uint16_t kInvalidFunction = 1;
}  // namespace

Dos21::Dos21(Machine& m) : m_(m) {
  set(0x25, [this](Regs& r) { set_vector(r); });
  set(0x35, [this](Regs& r) { get_vector(r); });
  m.set_service(0x21, [this](Regs& r) { dispatch(r); });
}

void Dos21::dispatch(Regs& r) {
  if (const Handler& h = table_[r.ah()]) {
    h(r);
    return;
  }
  m_.log().warn(m_.clock().now(), "int 21h: unsupported function " + std::to_string(r.ah()));
  r.set_ax(kInvalidFunction);
  r.set_cf(true);
}

void Dos21::set_vector(Regs& r) {
  uint8_t al = r.al();
  // AX=2508h/2509h/252Bh double as DOS extender calls; a handler token in DS:EDX means "set vector".
  if (r.ds != kHostCode && (al == 0x08 || al == 0x09 || al == 0x2B)) {
    switch (al) {
      case 0x08:  // segment base: BX selector -> ECX linear base
        if (!m_.desc().valid(r.bx())) {
          r.set_ax(9);
          r.set_cf(true);
          return;
        }
        r.ecx = m_.desc().base(r.bx());
        r.set_cf(false);
        return;
      case 0x09:  // linear -> physical: the same here (linear = physical)
        if (r.ebx >= 0x1000000)
          m_.log().warn(m_.clock().now(), "int 21h 2509h: address above 16 MB handed out as physical");
        r.ecx = r.ebx;
        r.set_cf(false);
        return;
      default:  // 252Bh: page management; BX=0501h locks pages, which are always resident here
        if (r.bx() != 0x0501)
          m_.log().warn(m_.clock().now(), "int 21h 252Bh: unsupported page function " + std::to_string(r.bx()));
        else if (m_.log().enabled(Log::Kind::Svc))
          m_.log().record(Log::Kind::Svc, Log::Op::None, 0x21, 0, r.ecx, "lock pages (always resident)");
        r.set_cf(r.bx() != 0x0501);
        return;
    }
  }
  FarPtr p{r.ds, r.edx};
  if (p.sel != kHostCode) m_.abort(RunStatus::Fault, "int 21h 25h: the handler is not a code address");
  if (is_service_vector(al)) {
    m_.log().warn(m_.clock().now(), "int 21h 25h: hooking service vector " + std::to_string(al) + " is ignored");
    return;
  }
  m_.set_pm_vector(al, p);
}

void Dos21::get_vector(Regs& r) {
  FarPtr p = m_.pm_vector(r.al());
  r.es = p.sel;
  r.ebx = p.off;
}

}  // namespace pc
