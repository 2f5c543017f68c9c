// Fault injection rules and their hook into the guest heap.
#include "platform/core/faults.h"

#include "platform/core/machine.h"

namespace pc {

Faults::Faults(Machine& m) {
  // The heap's serial number is ignored. Heap counts attempts in seen_ itself, so each rule counts
  // from the moment it was set.
  m.heap().set_fail_hook([this](uint64_t, uint32_t size) { return heap.should_fail(size); });
}

void Faults::Heap::fail_nth(uint64_t n) {
  // With seen_ at 5, fail_nth(2) fails serial 7 only; fail_nth(0) sets no rule.
  nth_ = seen_ + n;
  nth_set_ = n > 0;
}

void Faults::Heap::fail_after(uint64_t n) {
  after_ = seen_ + n;
  after_set_ = true;
}

void Faults::Heap::fail_if(std::function<bool(uint32_t)> pred) { pred_ = std::move(pred); }

void Faults::Heap::clear() {
  nth_set_ = after_set_ = false;
  pred_ = nullptr;
}

bool Faults::Heap::should_fail(uint32_t size) {
  uint64_t serial = ++seen_;
  if (nth_set_ && serial == nth_) {
    nth_set_ = false;
    return true;
  }
  if (after_set_ && serial > after_) return true;
  // The predicate is asked only when neither counted rule has failed this attempt.
  return pred_ && pred_(size);
}

bool Faults::dpmi_should_fail(uint16_t function) {
  auto it = dpmi_.find(function);
  return it != dpmi_.end() && it->second.take();
}

}  // namespace pc
