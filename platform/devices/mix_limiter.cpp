// The mix's look-ahead limiter.
//
// Each frame needs a gain r = min(1, ceiling / its larger channel). The gain that frame n gets is the mean,
// over the kLookAhead frames k up to n, of the least need in frames k .. k + kLookAhead: every one of those
// windows holds frame n, so the mean is never above frame n's own need, and a peak is approached by a ramp
// kLookAhead frames long instead of a jump. After a peak the gain returns to rest smoothly (release).
#include "platform/devices/mix_limiter.h"

#include <algorithm>
#include <cmath>

namespace pc {

namespace {
constexpr double kReleaseSeconds = 0.08;  // time constant of the return to rest
}

MixLimiter::MixLimiter(uint32_t rate)
    : release_(1.0 - std::exp(-1.0 / (kReleaseSeconds * double(rate ? rate : 1)))),
      window_min_(kLookAhead, 1.0),
      boxcar_sum_(double(kLookAhead)) {
  // The limiter starts as if kLookAhead silent frames had gone before, so that a stream that starts loud
  // is ramped down over them too; their own output is dropped.
  std::vector<int16_t> none;
  for (size_t i = 0; i < kLookAhead; ++i) step(0.0f, 0.0f, none);
  skip_ = kLookAhead;
}

void MixLimiter::push(const float* frames, size_t count, std::vector<int16_t>& out) {
  for (size_t i = 0; i < count; ++i) step(frames[2 * i], frames[2 * i + 1], out);
}

void MixLimiter::flush(std::vector<int16_t>& out) {
  for (size_t i = 0; i < kLookAhead; ++i) step(0.0f, 0.0f, out);
}

void MixLimiter::step(float l, float r, std::vector<int16_t>& out) {
  delay_.push_back(l);
  delay_.push_back(r);
  const double peak = std::max(std::fabs(double(l)), std::fabs(double(r)));
  const double need = peak > kCeiling ? double(kCeiling) / peak : 1.0;
  // Running minimum of the need over the last kLookAhead + 1 frames.
  while (!min_queue_.empty() && min_queue_.back().second >= need) min_queue_.pop_back();
  min_queue_.emplace_back(index_, need);
  if (index_ >= kLookAhead)
    while (min_queue_.front().first < index_ - kLookAhead) min_queue_.pop_front();
  ++index_;
  if (index_ <= kLookAhead) return;  // frame 0 is let out once frame kLookAhead is in
  // The mean of the last kLookAhead window minima; exactly 1 when none is below 1, so that the gain comes
  // back to rest exactly after a peak.
  const double least = min_queue_.front().second;
  window_min_.push_back(least);
  if (least < 1.0) ++below_;
  boxcar_sum_ += least - window_min_.front();
  if (window_min_.front() < 1.0) --below_;
  window_min_.pop_front();
  if (below_ == 0) boxcar_sum_ = double(kLookAhead);
  const double target = boxcar_sum_ / double(kLookAhead);
  if (target < gain_) gain_ = target;
  else gain_ += (target - gain_) * release_;
  // Close enough to rest that no 16-bit sample could round otherwise: at rest.
  if (gain_ > 1.0 - 1e-6 && target >= 1.0) gain_ = 1.0;
  if (skip_ > 0) {
    --skip_;
    delay_.pop_front();
    delay_.pop_front();
    return;
  }
  for (int c = 0; c < 2; ++c) {
    const double v = std::clamp(std::nearbyint(double(delay_.front()) * gain_), -double(kCeiling), double(kCeiling));
    out.push_back(int16_t(v));
    delay_.pop_front();
  }
}

}  // namespace pc
