// The limiter at the end of the mix: floating-point stereo frames in, 16-bit frames out, never reaching
// full scale. It looks a little ahead, so the gain is already down when a loud frame arrives and a peak
// is turned down smoothly instead of being cut; frames below the ceiling with the gain at rest pass as
// they came (rounded). Deterministic: the same frames give the same output however they are handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pc {

class MixLimiter {
 public:
  // Ceiling of the output in 16-bit units: -1 dBFS.
  static constexpr float kCeiling = 29204.0f;
  // Frames the limiter looks ahead; its output trails its input by as many (1.45 ms at 44.1 kHz).
  static constexpr size_t kLookAhead = 64;

  explicit MixLimiter(uint32_t rate);

  // Takes `frames` stereo frames (interleaved L R, in 16-bit units, any size) and appends to `out` what
  // is ready: output frame k comes once input frame k + kLookAhead is in.
  void push(const float* frames, size_t count, std::vector<int16_t>& out);
  // Lets out the last kLookAhead frames (as if silence followed).
  void flush(std::vector<int16_t>& out);
  // The gain applied to the last frame let out (1 at rest).
  double gain() const { return gain_; }

 private:
  void step(float l, float r, std::vector<int16_t>& out);

  double release_;                 // share of the way back to rest the gain goes per frame
  std::deque<float> delay_;        // frames not let out yet (L R)
  std::deque<double> need_;        // gain each frame in the window needs to stay under the ceiling
  std::deque<double> window_min_;  // minimum of the need over the look-ahead, per frame (boxcar input)
  std::deque<std::pair<size_t, double>> min_queue_;  // running minimum: (frame index, need), rising
  size_t index_ = 0;               // frames taken
  size_t skip_ = 0;                // lead-in frames whose output is dropped
  double boxcar_sum_ = 0;
  size_t below_ = 0;               // window minima below 1 in window_min_
  double gain_ = 1.0;
};

}  // namespace pc
