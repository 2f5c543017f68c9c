// The sample-rate converter: the resampling library's medium sinc converter (97 dB of stop-band
// rejection, a pass band of 90% of the lower rate's band), fed in whatever pieces the stream arrives in.
#include "platform/devices/resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace pc {

namespace {
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
constexpr int kChannels = 2;
constexpr long kOutBlock = 4096;  // frames converted per library call
}  // namespace

struct Resampler::State {
  SRC_STATE* src = nullptr;
  ~State() {
    if (src) src_delete(src);
  }
};

Resampler::Resampler(uint32_t from_rate, uint32_t to_rate) : state_(std::make_unique<State>()) {
  const double from = double(from_rate ? from_rate : 1), to = double(to_rate ? to_rate : 1);
  // The converter takes ratios up to 256 (and down to 1/256, which 32-bit rates to a mix rate never need).
  repeat_ = size_t(std::ceil(to / (from * 256.0)));
  if (repeat_ < 1) repeat_ = 1;
  ratio_ = to / (from * double(repeat_));
  int err = 0;
  state_->src = src_new(kConverter, kChannels, &err);
  if (!state_->src) error_ = std::string("sample-rate converter: ") + src_strerror(err);
}

Resampler::~Resampler() = default;

void Resampler::push(std::span<const int16_t> frames, std::vector<int32_t>& out) {
  if (ended_ || frames.size() < 2) return;
  const size_t n = frames.size() / 2;
  fin_.resize(2 * n * repeat_);
  for (size_t f = 0, o = 0; f < n; ++f)
    for (size_t k = 0; k < repeat_; ++k, o += 2) {
      fin_[o] = float(frames[2 * f]) * (1.0f / 32768.0f);
      fin_[o + 1] = float(frames[2 * f + 1]) * (1.0f / 32768.0f);
    }
  in_ += n;
  run(fin_.data(), long(n * repeat_), false, out);
}

void Resampler::finish(std::vector<int32_t>& out) {
  if (ended_) return;
  ended_ = true;
  // The library skips a call whose input pointer is null, even one that only ends the input.
  const float none[kChannels] = {};
  run(none, 0, true, out);
}

void Resampler::run(const float* in, long frames, bool end, std::vector<int32_t>& out) {
  if (failed()) return;
  fout_.resize(size_t(kOutBlock) * kChannels);
  // The converter takes what input it can and leaves the rest for the next round; a round that neither
  // takes nor gives ends the call (at the end of input: nothing is left).
  for (;;) {
    SRC_DATA d{};
    d.data_in = in;
    d.input_frames = frames;
    d.data_out = fout_.data();
    d.output_frames = kOutBlock;
    d.end_of_input = end ? 1 : 0;
    d.src_ratio = ratio_;
    if (const int err = src_process(state_->src, &d); err != 0) {
      error_ = std::string("sample-rate converter: ") + src_strerror(err);
      return;
    }
    for (long i = 0; i < d.output_frames_gen * kChannels; ++i)
      out.push_back(int32_t(std::lrint(std::clamp(fout_[size_t(i)], -4.0f, 4.0f) * 32768.0f)));
    out_ += uint64_t(d.output_frames_gen);
    in += d.input_frames_used * kChannels;
    frames -= d.input_frames_used;
    if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    if (frames == 0 && !end && d.output_frames_gen < kOutBlock) break;
  }
}

}  // namespace pc
