// DOS int 21h: the dispatch table (one handler per AH) with the vector and extender functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/core/types.h"

namespace pc {

class Machine;

class Dos21 {
 public:
  using Handler = std::function<void(Regs&)>;
  explicit Dos21(Machine& m);

  // Installs the handler of one function (AH); later layers add files, console and so on.
  void set(uint8_t ah, Handler h) { table_[ah] = std::move(h); }
  bool has(uint8_t ah) const { return bool(table_[ah]); }
  void dispatch(Regs& r);

 private:
  void set_vector(Regs& r);  // 25h, and the extender's 25xxh calls
  void get_vector(Regs& r);  // 35h

  Machine& m_;
  std::array<Handler, 256> table_{};
};

}  // namespace pc
