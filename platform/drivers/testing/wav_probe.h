// Test support for captured sound: the samples of a 16-bit stereo capture and the strongest frequency
// in a stretch of them.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace pc::wav_probe {

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Left-channel samples of a 16-bit stereo WAV as the captures write it (44-byte header).
inline std::vector<int16_t> left_channel(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 3 < wav.size(); i += 4) out.push_back(int16_t(wav[i] | wav[i + 1] << 8));
  return out;
}

// The frequency of the strongest bin below 5 kHz of a plain DFT over `n` samples at 44.1 kHz from
// `from`, through a Hann window.
inline double strongest_frequency(const std::vector<int16_t>& s, size_t from, size_t n) {
  const double pi = std::acos(-1.0);
  double best = 0, best_f = 0;
  for (size_t k = 1; k < n / 2 && double(k) * 44100.0 / double(n) < 5000.0; ++k) {
    std::complex<double> acc;
    for (size_t i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n - 1));
      acc += w * double(s[from + i]) * std::polar(1.0, -2 * pi * double(k) * double(i) / double(n));
    }
    if (std::abs(acc) > best) {
      best = std::abs(acc);
      best_f = double(k) * 44100.0 / double(n);
    }
  }
  return best_f;
}

// Semitones from `f` to `pitch` Hz.
inline double semitones(double f, double pitch) { return 12.0 * std::log2(f / pitch); }

}  // namespace pc::wav_probe
