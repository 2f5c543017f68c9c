// The audio sink: DSP streams, speaker and synthesiser mixed on the virtual clock; WAV captures and the
// speaker log, and the window's live feed.
#include "platform/devices/audio_sink.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/core/machine.h"
#include "platform/devices/pit.h"

namespace pc {

namespace {
constexpr int16_t kSpeakerLevel = 1500;  // the speaker is a quiet square wave under the mix
constexpr uint64_t kLiveEveryMs = 10;

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
}  // namespace

// ---- WavWriter --------------------------------------------------------------------------------------

WavWriter::WavWriter(const std::string& path, uint32_t rate, int channels, int bits) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) return;
  uint8_t h[44] = {};
  std::memcpy(h, "RIFF", 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, uint16_t(channels));
  put32(h + 24, rate);
  uint32_t block = uint32_t(channels * bits / 8);
  put32(h + 28, rate * block);
  put16(h + 32, uint16_t(block));
  put16(h + 34, uint16_t(bits));
  std::memcpy(h + 36, "data", 4);
  std::fwrite(h, 1, sizeof h, f_);
}

WavWriter::~WavWriter() { close(); }

void WavWriter::write(const void* data, size_t bytes) {
  if (!f_ || bytes == 0) return;
  std::fwrite(data, 1, bytes, f_);
  data_bytes_ += uint32_t(bytes);
}

void WavWriter::close() {
  if (!f_) return;
  uint8_t b[4];
  if (data_bytes_ & 1) std::fputc(0, f_);  // chunks are padded to even sizes
  put32(b, 36 + data_bytes_ + (data_bytes_ & 1));
  std::fseek(f_, 4, SEEK_SET);
  std::fwrite(b, 1, 4, f_);
  put32(b, data_bytes_);
  std::fseek(f_, 40, SEEK_SET);
  std::fwrite(b, 1, 4, f_);
  std::fclose(f_);
  f_ = nullptr;
}

// ---- AudioSink ----------------------------------------------------------------------------------------

AudioSink::AudioSink(Machine& m) : m_(m) {
  capture_ = m.config().flag("capture.audio");
  dir_ = m.config().get("capture.dir");
  if (dir_.empty()) dir_ = "pc-out";
  if (capture_) open_captures();
}

AudioSink::~AudioSink() { finish(); }

void AudioSink::open_captures() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  mix_wav_ = std::make_unique<WavWriter>((std::filesystem::path(dir_) / "audio.wav").string(), kMixRate, 2, 16);
  if (!mix_wav_->ok()) m_.log().warn(m_.clock().now(), "cannot write " + dir_ + "/audio.wav");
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
    dsp_wav_ = std::make_unique<WavWriter>((std::filesystem::path(dir_) / name).string(), rate_, channels, bits);
    if (!dsp_wav_->ok()) m_.log().warn(m_.clock().now(), "cannot write " + dir_ + "/" + name);
  }
  return n;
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
  // Frames as signed 16-bit stereo for the mix.
  Segment* seg = nullptr;
  if (!segs_.empty()) {
    Segment& b = segs_.back();
    uint64_t have = b.first + b.frames.size() / 2;
    uint64_t expect = b.t0 + ceil_div(have * kPitHz, b.rate);
    if (b.rate == rate_ && t + 1 >= expect && t <= expect + 1) seg = &b;
  }
  if (!seg) {
    segs_.push_back(Segment{t, rate_, 0, {}});
    seg = &segs_.back();
  }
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
    seg->frames.push_back(v[0]);
    seg->frames.push_back(v[1]);
  }
  dsp_busy_ = true;
  dsp_known_ = seg->t0 + ceil_div((seg->first + seg->frames.size() / 2) * kPitHz, seg->rate);
  render_to(t);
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
  while (tone_index_ < tones.size() && tones[tone_index_].time * kMixRate <= t_num) {
    const auto& e = tones[tone_index_++];
    tone_on_ = e.on;
    tone_count_ = e.count ? e.count : 65536;
    tone_start_ = e.time;
    speaker_log(e.time, e.on, tone_count_);
  }
  if (!tone_on_) return 0;
  uint64_t elapsed = t_num / kMixRate - tone_start_;
  return (elapsed * 2 / tone_count_) & 1 ? int16_t(-kSpeakerLevel) : kSpeakerLevel;
}

void AudioSink::render_to(uint64_t t) {
  if (!active()) return;
  if (dsp_busy_) t = std::min(t, dsp_known_);
  const uint64_t target = t * kMixRate / kPitHz;
  if (target <= mixed_) return;
  const size_t n = size_t(target - mixed_);
  acc_.assign(n * 2, 0);
  if (synth_) synth_(acc_.data(), n);
  const double denom = double(kPitHz) * double(kMixRate);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = mixed_ + i;
    const uint64_t t_num = k * kPitHz;  // output time in units of 1/kMixRate ticks
    int32_t l = acc_[2 * i], r = acc_[2 * i + 1];
    // DSP: linear interpolation within the segment that covers this moment.
    while (!segs_.empty()) {
      Segment& s = segs_.front();
      const uint64_t end = s.first + s.frames.size() / 2;
      if (t_num < s.t0 * kMixRate) break;
      double pos = double(t_num - s.t0 * kMixRate) * s.rate / denom;
      auto idx = uint64_t(pos);
      if (idx >= end) {
        if (segs_.size() > 1 || !dsp_busy_) {
          segs_.pop_front();
          continue;
        }
        break;
      }
      if (idx >= s.first) {
        size_t j = size_t(idx - s.first);
        double frac = pos - double(idx);
        size_t j2 = j + 1 < s.frames.size() / 2 ? j + 1 : j;
        l += int32_t(s.frames[2 * j] + (s.frames[2 * j2] - s.frames[2 * j]) * frac);
        r += int32_t(s.frames[2 * j + 1] + (s.frames[2 * j2 + 1] - s.frames[2 * j + 1]) * frac);
        // Drop what lies behind, in large steps.
        if (j > 65536) {
          s.frames.erase(s.frames.begin(), s.frames.begin() + ptrdiff_t(2 * (j - 1)));
          s.first += j - 1;
        }
      }
      break;
    }
    int16_t sp = speaker_at(t_num);
    l += sp;
    r += sp;
    acc_[2 * i] = l;
    acc_[2 * i + 1] = r;
  }
  out_.resize(n * 2);
  for (size_t i = 0; i < n * 2; ++i) {
    int32_t v = std::clamp<int32_t>(acc_[i], -32768, 32767);
    out_[i] = int16_t(v);
    peak_ = std::max(peak_, v < 0 ? -v : v);
  }
  mixed_ = target;
  if (mix_wav_) mix_wav_->write(out_.data(), out_.size() * 2);
  if (live_) live_(out_.data(), n);
}

void AudioSink::finish() {
  if (finished_) return;
  finished_ = true;
  dsp_busy_ = false;
  render_to(m_.clock().now());
  live_ = nullptr;
  if (dsp_wav_) dsp_wav_->close();
  if (mix_wav_) mix_wav_->close();
  if (speaker_log_) {
    std::fclose(speaker_log_);
    speaker_log_ = nullptr;
  }
}

}  // namespace pc
