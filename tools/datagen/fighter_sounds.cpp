/*
 * Builds synthesiser recipes for the fighters' short effects and the announcer's voices. effect()
 * and voice() each match a name against a chain of cases, set the recipe's file name, sample rate
 * and byte count, and fill its layers, with gong() and notes() as shared layer builders. voice()
 * hands the numbered story names to motif(), which walks a pentatonic scale with a random
 * generator seeded by the file name. Unknown kinds, names or fall letters throw invalid_argument.
 */
#include "tools/datagen/fighter_sounds.h"

#include <algorithm>
#include <stdexcept>

#include "tools/datagen/rng.h"

namespace datagen::fighter_sounds {

using synth::Layer;
using synth::Recipe;
using synth::Wave;

namespace {

// Rounds to the nearest whole count: 3.0 s at 22222 Hz gives 66666, and 0.6 s gives 13333.2 + 0.5,
// truncated to 13333.
int seconds_to_bytes(double s, int rate) { return int(s * rate + 0.5); }

// A gong: partials 110, 264, 412, 598 Hz times `scale`, decaying over 1.2 s, from t0.
void gong(Recipe& r, double scale, double t0) {
  // All four partials share the attack and decay, so `scale` only moves the pitch: scale 1.5 puts
  // the lowest partial at 165 Hz and the highest at 897 Hz.
  const double partials[] = {110, 264, 412, 598}, amps[] = {1.0, 0.7, 0.5, 0.35};
  for (int i = 0; i < 4; ++i)
    r.layers.push_back({.wave = Wave::Sine, .f0 = partials[i] * scale, .amp = amps[i], .t0 = t0, .attack = 0.005,
                        .tau = 1.2});
}

// A sequence of notes, `length` seconds apart, each ringing `ring` seconds.
void notes(Recipe& r, Wave w, std::initializer_list<int> midi, double step, double ring, double tau,
           double t0 = 0, double index = 0) {
  // Onsets are `step` apart while each note lasts `ring`, so a ring longer than the step makes
  // notes overlap; in ostps each note still sounds when the next three start.
  double t = t0;
  for (int n : midi) {
    r.layers.push_back({.wave = w, .f0 = synth::note_hz(n), .t0 = t, .t1 = t + ring, .attack = 0.01, .tau = tau,
                        .release = 0.05, .fm_ratio = 2, .fm_index = index});
    t += step;
  }
}

}  // namespace

// Any other letter throws, so the fall effect rejects unknown letters, while the other kinds use
// the letter only in the file name.
double letter_factor(char letter) {
  switch (letter) {
    case 'a': return 0.8;
    case 'h': return 0.9;
    case 'b': return 1.0;
    case 's': return 1.2;
  }
  throw std::invalid_argument(std::string("fighter sounds: no fighter ") + letter);
}

// The name is the letter, the kind, then ".8": letter 'b' with kind "thud" gives "bthud.8".
Recipe effect(std::string_view kind, char letter, bool soft) {
  Recipe r;
  r.name = std::string(1, letter) + std::string(kind) + ".8";
  r.rate = kEffectRate;
  if (kind == "atk") {
    r.bytes = 3333;
    r.layers = {{.wave = Wave::Noise, .amp = 0.6, .t0 = 0, .t1 = 0.04, .lowpass = 4000, .highpass = 1000},
                {.wave = Wave::Saw, .f0 = 400, .f1 = 150, .scaled = true, .tau = 0.08, .lowpass = 3000}};
  } else if (kind == "clnk" || (kind == "kill" && soft)) {
    // This branch comes before the plain kill branch, so a soft kill never reaches it; the clink
    // and the soft kill share the three sine partials and differ only in length, 2222 against
    // 6666.
    r.bytes = kind == "clnk" ? 2222 : 6666;
    for (auto [f, a] : {std::pair{1200.0, 1.0}, {1870.0, 0.6}, {2650.0, 0.4}})
      r.layers.push_back({.wave = Wave::Sine, .f0 = f, .scaled = true, .amp = a, .tau = 0.06});
  } else if (kind == "fall") {
    r.bytes = 8888;
    r.layers = {{.wave = Wave::Noise, .scaled = true, .fade = true, .lowpass = 2800, .lowpass1 = 420,
                 .highpass = 1400, .highpass1 = 210}};
    // The filter sweeps follow the letter's pitch too.
    const double f = letter_factor(letter);
    // With letter 'a' (0.8) the lowpass goes from 2240 to 336 Hz and the highpass from 1120 to 168
    // Hz.
    r.layers[0].lowpass *= f, r.layers[0].lowpass1 *= f, r.layers[0].highpass *= f, r.layers[0].highpass1 *= f;
  } else if (kind == "kill") {
    r.bytes = 6666;
    r.layers = {{.wave = Wave::Sine, .f0 = 70, .tau = 0.12},
                {.wave = Wave::Noise, .amp = 0.7, .t0 = 0.05, .t1 = 0.25, .release = 0.1, .lowpass = 1500}};
  } else if (kind == "thud") {
    r.bytes = 3333;
    r.layers = {{.wave = Wave::Sine, .f0 = 60, .f1 = 40, .tau = 0.1}};
  } else if (kind == "uhh") {
    r.bytes = 5555;
    r.layers = {{.wave = Wave::Saw, .f0 = 120, .f1 = 90, .scaled = true, .attack = 0.03, .release = 0.1,
                 .lowpass = 1000, .vibrato_hz = 6, .vibrato_depth = 0.03}};
  } else if (kind == "gm1") {
    r.bytes = 7777;
    r.layers = {{.wave = Wave::Fm, .f0 = 200, .f1 = 400, .scaled = true, .attack = 0.05, .release = 0.2,
                 .fm_ratio = 2, .fm_index = 1.5}};
  } else {
    throw std::invalid_argument("fighter sounds: no effect " + std::string(kind));
  }
  return r;
}

// Each case sets the length in seconds through len, which converts at kVoiceRate; the story names
// leave early with motif()'s own recipe.
Recipe voice(std::string_view name) {
  Recipe r;
  r.name = std::string(name) + ".8";
  r.rate = kVoiceRate;
  // Captures r by reference, so each call overwrites r.bytes in place.
  auto len = [&](double s) { r.bytes = seconds_to_bytes(s, kVoiceRate); };
  if (name == "agong" || name == "sgong") {
    len(3.0);
    gong(r, name == "sgong" ? 1.5 : 1.0, 0);
  } else if (name == "hajime") {
    len(2.0);
    for (double f : {220.0, 330.0})
      r.layers.push_back({.wave = Wave::Square, .f0 = f, .amp = 0.5, .attack = 0.1, .release = 0.3, .lowpass = 2000});
  } else if (name == "go") {
    len(0.6);
    r.layers = {{.wave = Wave::Sine, .f0 = 300, .f1 = 1200, .attack = 0.01, .release = 0.08}};
  } else if (name == "ostps") {
    len(3.0);
    notes(r, Wave::Fm, {72, 76, 79, 84}, 0.5, 3.0, 0.5, 0, 1.2);  // 523, 659, 784, 1047 Hz
  } else if (name == "dravik") {
    len(3.5);
    for (int n : {48, 55, 60})  // C3 G3 C4
      r.layers.push_back({.wave = Wave::Saw, .f0 = synth::note_hz(n), .amp = 0.4, .attack = 2.0, .release = 0.3,
                          .lowpass = 1500});
    // The gong starts at 2.5 s, after the chord's 2 s attack, and the 3.5 s length leaves it 1 s
    // before the end.
    gong(r, 1.0, 2.5);
  } else if (name.starts_with("stry") && name.size() == 5 && name[4] >= '1' && name[4] <= '7') {
    // Only "stry" followed by one digit from 1 to 7 gets here; any other stry name falls through
    // to the throw. The base note is 48 + 2N, so stry3 starts at 54, and the motif is seeded by
    // the full file name "stry3.8".
    return motif(r.name, 48 + 2 * (name[4] - '0'), 4.0);
  } else if (name == "dramas") {
    len(4.0);
    notes(r, Wave::Triangle, {60, 64, 67, 72, 76, 79, 84}, 0.5, 1.0, 0.4);
  } else if (name == "credit") {
    len(3.0);
    notes(r, Wave::Triangle, {84, 79, 76, 72, 67, 64}, 0.45, 0.9, 0.4);
  } else if (name == "specthnk") {
    len(3.0);
    notes(r, Wave::Fm, {79, 72}, 0.6, 2.4, 0.6, 0, 1.0);
  } else if (name == "osgms") {
    len(3.0);
    gong(r, 1.25, 0);
  } else {
    throw std::invalid_argument("fighter sounds: no voice " + std::string(name));
  }
  return r;
}

// Eight triangle notes, each lasting 0.5 s; the base, the scale walk and the onset spacing are
// computed below.
Recipe motif(const std::string& file, int base, double seconds) {
  Recipe r;
  r.name = file;
  r.rate = kVoiceRate;
  r.bytes = seconds_to_bytes(seconds, kVoiceRate);
  constexpr int kPentatonic[5] = {0, 3, 5, 7, 10};
  Rng rng(file);
  int step = 0;
  for (int i = 0; i < 8; ++i) {
    // step indexes ten degrees over two octaves: step / 5 picks the octave and step % 5 the
    // interval, so step 7 gives base + 12 + 5.
    const int note = base + 12 * (step / 5) + kPentatonic[step % 5];
    // At 4 s or longer the onsets are 0.5 s apart; a shorter motif squeezes them in proportion, so
    // 2 s gives 0.25 s spacing while each note still lasts 0.5 s.
    const double t = 0.5 * i * std::min(1.0, seconds / 4.0);
    r.layers.push_back({.wave = Wave::Triangle, .f0 = synth::note_hz(note), .t0 = t, .t1 = t + 0.5, .attack = 0.01,
                        .tau = 0.35, .release = 0.05});
    // The clamp keeps the walk on steps 0 to 9, inside the table's two octaves.
    step = std::clamp(step + rng.below(5) - 2, 0, 9);
  }
  return r;
}

}  // namespace datagen::fighter_sounds
