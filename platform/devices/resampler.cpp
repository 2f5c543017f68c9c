// The sample-rate converter: the resampling library's medium sinc converter (97 dB of stop-band
// rejection, a pass band of 90% of the lower rate's band), fed in whatever pieces the stream arrives in.
#include "platform/devices/resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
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

Resampler::Resampler(uint32_t from_rate, uint32_t to_rate)
    : state_(std::make_unique<State>()), ratio_(double(to_rate) / double(from_rate ? from_rate : 1)) {
  int err = 0;
  state_->src = src_new(kConverter, kChannels, &err);
  if (!state_->src) throw std::runtime_error(std::string("sample-rate converter: ") + src_strerror(err));
}

Resampler::~Resampler() = default;

void Resampler::push(std::span<const int16_t> frames, std::vector<int32_t>& out) {
  if (ended_ || frames.size() < 2) return;
  const long n = long(frames.size() / 2);
  fin_.resize(frames.size() - frames.size() % 2);
  for (size_t i = 0; i < fin_.size(); ++i) fin_[i] = float(frames[i]) * (1.0f / 32768.0f);
  in_ += uint64_t(n);
  run(fin_.data(), n, false, out);
}

void Resampler::finish(std::vector<int32_t>& out) {
  if (ended_) return;
  ended_ = true;
  // The library skips a call whose input pointer is null, even one that only ends the input.
  const float none[kChannels] = {};
  run(none, 0, true, out);
}

void Resampler::run(const float* in, long frames, bool end, std::vector<int32_t>& out) {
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
    if (const int err = src_process(state_->src, &d); err != 0)
      throw std::runtime_error(std::string("sample-rate converter: ") + src_strerror(err));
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
