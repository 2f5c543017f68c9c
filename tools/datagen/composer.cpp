#include "tools/datagen/composer.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>  // std::tie

#include "tools/datagen/rng.h"

namespace datagen::composer {

namespace {

// Semitones of the seven degrees of each mode.
std::array<int, 7> scale_of(Mode m) {
  switch (m) {
    case Mode::Major: return {0, 2, 4, 5, 7, 9, 11};
    case Mode::Minor: return {0, 2, 3, 5, 7, 8, 10};
    case Mode::Dorian: return {0, 2, 3, 5, 7, 9, 10};
    case Mode::Mixolydian: return {0, 2, 4, 5, 7, 9, 10};
  }
  return {};
}

// A note of the scale by degree counted from the tonic (any integer, octaves included).
int degree_note(int tonic, const std::array<int, 7>& scale, int degree) {
  const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
  return tonic + 12 * octave + scale[size_t(degree - 7 * octave)];
}

struct Event {
  int tick;
  int order;  // keeps events of one tick in the order they were made
  enum Kind { Note, Control, Program } kind;
  int channel, a, b, duration;
};

}  // namespace

int ticks_per_beat(int bpm) {
  if (bpm <= 0 || (60 * kTicksPerSecond) % bpm != 0)
    throw std::invalid_argument("composer: a tempo of " + std::to_string(bpm) + " bpm has no whole ticks per beat");
  return 60 * kTicksPerSecond / bpm;
}

std::array<int, 3> programs_of(const SongScore& score) {
  if (score.programs.size() < 2 || score.programs.size() > 3)
    throw std::invalid_argument("composer: " + score.name + ": two or three programs");
  return {score.programs[0], score.programs.size() == 3 ? score.programs[1] : score.programs[0],
          score.programs.back()};
}

xmi::Song compose(const SongScore& score) {
  const int beat = ticks_per_beat(score.bpm), eighth = beat / 2, bar = 4 * beat;
  if (beat % 2 != 0) throw std::invalid_argument("composer: " + score.name + ": eighths need an even beat");
  const auto [melody_program, chord_program, bass_program] = programs_of(score);
  const auto scale = scale_of(score.mode);

  // Chord roots as scale degrees: A = I vi IV V twice, B = ii V I I twice.
  std::vector<int> roots = {0, 5, 3, 4, 0, 5, 3, 4};
  if (!score.a_only) roots.insert(roots.end(), {1, 4, 0, 0, 1, 4, 0, 0});

  std::vector<Event> ev;
  int order = 0;
  auto add = [&](int tick, Event::Kind k, int ch, int a, int b, int dur = 0) {
    ev.push_back({tick, order++, k, ch, a, b, dur});
  };
  // Set-up: volume, pan and program of each channel at tick 0.
  for (auto [ch, volume, pan] : kChannelSetup) {
    add(0, Event::Control, ch, 7, volume);
    add(0, Event::Control, ch, 10, pan);
    if (ch == kMelody) add(0, Event::Program, ch, melody_program, 0);
    if (ch == kChords) add(0, Event::Program, ch, chord_program, 0);
    if (ch == kBass) add(0, Event::Program, ch, bass_program, 0);
  }

  Rng rng(score.name);
  // The melody walks the scale from the tonic's octave above middle C, within notes 60..84.
  int degree = 7;
  for (size_t b = 0; b < roots.size(); ++b) {
    const int t = int(b) * bar, root = roots[b];
    // Chords: the triad on the root, within the octave above the tonic.
    for (int k = 0; k < 3; ++k)
      add(t, Event::Note, kChords, degree_note(score.tonic, scale, root + 2 * k), 72, bar - 2);
    // Bass: root and fifth in quarters, two octaves down, kept in 36..48.
    for (int q = 0; q < 4; ++q) {
      int n = degree_note(score.tonic, scale, root + (q % 2 ? 4 : 0)) - 24;
      while (n > 48) n -= 12;
      while (n < 36) n += 12;
      add(t + q * beat, Event::Note, kBass, n, 88, beat - 2);
    }
    // Melody: eighths; the first of each bar lands on a chord tone.
    for (int e = 0; e < 8; ++e) {
      if (e == 0) {
        const int tones[3] = {root, root + 2, root + 4};
        int best = tones[0] + 7 * ((degree - tones[0]) / 7);
        for (int tone : tones)
          for (int oct = -1; oct <= 2; ++oct)
            if (std::abs(tone + 7 * oct - degree) < std::abs(best - degree)) best = tone + 7 * oct;
        degree = best;
      } else {
        degree += rng.below(5) - 2;
      }
      int n = degree_note(score.tonic, scale, degree);
      while (n > 84) degree -= 7, n = degree_note(score.tonic, scale, degree);
      while (n < 60) degree += 7, n = degree_note(score.tonic, scale, degree);
      add(t + e * eighth, Event::Note, kMelody, n, 96, eighth - 2);
    }
    // Drums: kick on 1 and 3, snare on 2 and 4, hat on every eighth.
    for (int e = 0; e < 8; ++e) {
      const int at = t + e * eighth;
      if (e == 0 || e == 4) add(at, Event::Note, kDrums, 36, 100, eighth - 2);
      if (e == 2 || e == 6) add(at, Event::Note, kDrums, 38, 90, eighth - 2);
      add(at, Event::Note, kDrums, 42, 60, eighth / 2);
    }
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Event& x, const Event& y) {
    return std::tie(x.tick, x.order) < std::tie(y.tick, y.order);
  });

  xmi::Song song;
  song.container = xmi::Container::Directory;
  xmi::Sequence& seq = song.sequences.emplace_back();
  // The timbre list: each program used, bank 0, the drums left out.
  for (int p : {melody_program, chord_program, bass_program}) {
    const xmi::Timbre t{uint8_t(p), 0};
    if (std::find(seq.timbres.begin(), seq.timbres.end(), t) == seq.timbres.end()) seq.timbres.push_back(t);
  }
  xmi::EventWriter w(seq);
  int now = 0;
  bool meta_done = false;
  for (const Event& e : ev) {
    if (e.tick > now) {
      w.wait(uint32_t(e.tick - now));
      now = e.tick;
    }
    if (!meta_done && e.kind == Event::Note) {
      // After the set-up: 4/4 and the tempo.
      w.time_signature(4, 4);
      w.tempo(uint32_t(60000000 / score.bpm));
      meta_done = true;
    }
    switch (e.kind) {
      case Event::Note: w.note(e.channel, e.a, e.b, uint32_t(e.duration)); break;
      case Event::Control: w.control(e.channel, e.a, e.b); break;
      case Event::Program: w.program(e.channel, e.a); break;
    }
  }
  // The song ends at the end of its last bar, so the game's loop keeps the beat.
  const int end = int(roots.size()) * bar;
  if (end > now) w.wait(uint32_t(end - now));
  w.end();
  return song;
}

}  // namespace datagen::composer
