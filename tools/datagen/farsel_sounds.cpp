/*
 * Turns each of the game's sound effects into a synthesis recipe and then into a whole WAVE file.
 * sounds() gives the fixed list of 39 names, each with its class. recipe() seeds a random
 * generator from the sound's file name. It draws a length within the class's span and builds the
 * class's layers from that length. wave_file() renders the recipe in the format format_of() picks
 * by name: 8-bit straight from render(), 16-bit through render16(). For two channels it renders a
 * second, retuned copy of the recipe and interleaves it as the right channel.
 */
#include "tools/datagen/farsel_sounds.h"

#include "formats/wave_writer.h"
#include "tools/datagen/rng.h"

namespace datagen::farsel_sounds {

namespace {

// Pairs every name with the one class given, keeping the order of the list.
std::vector<Sound> of(Class kind, std::initializer_list<const char*> names) {
  std::vector<Sound> out;
  for (const char* n : names) out.push_back({n, kind});
  return out;
}

// Length limits in seconds per class.
struct Span {
  // Bounds of the length drawn in recipe(): shortest plus a unit draw times the difference.
  double shortest, longest;
};
Span span_of(Class c) {
  switch (c) {
    case Class::Cue: return {0.4, 1.2};
    case Class::Weapon: return {0.15, 0.4};
    case Class::Impact: return {0.3, 1.5};
    case Class::Environment: return {0.3, 0.8};
  }
  // Reached only for a value outside the four enumerators, which then gets the environment's span.
  return {0.3, 0.8};
}

}  // namespace

const std::vector<Sound>& sounds() {
  // Built on the first call and kept in a function-local static. The result is cues (16), weapons
  // (8), impacts (8) and environment (7), 39 in that order, and the returned reference stays
  // valid.
  static const std::vector<Sound> all = [] {
    std::vector<Sound> v;
    for (auto part : {of(Class::Cue, {"welcome", "allbots", "entcynt", "cybntov", "1flaglft", "lowammo", "outammo",
                                      "hvydmg", "award", "warp", "chgwpn", "shieldpk", "repair", "ammpkp",
                                      "flagpull", "gate"}),
                      of(Class::Weapon, {"tplsht", "oppshot", "plyrshot", "grenade", "missile", "seeker", "spinner",
                                         "minedrop"}),
                      of(Class::Impact, {"tnkexpld", "tankdown", "plrexpl", "mineboom", "opphit", "plyrhit", "collsn",
                                         "hitedge"}),
                      of(Class::Environment, {"acid", "aciddam", "mud", "icesld", "flydiv", "shark", "sharkdmg"})})
      v.insert(v.end(), part.begin(), part.end());
    return v;
  }();
  return all;
}

// Goes by the stem alone. Any name not listed here, known or not, falls through to 8-bit mono at
// 11025 Hz.
Format format_of(const std::string& name) {
  if (name == "welcome" || name == "award") return {1, 22050, 16};
  if (name == "warp") return {2, 22050, 16};
  return {1, 11025, 8};
}

synth::Recipe recipe(const Sound& s) {
  using synth::Layer;
  using synth::Wave;
  // Seeded with the file name, the same string given to r.name, so each sound draws from its own
  // sequence.
  Rng rng(s.name + ".wav");
  const Format f = format_of(s.name);
  const Span sp = span_of(s.kind);
  const double length = sp.shortest + (sp.longest - sp.shortest) * rng.unit();
  synth::Recipe r;
  r.name = s.name + ".wav";
  r.rate = f.rate;
  // A worked case: a weapon with a unit draw of 0.5 lasts 0.15 + 0.25 × 0.5 = 0.275 s, and 0.275 ×
  // 11025 = 3031.875. That truncates to 3031, which the mask lowers to 3030.
  r.bytes = int(length * f.rate) & ~1;  // chunk sizes stay even
  // The peak is on the scale of the sample width: 23000 for 16-bit, 90 for 8-bit.
  r.peak = f.bits == 16 ? 23000 : 90;
  switch (s.kind) {
    case Class::Cue: {
      // Three to five rising or falling notes of a major chord.
      const int notes = 3 + rng.below(3), root = 60 + rng.below(12);
      const bool down = rng.below(4) == 0;
      const int steps[] = {0, 4, 7, 12, 16};
      const double each = length / notes;
      for (int i = 0; i < notes; ++i) {
        // Falling runs index the steps from the top. With 4 notes going down, k is 3, 2, 1, 0,
        // giving the offsets 12, 7, 4, 0.
        const int k = down ? notes - 1 - i : i;
        Layer l;
        l.wave = rng.below(2) ? Wave::Square : Wave::Triangle;
        l.f0 = synth::note_hz(root + steps[k]);
        // Each note gets an equal, back-to-back slot of the total length, and its release takes
        // 30% of that slot.
        l.t0 = i * each;
        l.t1 = (i + 1) * each;
        l.attack = 0.005;
        l.release = each * 0.3;
        l.lowpass = 3000;
        r.layers.push_back(l);
      }
      break;
    }
    case Class::Weapon: {
      Layer l;
      l.wave = Wave::Saw;
      // The saw's f0 is drawn from 900 to 1800 and its f1 from 80 to 200. The noise layer below
      // has only amplitude, tau and a high-pass set.
      l.f0 = 900 + 900 * rng.unit();
      l.f1 = 80 + 120 * rng.unit();
      l.attack = 0.003;
      l.fade = true;
      l.lowpass = 4000;
      r.layers.push_back(l);
      Layer n;
      n.wave = Wave::Noise;
      n.amp = 0.3;
      n.tau = 0.03;
      n.highpass = 1500;
      r.layers.push_back(n);
      break;
    }
    case Class::Impact: {
      Layer thump;
      thump.f0 = 90 + 40 * rng.unit();
      thump.f1 = 35;
      // Both decay constants scale with the drawn length (a quarter and a third of it), so longer
      // impacts ring longer.
      thump.tau = length / 4;
      r.layers.push_back(thump);
      Layer noise;
      noise.wave = Wave::Noise;
      noise.amp = 0.8;
      noise.tau = length / 3;
      noise.lowpass = 2500;
      noise.lowpass1 = 300;
      r.layers.push_back(noise);
      break;
    }
    case Class::Environment: {
      Layer noise;
      noise.wave = Wave::Noise;
      noise.attack = 0.05;
      noise.release = 0.1;
      // The noise's low-pass is drawn from 400 to 1600 Hz and the hum from 60 to 140 Hz, so each
      // environment sound differs in colour and pitch.
      noise.lowpass = 400 + 1200 * rng.unit();
      noise.highpass = 60;
      r.layers.push_back(noise);
      Layer hum;
      hum.wave = Wave::Sine;
      hum.f0 = 60 + 80 * rng.unit();
      hum.amp = 0.4;
      hum.vibrato_hz = 5;
      hum.vibrato_depth = 0.05;
      hum.release = 0.1;
      r.layers.push_back(hum);
      break;
    }
  }
  return r;
}

std::vector<uint8_t> wave_file(const Sound& s) {
  const Format f = format_of(s.name);
  synth::Recipe r = recipe(s);
  if (f.bits == 8) {
    const std::vector<uint8_t> pcm = synth::render(r);
    // Every 8-bit format here is mono, so the channel count is fixed at 1.
    return wave_writer::wave(1, f.rate, 8, pcm);
  }
  std::vector<int16_t> samples = synth::render16(r);
  if (f.channels == 2) {
    // The right channel a touch later and an octave's shimmer higher, so the two differ.
    r.name += ".right";
    for (synth::Layer& l : r.layers) l.f0 *= 1.5, l.f1 *= 1.5;
    const std::vector<int16_t> right = synth::render16(r);
    std::vector<int16_t> both;
    // Both renders come from the same r.bytes, so the right channel is indexed with the left's
    // sample count. Samples are interleaved left then right.
    for (size_t i = 0; i < samples.size(); ++i) {
      both.push_back(samples[i]);
      both.push_back(right[i]);
    }
    samples = both;
  }
  // The 16-bit samples become bytes through pcm16() before the header is built with the format's
  // channel count and rate.
  const std::vector<uint8_t> bytes = wave_writer::pcm16(samples);
  return wave_writer::wave(f.channels, f.rate, 16, bytes);
}

}  // namespace datagen::farsel_sounds
