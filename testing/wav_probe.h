// Test support for captured sound: a WAV file's format and sample bytes found by walking its chunks, the
// samples of a 16-bit stereo capture, and spectra of stretches of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include "testing/host_file.h"

namespace pc::wav_probe {

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) { return suite_testing::read_bytes(p); }

struct Wav {
  bool riff = false;  // a RIFF/WAVE file with a format and a data chunk
  uint32_t rate = 0;
  int channels = 0, bits = 0;
  std::vector<uint8_t> data;  // the data chunk's bytes
};

inline Wav parse_wav(const std::vector<uint8_t>& b) {
  Wav w;
  auto u16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return w;
  bool fmt = false, data = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t len = u32(at + 4);
    if (!std::memcmp(b.data() + at, "fmt ", 4) && at + 24 <= b.size()) {
      w.channels = int(u16(at + 10));
      w.rate = u32(at + 12);
      w.bits = int(u16(at + 22));
      fmt = true;
    } else if (!std::memcmp(b.data() + at, "data", 4)) {
      w.data.assign(b.begin() + ptrdiff_t(at + 8), b.begin() + ptrdiff_t(std::min<size_t>(at + 8 + len, b.size())));
      data = true;
    }
    at += 8 + size_t(len) + (len & 1);
  }
  w.riff = fmt && data;
  return w;
}

inline Wav read_wav(const std::filesystem::path& p) { return parse_wav(file_bytes(p)); }

// Left-channel samples of a 16-bit stereo capture.
inline std::vector<int16_t> left_channel(const Wav& w) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 3 < w.data.size(); i += 4) out.push_back(int16_t(w.data[i] | w.data[i + 1] << 8));
  return out;
}
inline std::vector<int16_t> left_channel(const std::vector<uint8_t>& wav_file) {
  return left_channel(parse_wav(wav_file));
}

// Magnitudes of the spectrum of `n` (a power of two) samples from `from`, through a Blackman-Harris window
// (sidelobes below -92 dB): bin k is k * rate / n Hz, for k < n / 2.
inline std::vector<double> spectrum(const std::vector<int16_t>& s, size_t from, size_t n) {
  const double pi = std::acos(-1.0);
  std::vector<std::complex<double>> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * pi * double(i) / double(n);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    x[i] = w * double(s[from + i]);
  }
  // Iterative radix-2 transform.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w1 = std::polar(1.0, -2 * pi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= w1) {
        const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
  std::vector<double> mag(n / 2);
  for (size_t k = 0; k < n / 2; ++k) mag[k] = std::abs(x[k]);
  return mag;
}

// The frequency of the strongest bin below 5 kHz of `n` (a power of two) samples at 44.1 kHz from `from`.
inline double strongest_frequency(const std::vector<int16_t>& s, size_t from, size_t n) {
  const std::vector<double> mag = spectrum(s, from, n);
  size_t best = 1;
  for (size_t k = 1; k < mag.size() && double(k) * 44100.0 / double(n) < 5000.0; ++k)
    if (mag[k] > mag[best]) best = k;
  return double(best) * 44100.0 / double(n);
}

// Semitones from `f` to `pitch` Hz.
inline double semitones(double f, double pitch) { return 12.0 * std::log2(f / pitch); }

}  // namespace pc::wav_probe
