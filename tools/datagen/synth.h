// Raw sound for the data set: oscillators (sine, square, saw, triangle, noise, 2-operator FM), pitch
// sweeps, vibrato, attack/decay/release envelopes and one-pole filters, summed and scaled to a peak, written
// as unsigned 8-bit mono centred on 0x80. Each sound is one recipe: its rate, length and layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace datagen::synth {

enum class Wave { Sine, Square, Saw, Triangle, Noise, Fm };

// One layer of a sound. Times are seconds from the start of the sound; frequencies Hz.
struct Layer {
  Wave wave = Wave::Sine;
  double f0 = 0, f1 = 0;   // pitch at the layer's start and end (exponential glide); f1 0: steady
  bool scaled = false;      // the pitch is multiplied by the sound's pitch factor
  double amp = 1;
  double t0 = 0, t1 = -1;   // where the layer sounds; t1 < 0: to the end of the sound
  double attack = 0;        // linear rise from t0
  double tau = 0;           // exponential decay time constant after the attack (0: none)
  double release = 0;       // linear fall over the layer's last seconds
  bool fade = false;        // linear fade over the whole layer
  double lowpass = 0, lowpass1 = 0;    // one-pole low-pass cut-off, start and end (0: none / steady)
  double highpass = 0, highpass1 = 0;  // one-pole high-pass cut-off, start and end
  double vibrato_hz = 0, vibrato_depth = 0;  // depth as a fraction of the pitch
  double fm_ratio = 2, fm_index = 0;         // Fm: modulator at ratio x the pitch, index in radians
};

struct Recipe {
  std::string name;  // the file name, which seeds the noise
  int rate = 11111;
  int bytes = 0;     // samples (one byte each)
  std::vector<Layer> layers;
  double peak = 100;  // largest distance from 0x80
};

// The samples of a recipe with every scaled pitch multiplied by `factor`.
std::vector<uint8_t> render(const Recipe& recipe, double factor = 1.0);
// The same as signed 16-bit samples; `bytes` then counts samples and `peak` is in 16-bit steps.
std::vector<int16_t> render16(const Recipe& recipe, double factor = 1.0);

// The pitch of a MIDI note in Hz (69 = 440 Hz).
double note_hz(int note);

}  // namespace datagen::synth
