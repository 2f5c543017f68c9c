// The audio sink: DSP streams, speaker and synthesiser mixed on the virtual clock; WAV captures and the
// speaker log, and the window's live feed.
//
// A DSP run (one rate, frames back to back) goes through a sinc converter to the mix rate; its output frame
// j sounds at mix frame out0 + j, out0 being the mix frame nearest the run's first frame (at most half a
// mix frame, 11 us, off). The converter keeps its history for the whole run, so block ends, re-armed
// blocks and the auto-init wrap leave no mark in the sound. A short gap (a block re-armed a little late)
// holds the last frame, as the DAC does, and the run goes on; while the DSP plays, and for a short while
// after it stops, the mix waits for the converter, which trails the data by a few frames; after that the
// run's last frames are let out.
//
// Sources are summed in floating point; the limiter at the end keeps the sum below full scale.
#include "platform/devices/audio_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/core/machine.h"
#include "platform/devices/pit.h"
#include "platform/devices/sb16.h"

namespace pc {

namespace {
constexpr int16_t kSpeakerLevel = 1500;  // the speaker is a quiet square wave under the mix
constexpr uint64_t kLiveEveryMs = 10;
constexpr uint64_t kKeepUpMs = 250;  // the captures are rendered at least this often as the run goes
constexpr uint64_t kMixPiece = 16384;  // frames mixed at a time
// A DSP gap up to this long is bridged by holding the last frame; a DSP stopped for longer has ended its run.
constexpr uint64_t kBridgeTicks = kPitHz / 50;  // 20 ms

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Mix frames as seconds, to the millisecond.
std::string seconds(uint64_t frames) {
  char text[32];
  const uint64_t rate = AudioSink::kMixRate;
  std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(frames / rate),
                static_cast<unsigned long long>(frames % rate * 1000 / rate));
  return text;
}
}  // namespace

uint64_t frame_within_run(Machine& m, std::string_view output, uint64_t frame) {
  if (m.stepped()) return frame;
  const uint64_t last = m.read_host_elapsed() * AudioSink::kMixRate / kPitHz;
  if (frame <= last) return frame;
  m.log().warn(m.clock().now(), std::string(output) + ": asked to render up to " + seconds(frame) +
                                    ", past the host's time since the start (" + seconds(last) +
                                    "): cut there");
  return last;
}

// ---- AudioSink ----------------------------------------------------------------------------------------

AudioSink::AudioSink(Machine& m) : m_(m) {
  capture_ = m.config().flag("capture.audio");
  dir_ = m.config().get("capture.dir");
  if (dir_.empty()) dir_ = "pc-out";
  if (capture_) open_captures();
}

AudioSink::~AudioSink() { finish(); }

void AudioSink::report(const std::string& message) { m_.log().warn(m_.clock().now(), message); }

void AudioSink::open_captures() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  mix_wav_ = std::make_unique<WavWriter>((std::filesystem::path(dir_) / "audio.wav").string(), kMixRate, 2, 16,
                                         [this](const std::string& m) { report(m); });
  speaker_log_ = std::fopen((std::filesystem::path(dir_) / "speaker.log").string().c_str(), "w");
}

int AudioSink::dsp_begin(uint32_t rate, int channels, int bits, bool is_signed) {
  int n = streams_++;
  rate_ = rate ? rate : 1;
  channels_ = channels;
  bits_ = bits;
  signed_ = is_signed;
  if (capture_) {
    if (dsp_wav_) dsp_wav_->close();
    std::string name = "dsp-" + std::to_string(n) + ".wav";
    dsp_wav_ = std::make_unique<WavWriter>((std::filesystem::path(dir_) / name).string(), rate_, channels, bits,
                                           [this](const std::string& m) { report(m); });
  }
  return n;
}

uint64_t AudioSink::DspRun::next_t() const {
  return t0 + ceil_div(src->frames_in() * kPitHz, rate);
}

void AudioSink::dsp_data(uint64_t t, const uint8_t* data, size_t bytes, bool audible) {
  dsp_bytes_ += bytes;
  const size_t sample_bytes = size_t(bits_ / 8), frame_bytes = sample_bytes * size_t(channels_);
  const size_t nframes = bytes / frame_bytes;
  if (dsp_wav_) {
    // WAV keeps 8-bit samples unsigned and 16-bit samples signed.
    bool flip = bits_ == 8 ? signed_ : !signed_;
    if (!flip) {
      dsp_wav_->write(data, bytes);
    } else {
      std::vector<uint8_t> conv(data, data + bytes);
      for (size_t i = sample_bytes - 1; i < bytes; i += sample_bytes) conv[i] ^= 0x80;
      dsp_wav_->write(conv.data(), bytes);
    }
  }
  if (!active() || nframes == 0) return;
  // A run goes on when these frames follow its last at its rate, within a frame, or after a short gap.
  hold_.clear();
  if (run_.src) {
    const uint64_t next = run_.next_t(), frame_ticks = std::max<uint64_t>(1, kPitHz / run_.rate);
    if (run_.rate != rate_ || t + frame_ticks < next || t > next + kBridgeTicks) {
      end_run();
    } else if (t > next + frame_ticks / 2) {
      const uint64_t held = ((t - next) * run_.rate + kPitHz / 2) / kPitHz;
      for (uint64_t i = 0; i < held; ++i) hold_.insert(hold_.end(), {run_.last[0], run_.last[1]});
    }
  }
  if (!run_.src) {
    run_.rate = rate_;
    run_.t0 = t;
    run_.out0 = (t * kMixRate + kPitHz / 2) / kPitHz;
    run_.src = std::make_unique<Resampler>(rate_, kMixRate);
    run_failed_ = false;
  }
  // Frames as signed 16-bit stereo.
  in_.resize(nframes * 2);
  for (size_t f = 0; f < nframes; ++f) {
    int16_t v[2] = {0, 0};
    for (int c = 0; c < channels_; ++c) {
      const uint8_t* p = data + f * frame_bytes + size_t(c) * sample_bytes;
      int s;
      if (bits_ == 8) s = signed_ ? int(int8_t(p[0])) * 256 : (int(p[0]) - 128) * 256;
      else {
        uint16_t u = uint16_t(p[0] | p[1] << 8);
        s = signed_ ? int(int16_t(u)) : int(u) - 32768;
      }
      v[c] = audible ? int16_t(s) : int16_t(0);
    }
    if (channels_ == 1) v[1] = v[0];
    in_[2 * f] = v[0];
    in_[2 * f + 1] = v[1];
  }
  if (!hold_.empty()) push_run(hold_);
  push_run(in_);
  run_.last[0] = in_[2 * nframes - 2];
  run_.last[1] = in_[2 * nframes - 1];
  if (run_.src->failed() && !run_failed_) {
    run_failed_ = true;
    report("DSP stream at " + std::to_string(rate_) + " Hz not mixed: " + run_.src->error());
  }
  dsp_busy_ = true;
  render_to(t);
}

void AudioSink::push_run(const std::vector<int16_t>& frames) {
  const uint64_t first = run_.out0 + run_.src->frames_out();
  converted_.clear();
  run_.src->push(frames, converted_);
  take_converted(first);
}

void AudioSink::take_converted(uint64_t first) {
  if (converted_.empty()) return;
  ready_.push_back(Converted{first, {}});
  ready_.back().frames.swap(converted_);
}

void AudioSink::end_run() {
  if (!run_.src) return;
  const uint64_t first = run_.out0 + run_.src->frames_out();
  converted_.clear();
  run_.src->finish(converted_);
  take_converted(first);
  run_.src.reset();
}

void AudioSink::dsp_idle() { dsp_busy_ = false; }

void AudioSink::set_live(Live out) {
  bool start = !live_ && out;
  live_ = std::move(out);
  if (start) schedule_live();
}

void AudioSink::schedule_live() {
  m_.clock().schedule(m_.clock().now() + ms_to_ticks(kLiveEveryMs), [this] {
    if (!live_) return;
    render_to(m_.clock().now());
    schedule_live();
  });
}

void AudioSink::speaker_log(uint64_t t, bool on, uint32_t count) {
  if (!speaker_log_) return;
  if (on) std::fprintf(speaker_log_, "%llu on %u\n", static_cast<unsigned long long>(ticks_to_us(t)),
                       unsigned(count ? (kPitHz + count / 2) / count : 0));
  else std::fprintf(speaker_log_, "%llu off\n", static_cast<unsigned long long>(ticks_to_us(t)));
}

int16_t AudioSink::speaker_at(uint64_t t_num) {
  const auto& tones = m_.pit().tone_log();
  size_t taken = 0;
  while (taken < tones.size() && tones[taken].time * kMixRate <= t_num) {
    const auto& e = tones[taken++];
    tone_on_ = e.on;
    tone_count_ = e.count ? e.count : 65536;
    tone_start_ = e.time;
    speaker_log(e.time, e.on, tone_count_);
  }
  if (taken) m_.pit().tones_taken(taken);
  if (!tone_on_) return 0;
  uint64_t elapsed = t_num / kMixRate - tone_start_;
  return (elapsed * 2 / tone_count_) & 1 ? int16_t(-kSpeakerLevel) : kSpeakerLevel;
}

void AudioSink::render_to(uint64_t t) {
  if (!active() || finished_) return;
  uint64_t target = frame_within_run(m_, "audio.wav", t * kMixRate / kPitHz);
  if (run_.src) {
    const uint64_t converted = run_.out0 + run_.src->frames_out();
    // A playing DSP, or one stopped a moment ago that may go on: the mix waits for the converter. One
    // stopped for longer: its last frames are let out.
    if (!dsp_busy_ && target > converted && t > run_.next_t() + kBridgeTicks) end_run();
    else target = std::min(target, converted);
  }
  // A long span goes in pieces, so that the buffers stay small; the synthesiser is asked for the span in
  // one call, since how its frames are asked for may change what it renders.
  while (mixed_ < target) mix_to(synth_ ? target : std::min(target, mixed_ + kMixPiece));
}

void AudioSink::keep_up() { keep_up_at(m_.clock().now()); }

void AudioSink::keep_up_at(uint64_t t) {
  if (!capture_ || finished_) return;
  if (t - kept_up_at_ < ms_to_ticks(kKeepUpMs)) return;
  kept_up_at_ = t;
  // DSP frames reach the sink a pull after they sounded: a mix that went past them would drop them.
  render_to(m_.sb16() ? std::min(t, m_.sb16()->unsent_from()) : t);
  if (mix_wav_) mix_wav_->update_header();
}

void AudioSink::timer_stopped(uint64_t next, uint64_t period) {
  timer_started();
  if (!capture_ || finished_) return;
  stopped_ = true;
  tick_at_ = next;
  tick_period_ = std::max<uint64_t>(1, period);
  m_.audio_due_at(next_keep_up());
}

uint64_t AudioSink::next_keep_up() const {
  // The first tick the stopped channel would have had at which keep_up() renders.
  const uint64_t from = std::max(tick_at_, kept_up_at_ + ms_to_ticks(kKeepUpMs));
  return tick_at_ + ceil_div(from - tick_at_, tick_period_) * tick_period_;
}

void AudioSink::catch_up() {
  if (!stopped_) {
    m_.audio_due_at(Clock::kNever);
    return;
  }
  // Each keep-up the ticks would have made by now, in turn: a long stretch is mixed a quarter second at a
  // time, so what the mix holds at once stays small however long the channel stood stopped.
  const uint64_t now = m_.clock().now();
  for (uint64_t at = next_keep_up(); at <= now && !finished_; at = next_keep_up()) {
    keep_up_at(at);
    tick_at_ = at + tick_period_;
  }
  m_.audio_due_at(finished_ ? Clock::kNever : next_keep_up());
}

void AudioSink::timer_started() {
  if (!stopped_) return;
  catch_up();
  stopped_ = false;
  m_.audio_due_at(Clock::kNever);
}

void AudioSink::mix_to(uint64_t target) {
  const size_t n = size_t(target - mixed_);
  acc_.assign(n * 2, 0.0f);
  if (synth_) synth_(acc_.data(), n);
  // Converted DSP frames that fall in [mixed_, target); those wholly behind it are dropped.
  for (auto it = ready_.begin(); it != ready_.end();) {
    const uint64_t first = it->first, end = first + it->frames.size() / 2;
    if (first < target && end > mixed_) {
      const uint64_t from = std::max(first, mixed_), to = std::min(end, target);
      const int32_t* src = it->frames.data() + 2 * (from - first);
      float* dst = acc_.data() + 2 * (from - mixed_);
      for (uint64_t i = 0; i < 2 * (to - from); ++i) dst[i] += float(src[i]);
    }
    if (end <= target) it = ready_.erase(it);
    else ++it;
  }
  for (size_t i = 0; i < n; ++i) {
    const int16_t sp = speaker_at((mixed_ + i) * kPitHz);
    acc_[2 * i] += float(sp);
    acc_[2 * i + 1] += float(sp);
  }
  out_.clear();
  limiter_.push(acc_.data(), n, out_);
  mixed_ = target;
  emit();
}

void AudioSink::emit() {
  if (out_.empty()) return;
  for (int16_t v : out_) peak_ = std::max(peak_, std::abs(int(v)));
  output_ += out_.size() / 2;
  if (mix_wav_) mix_wav_->write(out_.data(), out_.size() * 2);
  if (live_) live_(out_.data(), out_.size() / 2);
}

void AudioSink::finish() {
  if (finished_) return;
  timer_started();  // a stopped channel 0's keep-ups first: a long stretch goes a quarter second at a time
  dsp_busy_ = false;
  end_run();
  render_to(m_.clock().now());
  finished_ = true;
  out_.clear();
  if (active()) limiter_.flush(out_);
  emit();
  live_ = nullptr;
  if (synth_done_) std::exchange(synth_done_, nullptr)();
  if (dsp_wav_) dsp_wav_->close();
  if (mix_wav_) mix_wav_->close();
  if (speaker_log_) {
    std::fclose(speaker_log_);
    speaker_log_ = nullptr;
  }
}

}  // namespace pc
