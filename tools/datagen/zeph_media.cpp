// The flight game's pictures and sounds.
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "tools/datagen/rng.h"
#include "tools/datagen/zeph.h"

namespace datagen::zeph {

namespace {

using synth::Layer;
using synth::Recipe;
using synth::Wave;

constexpr Rgb kBlack{0, 0, 0}, kPanel{52, 56, 66}, kRim{120, 126, 138}, kShade{30, 32, 38}, kLabel{230, 200, 90};

// A stars-and-hills picture for the first title.
Canvas title1() {
  Canvas c(640, 400, kBlack);
  Rng rng("title1.cvn");
  for (int i = 0; i < 360; ++i) {
    const int x = rng.below(640), y = rng.below(300);
    const auto v = uint8_t(90 + rng.below(166));
    c.set(x, y, {v, v, uint8_t(std::min(255, v + 30))});
    if (rng.below(8) == 0) c.circle(x + 0.5, y + 0.5, 1.3, {v, v, v});
  }
  std::vector<Point> hills{{0, 400}};
  for (int x = 0; x <= 640; x += 8)
    hills.push_back({double(x), q16(320 - 30 * std::sin(x / 61.0) - 18 * std::sin(x / 23.0 + 1))});
  hills.push_back({640, 400});
  c.polygon(hills, {24, 52, 30});
  c.text_centred(320, 110, "ZEPHRIN", 8, {250, 220, 120}, {90, 40, 10});
  c.text_centred(320, 200, "FOUR SQUADRONS. ONE PILOT.", 2, {200, 210, 230}, kBlack);
  return c;
}

// The cockpit round the 3D viewport, with the speed and shield gauges under it.
Canvas cockpit() {
  Canvas c(640, 400, kPanel);
  c.vertical_gradient(300, 400, kPanel, kShade);
  c.frame(kViewX0 - 5, kViewY0 - 5, kViewX1 + 6, kViewY1 + 6, 5, kRim);
  c.rect(kViewX0, kViewY0, kViewX1 + 1, kViewY1 + 1, kBlack);
  // The gauges fill 95..271 and 368..544 across and 382..393 down.
  for (auto [x0, x1, label] : {std::tuple{95, 271, "SPEED"}, std::tuple{368, 544, "SHIELD"}}) {
    c.frame(x0 - 4, 378, x1 + 5, 398, 3, kRim);
    c.rect(x0 - 1, 381, x1 + 2, 395, kBlack);
    c.text_centred((x0 + x1) / 2, 362, label, 1, kLabel, kBlack);
  }
  // Rivets along the panel.
  for (int x = 24; x < 640; x += 80) c.circle(x, 330, 3, kRim);
  c.circle(320, 372, 18, kShade);
  c.circle(320, 372, 14, {20, 60, 30});
  c.line(320, 372, 330, 362, 2, {120, 230, 140});
  return c;
}

// The cockpit with the mission and the controls in its viewport.
Canvas title2() {
  Canvas c = cockpit();
  const Rgb text{220, 230, 240}, head{250, 200, 80};
  c.text_centred(320, 40, "DESTROY ALL FOUR SQUADRONS", 2, head, kBlack);
  int y = 100;
  for (const char* s : {"MOUSE - STEER", "LEFT BUTTON - FIRE", "RIGHT BUTTON - ROLL ONLY", "F1 F2 - SLOWER",
                        "F3 F4 - FASTER", "ESC - LEAVE THE GAME"}) {
    c.text_centred(320, y, s, 2, text, kBlack);
    y += 28;
  }
  return c;
}

// A note of the music: `wave` at MIDI note `n` from sample `from` for `length` samples, silent at both
// ends so that every note, and the loop, starts and ends at the centre line.
Layer note(Wave wave, int n, int from, int length, double amp) {
  return {.wave = wave, .f0 = synth::note_hz(n), .amp = amp, .t0 = double(from) / kRate,
          .t1 = double(from + length) / kRate, .attack = 0.004, .tau = 0.35, .release = 0.02};
}

}  // namespace

Canvas picture(std::string_view name) {
  if (name == "title1") return title1();
  if (name == "title2") return title2();
  if (name == "cockpit") return cockpit();
  throw std::invalid_argument("zeph: no picture " + std::string(name));
}

Recipe sound(std::string_view name) {
  Recipe r;
  r.name = std::string(name) + ".raw";
  r.rate = kRate;
  r.peak = 60;
  if (name == "laser1") {
    r.bytes = 3000;
    r.layers = {{.wave = Wave::Square, .f0 = 1800, .f1 = 500, .fade = true}};
  } else if (name == "laser2") {
    r.bytes = 3600;
    r.layers = {{.wave = Wave::Saw, .f0 = 900, .f1 = 300, .fade = true}};
  } else if (name == "hitlo") {
    r.bytes = 6000;
    r.layers = {{.wave = Wave::Noise, .tau = 0.06, .lowpass = 1000},
                {.wave = Wave::Sine, .f0 = 90, .amp = 0.8, .attack = 0.003, .tau = 0.08}};
  } else if (name == "hithi") {
    r.bytes = 2600;
    r.layers = {{.wave = Wave::Noise, .tau = 0.03, .highpass = 3000}};
  } else if (name == "exploson") {
    r.bytes = 26666;
    r.layers = {{.wave = Wave::Noise, .tau = 0.35, .fade = true, .lowpass = 600},
                {.wave = Wave::Sine, .f0 = 45, .amp = 0.7, .attack = 0.01, .tau = 0.5, .fade = true}};
  } else if (name == "tool") {
    // 32 beats of 11008 samples (121.1 a minute): a square bass a beat and a triangle arpeggio four notes a
    // beat over A minor, F, C and G, twice.
    constexpr int kBeat = 11008;
    r.bytes = 32 * kBeat;
    r.peak = 40;
    const int roots[4] = {45, 41, 48, 43};
    const int chords[4][4] = {{69, 72, 76, 72}, {65, 69, 72, 69}, {64, 67, 72, 67}, {67, 71, 74, 71}};
    for (int beat = 0; beat < 32; ++beat) {
      const int chord = (beat / 4) % 4;
      r.layers.push_back(note(Wave::Square, roots[chord] - (beat % 2 ? 0 : 12), beat * kBeat, kBeat, 0.5));
      for (int i = 0; i < 4; ++i)
        r.layers.push_back(note(Wave::Triangle, chords[chord][i] + (beat % 4 == 3 ? 12 : 0),
                                beat * kBeat + i * kBeat / 4, kBeat / 4, 0.6));
    }
  } else {
    throw std::invalid_argument("zeph: no sound " + std::string(name));
  }
  return r;
}

}  // namespace datagen::zeph
