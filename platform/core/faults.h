// Fault injection for tests: failing heap allocations, DOS memory blocks and DPMI functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace pc {

class Machine;

// Fails the next k calls of something, then lets calls succeed again.
class FailCounter {
 public:
  void fail_next(int k = 1) { left_ = k > 0 ? k : 0; }
  void clear() { left_ = 0; }
  // Called once per attempt: true when this attempt must fail.
  bool take() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  int pending() const { return left_; }

 private:
  int left_ = 0;
};

class Faults {
 public:
  explicit Faults(Machine& m);

  // Heap allocations through the guest heap. Counts start from the moment a rule is set.
  class Heap {
   public:
    void fail_nth(uint64_t n);                        // only the n-th next allocation fails (1 = the next)
    void fail_after(uint64_t n);                      // n more succeed, every later one fails
    void fail_if(std::function<bool(uint32_t size)> pred);  // each allocation asks the predicate
    void clear();
    bool should_fail(uint32_t size);  // asked by the heap before each allocation

   private:
    uint64_t seen_ = 0;
    uint64_t nth_ = 0, after_ = 0;
    bool nth_set_ = false, after_set_ = false;
    std::function<bool(uint32_t)> pred_;
  };

  Heap heap;
  FailCounter dosmem;  // DPMI 0100h / 0102h allocations
  FailCounter& dpmi(uint16_t function) { return dpmi_[function]; }
  // Asked by the DPMI host before it runs a function: true = fail it (CF=1).
  bool dpmi_should_fail(uint16_t function);

 private:
  std::map<uint16_t, FailCounter> dpmi_;
};

}  // namespace pc
