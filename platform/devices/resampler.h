// A stream of 16-bit stereo frames at one rate converted to another by a band-limited (sinc) converter.
// Output frame j stands for the moment of input frame j / ratio; the converter looks a few input frames
// ahead, so its output trails the input until finish() lets the last frames out. The same calls give the
// same output, bit for bit. Any two rates from 1 Hz up work: a rate more than 256 times below the other
// has each frame repeated to come within the converter's range.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pc {

class Resampler {
 public:
  Resampler(uint32_t from_rate, uint32_t to_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `frames` (interleaved L R) and appends what is ready to `out`, interleaved L R, in 16-bit
  // units (not saturated: a converted full-scale step may overshoot a little).
  void push(std::span<const int16_t> frames, std::vector<int32_t>& out);
  // The input has ended: appends the rest.
  void finish(std::vector<int32_t>& out);
  // Frames given and frames returned so far.
  uint64_t frames_in() const { return in_; }
  uint64_t frames_out() const { return out_; }
  // The converter failed (it then gives nothing more); why.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct State;
  void run(const float* in, long frames, bool end, std::vector<int32_t>& out);

  std::unique_ptr<State> state_;
  double ratio_;
  size_t repeat_ = 1;  // times each input frame is fed
  uint64_t in_ = 0, out_ = 0;
  std::string error_;
  bool ended_ = false;
  std::vector<float> fin_, fout_;
};

}  // namespace pc
