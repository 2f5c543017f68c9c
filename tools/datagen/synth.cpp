/*
 * Renders sound recipes into samples. mix sums each layer's oscillator, filters and envelope as
 * doubles at the recipe's rate. scale_of finds the gain that brings the loudest sample to the
 * recipe's peak, and render and render16 quantise through q16 and clamp to 8-bit unsigned or
 * 16-bit signed. Noise comes from an Rng seeded with the recipe's name, so a recipe gives the same
 * bytes on every run.
 */
#include "tools/datagen/synth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/datagen/rng.h"

namespace datagen::synth {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A one-pole filter coefficient for a cut-off at a rate.
double pole(double cutoff, double rate) { return 1.0 - std::exp(-2.0 * kPi * cutoff / rate); }

// Exponential glide from a at t = 0 to b at t = 1: 100 to 400 Hz gives 200 Hz at t = 0.5. Unless
// both ends are positive, the value stays at a.
double glide(double a, double b, double t) { return b > 0 && a > 0 ? a * std::pow(b / a, t) : a; }

}  // namespace

// Note 69 is 440 Hz, with twelve notes to the octave: note 81 gives 880 Hz.
double note_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

namespace {

// The layers summed, before scaling.
std::vector<double> mix(const Recipe& r, double factor) {
  if (r.bytes <= 0 || r.rate <= 0) throw std::invalid_argument("synth: " + r.name + ": no length or rate");
  // The length in seconds follows from the byte count: 11111 bytes at 11111 Hz last one second.
  const double rate = r.rate, total = double(r.bytes) / rate;
  std::vector<double> mixbuf(size_t(r.bytes), 0.0);
  Rng rng(r.name);
  for (const Layer& l : r.layers) {
    // A negative t1 means the layer runs to the end; a later t1 is clipped to the recipe's length.
    const double t1 = l.t1 < 0 ? total : std::min(l.t1, total);
    const double len = t1 - l.t0;
    if (len <= 0) continue;
    // Only layers marked scaled take the factor, which transposes those layers.
    const double f0 = l.f0 * (l.scaled ? factor : 1.0), f1 = l.f1 * (l.scaled ? factor : 1.0);
    double phase = 0, lp = 0, low = 0;
    // The layer starts at the first sample at or after t0.
    for (size_t i = size_t(std::ceil(l.t0 * rate)); i < mixbuf.size() && double(i) / rate < t1; ++i) {
      const double t = double(i) / rate - l.t0, u = t / len;
      double f = glide(f0, f1, u);
      if (l.vibrato_hz > 0) f *= 1.0 + l.vibrato_depth * std::sin(2 * kPi * l.vibrato_hz * t);
      phase += f / rate;
      // Phase is kept in cycles and wrapped to [0, 1), so glides and vibrato change frequency
      // without a jump in the wave.
      phase -= std::floor(phase);
      double s = 0;
      switch (l.wave) {
        case Wave::Sine: s = std::sin(2 * kPi * phase); break;
        case Wave::Square: s = phase < 0.5 ? 1.0 : -1.0; break;
        case Wave::Saw: s = 2.0 * phase - 1.0; break;
        // Rises from −1 at phase 0 to 1 at 0.5, then falls back to −1 at 1.
        case Wave::Triangle: s = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase; break;
        // Noise draws from the one generator in sample and layer order, so reordering layers
        // changes the noise.
        case Wave::Noise: s = rng.signed_unit(); break;
        case Wave::Fm: {
          // The modulator's phase runs at the ratio times the carrier's.
          const double m = phase * l.fm_ratio;
          s = std::sin(2 * kPi * phase + l.fm_index * std::sin(2 * kPi * (m - std::floor(m))));
          break;
        }
      }
      if (l.highpass > 0) {
        // What a low-pass at the cut-off keeps is taken away.
        low += pole(glide(l.highpass, l.highpass1, u), rate) * (s - low);
        s -= low;
      }
      if (l.lowpass > 0) {
        lp += pole(glide(l.lowpass, l.lowpass1, u), rate) * (s - lp);
        s = lp;
      }
      // Linear attack, exponential decay with time constant tau after the attack, linear release
      // over the layer's last seconds, and an optional fade across the whole layer.
      double env = l.amp;
      if (l.attack > 0 && t < l.attack) env *= t / l.attack;
      if (l.tau > 0) env *= std::exp(-std::max(0.0, t - l.attack) / l.tau);
      if (l.release > 0 && len - t < l.release) env *= std::max(0.0, (len - t) / l.release);
      if (l.fade) env *= 1.0 - u;
      mixbuf[i] += s * env;
    }
  }
  return mixbuf;
}

double scale_of(const std::vector<double>& mixbuf, double peak) {
  double top = 0;
  for (double v : mixbuf) top = std::max(top, std::abs(v));
  // A silent mix gets scale 0 rather than a division by zero.
  return top > 0 ? peak / top : 0.0;
}

}  // namespace

std::vector<uint8_t> render(const Recipe& r, double factor) {
  const std::vector<double> mixbuf = mix(r, factor);
  const double scale = scale_of(mixbuf, r.peak);
  std::vector<uint8_t> out(mixbuf.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint8_t(std::clamp<long>(0x80 + std::lround(q16(mixbuf[i] * scale)), 0, 255));
  return out;
}

std::vector<int16_t> render16(const Recipe& r, double factor) {
  const std::vector<double> mixbuf = mix(r, factor);
  const double scale = scale_of(mixbuf, r.peak);
  std::vector<int16_t> out(mixbuf.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = int16_t(std::clamp<long>(std::lround(q16(mixbuf[i] * scale)), -32768, 32767));
  return out;
}

}  // namespace datagen::synth
