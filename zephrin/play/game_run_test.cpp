// The flight game played headless on an input script, frame by frame, on its generated data set: the titles
// and the cockpit as the data set draws them, the mission messages, the sound the card played, the pacing,
// and two runs alike byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/log.h"
#include "testing/wav_probe.h"
#include "zephrin/testing/flight_harness.h"
#include "zephrin/testing/reference_view.h"
#include "testing/host_file.h"

namespace zephrin {
namespace game_run_test {

using testing::FlightHarness;
using testing::FrameRecord;
using testing::ZephMachine;

constexpr int kW = 640, kH = 400;

// The script's lines in time order: the pointer (centred, a turn, then held low, which dives the player
// once the autopilot lets go), F4 twice a second, the button held over a frame five times a second, a space
// now and then (which answers the mission messages and does nothing in flight) and Esc Esc at `esc_ms`.
std::string play_script(int esc_ms) {
  std::vector<std::pair<int, std::string>> at = {{7000, "mouse to 320 153"}, {8000, "mouse to 400 120"},
                                                 {8500, "mouse to 320 270"}};
  for (int t = 7000; t < esc_ms - 1000; t += 500) at.emplace_back(t + 20, "key f4");
  for (int t = 7000; t < esc_ms - 1000; t += 200) {  // held over a frame, so the poll sees it down
    at.emplace_back(t + 70, "mouse press L");
    at.emplace_back(t + 170, "mouse release L");
  }
  for (int t = 7000; t < esc_ms - 1000; t += 1000) at.emplace_back(t + 250, "key space");
  at.emplace_back(esc_ms, "key esc");
  at.emplace_back(esc_ms + 300, "key esc");
  std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string s;
  for (const auto& [t, line] : at) s += "@" + std::to_string(t) + "ms " + line + "\n";
  return s + "limit 120s\n";
}

std::vector<uint8_t> host_file(const std::filesystem::path& p) { return suite_testing::read_bytes(p); }

// A .cvn picture's 5:5:5 pixels.
std::vector<uint16_t> picture(const ZephMachine& m, const char* name) {
  const std::vector<uint8_t> bytes = host_file(m.drive.path() / "ZEPHRIN" / "exps" / name);
  std::vector<uint16_t> p(size_t(kW) * kH);
  if (bytes.size() >= 8 + p.size() * 2) std::memcpy(p.data(), bytes.data() + 8, p.size() * 2);
  return p;
}

bool same_colour(uint32_t shown, uint16_t p555) {
  return (shown >> 19 & 31) == (p555 >> 10 & 31u) && (shown >> 11 & 31) == (p555 >> 5 & 31u) && (shown >> 3 & 31) == (p555 & 31u);
}

bool in_view(int x, int y) { return x >= kViewX0 && x <= kViewX1 && y >= kViewY0 && y <= kViewY1; }
bool in_gauge(int x, int y) { return y >= 382 && y <= 393 && ((x >= 95 && x <= 272) || (x >= 368 && x <= 545)); }

// Whether the picture shows `text` in white glyphs from (x, y).
bool shows_text(const pc::Frame& f, int x, int y, const std::string& text) {
  const auto& font = font12x24();
  for (unsigned char ch : text) {
    for (int k = 0; k < 12 * 24; ++k) {
      const size_t byte = size_t(ch) * 36 + size_t(4 * (k / 32) + (31 - k % 32) / 8);
      if ((font[byte] >> ((31 - k % 32) % 8) & 1) && f.pixel(x + k % 12, y + k / 12) != 0xFFFFFF) return false;
    }
    x += 12;
  }
  return true;
}

// What one run left: the pictures reduced to what the tests look at, the records and the sound.
struct Played {
  pc::RunResult result;
  std::vector<FrameRecord> frames;
  std::vector<pc::Frame> titles;  // the pictures shown before the first frame, last two kept
  uint64_t pictures_hash = 1469598103934665603ull;
  size_t pictures = 0;
  int cockpit_changed = 0;  // pictures after the first frame whose cockpit outside the viewport and gauges differs
  std::map<std::string, size_t> messages;  // message -> frames run when it was first shown
  std::map<size_t, pc::Frame> combat;      // the last picture of frames 200 to 229 (numbered from 1)
  std::vector<uint8_t> dsp;
  std::vector<int16_t> mix;  // audio.wav's left channel
  std::string console;
};

Played play(const std::vector<std::string>& args, int esc_ms) {
  ZephMachine m;
  pc::testing::TestFolder out;
  m.config.set("capture.audio", "on").set("capture.dir", out.str());
  const std::vector<uint16_t> cockpit = picture(m, "cockpit.cvn");
  Played p;
  FlightHarness h;
  h.aim_below_level = 1;
  const std::pair<const char*, std::pair<int, int>> texts[] = {
      {"Mission accomplished", {200, 100}},
      {"You have been destroyed", {182, 100}},
      {"Press <esc> again to exit, any other to resume", {44, 100}},
  };
  h.on_picture = [&](const pc::Frame& f, size_t run) {
    ++p.pictures;
    for (uint8_t b : f.rgb) p.pictures_hash = (p.pictures_hash ^ b) * 1099511628211ull;
    if (run == 0) {
      p.titles.push_back(f);
      if (p.titles.size() > 2) p.titles.erase(p.titles.begin());
      return;
    }
    bool changed = false;
    for (int y = 0; y < kH && !changed; ++y)
      for (int x = 0; x < kW && !changed; ++x)
        if (!in_view(x, y) && !in_gauge(x, y) && !same_colour(f.pixel(x, y), cockpit[size_t(y * kW + x)])) changed = true;
    p.cockpit_changed += changed;
    if (run >= 200 && run < 230) p.combat[run] = f;
    for (const auto& [text, at] : texts)
      if (!p.messages.count(text) && shows_text(f, at.first, at.second, text)) p.messages[text] = run;
  };
  p.result = h.run(m, args, play_script(esc_ms));
  p.frames = std::move(h.frames);
  p.console = p.result.console;
  p.dsp = pc::wav_probe::read_wav(out.path() / "dsp-0.wav").data;
  p.mix = pc::wav_probe::left_channel(pc::wav_probe::read_wav(out.path() / "audio.wav"));
  return p;
}

// The loudest the first `frames` of the mix get above 12 kHz, in dB below full scale: a windowed-sinc
// high-pass (255 taps, Blackman window, stop band below -70 dB).
double loudest_above_12khz(const std::vector<int16_t>& s, size_t frames) {
  constexpr int kTaps = 255;
  const double pi = std::acos(-1.0), cutoff = 12000.0 / 44100.0;
  std::array<double, kTaps> h{};
  for (int i = 0; i < kTaps; ++i) {
    const int k = i - kTaps / 2;
    const double low = k == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * k) / (pi * k);
    const double window = 0.42 - 0.5 * std::cos(2 * pi * i / (kTaps - 1)) + 0.08 * std::cos(4 * pi * i / (kTaps - 1));
    h[size_t(i)] = (k == 0 ? 1.0 : 0.0) - low * window;
  }
  double peak = 0;
  for (size_t n = kTaps; n < std::min(frames, s.size()); ++n) {
    double a = 0;
    for (size_t i = 0; i < size_t(kTaps); ++i) a += h[i] * s[n - i];
    peak = std::max(peak, std::abs(a));
  }
  return 20 * std::log10(std::max(peak, 1e-3) / 32768.0);
}

// The card's output, half by half: the music from its first byte, looped, and from the half the next
// refill fills after each effect was started (one or two halves after the one playing when its frame
// ended) the effect added as its offset from 0x80, channel by channel, held to 0..255.
void expect_music_and_effects(const Played& p, const ZephMachine& m) {
  const auto exps = m.drive.path() / "ZEPHRIN" / "exps";
  const std::vector<uint8_t> music = host_file(exps / "tool.raw");
  std::array<std::vector<uint8_t>, kEffectCount> effects;
  const char* names[] = {"laser1.raw", "laser2.raw", "exploson.raw", "hithi.raw", "hitlo.raw"};
  for (int e = 0; e < kEffectCount; ++e) effects[size_t(e)] = host_file(exps / names[e]);
  ASSERT_EQ(music.size(), 86u * 4096);

  // The sounds started: a channel back at the start of an effect after a refill or a change.
  struct Start {
    size_t first_half;
    int channel, effect;
  };
  std::vector<Start> starts;
  const std::array<SoundData, kEffectCount>& loaded = world.effects;
  for (size_t f = 0; f < p.frames.size(); ++f)
    for (int c = 0; c < 4; ++c) {
      const SbChannel& ch = p.frames[f].channels[size_t(c)];
      for (int e = 0; e < kEffectCount; ++e) {
        if (ch.data != loaded[size_t(e)].data || ch.remaining != loaded[size_t(e)].length) continue;
        // Unchanged since the last frame it is new only if a refill came between (which would have moved it).
        const bool fresh = f == 0 || p.frames[f - 1].channels[size_t(c)].data != ch.data ||
                           p.frames[f - 1].channels[size_t(c)].remaining != ch.remaining ||
                           p.frames[f - 1].serviced != p.frames[f].serviced;
        // The next refill takes the interrupt count after the last one it took, and fills the half after.
        const FrameRecord& r = p.frames[f];
        if (fresh) starts.push_back({size_t(r.serviced == r.interrupts ? r.interrupts + 2 : r.interrupts + 1), c, e});
      }
    }
  ASSERT_GT(starts.size(), 20u);

  struct Playing {
    const std::vector<uint8_t>* data = nullptr;
    size_t at = 0;
  };
  std::array<Playing, 4> channels;
  size_t next = 0;
  const size_t halves = p.dsp.size() / 4096;
  ASSERT_GT(halves, 100u);
  auto mix = [&](size_t k, const std::array<Playing, 4>& ch, std::vector<uint8_t>& out) {
    out.resize(4096);
    for (size_t i = 0; i < 4096; ++i) {
      int v = music[(k * 4096 + i) % music.size()];
      for (const Playing& c : ch)
        if (c.data && c.at + i < c.data->size()) v = std::clamp(v + int((*c.data)[c.at + i]) - 0x80, 0, 255);
      out[i] = uint8_t(v);
    }
  };
  // Halves refilled inside a wait for a key: those after the last interrupt of the frame before a frame
  // that took more than one tick, up to the half after its own last interrupt.
  std::vector<bool> waiting(halves + 2);
  for (size_t f = 1; f < p.frames.size(); ++f)
    if (p.frames[f].tick > p.frames[f - 1].tick + 1)
      for (int k = p.frames[f - 1].interrupts + 1; k <= p.frames[f].interrupts + 1 && size_t(k) < waiting.size(); ++k)
        waiting[size_t(k)] = true;
  constexpr std::array<int, 4> kChannelEffect = {kLaser1, kLaser2, kHitLow, kExplosion};
  int mixed_halves = 0;
  for (size_t k = 0; k < halves; ++k) {
    const std::vector<uint8_t> shown(p.dsp.begin() + long(k * 4096), p.dsp.begin() + long(k * 4096 + 4096));
    // The effects that may start here: those due from this half on, at most the next few, and in a half
    // refilled while the game waited for a key any channel's own effect, as a shot fired in the frame that
    // ended in the wait is started and mixed before the frame's record is made.
    size_t due = next;
    while (due < starts.size() && starts[due].first_half <= k && due - next < 6) ++due;
    const size_t n_due = due - next, n = n_due + (waiting[k] ? 4 : 0);
    bool matched = false;
    // Bit i set: candidate i starts in this half. Starting everything due is tried first.
    for (uint32_t mask = (1u << n) - 1; !matched; --mask) {
      bool allowed = true;
      std::array<Playing, 4> ch = channels;
      for (size_t i = 0; i < n_due; ++i) {
        const Start& st = starts[next + i];
        if (!(mask >> i & 1)) {
          if (st.first_half + 1 <= k) allowed = false;  // two halves late at most
          continue;
        }
        ch[size_t(st.channel)] = {&effects[size_t(st.effect)], 0};
      }
      for (size_t c = 0; c + n_due < n; ++c)
        if (mask >> (n_due + c) & 1) ch[c] = {&effects[size_t(kChannelEffect[c])], 0};
      if (allowed) {
        std::vector<uint8_t> want;
        mix(k, ch, want);
        if (want == shown) {
          matched = true;
          // Started effects leave the queue; those put off stay at its front, in order.
          std::vector<Start> kept;
          for (size_t i = 0; i < n_due; ++i)
            if (!(mask >> i & 1)) kept.push_back(starts[next + i]);
          std::copy(kept.begin(), kept.end(), starts.begin() + long(due - kept.size()));
          next = due - kept.size();
          channels = ch;
        }
      }
      if (mask == 0) break;
    }
    ASSERT_TRUE(matched) << "output half " << k << " is not the music with the effects started by then";
    bool any = false;
    for (Playing& c : channels)
      if (c.data) {
        any = any || c.at < c.data->size();
        c.at += 4096;
      }
    mixed_halves += any;
  }
  EXPECT_GT(mixed_halves, 20);
}

// A frame of combat equals the tests' own drawing of the world read back after the frame before (which
// that frame's flip shows): shots, ships and their markers, the terrain and the crosshair, with the
// cockpit round it; the gauges (tested on their own) and the cursor are left out.
void expect_combat_frame(const Played& p, const ZephMachine& m) {
  using namespace testing;
  static Data data;
  reference_data() = &data;
  ZephMachine reader;
  ASSERT_EQ(reader.run(read_data, "").exit_code, 0);
  // A frame with shots in view.
  size_t chosen = 0;
  for (const auto& [run, frame] : p.combat) {
    const FrameRecord& r = p.frames.at(run - 2);
    int shots = 0;
    for (const Shot& s : r.shots) shots += s.state != kFree;
    if (shots >= 2 && r.player_state == kFlying) {
      chosen = run;
      break;
    }
  }
  ASSERT_NE(chosen, 0u);
  const FrameRecord& r = p.frames[chosen - 2];
  const FrameRecord& before = p.frames[chosen - 3];
  const M34 camera = m34(r.ships[0].matrix);
  Reference ref;
  ref.look_from(camera);
  const V3 red = {255, 0, 0}, yellow = {255, 255, 0};
  for (const Shot& s : r.shots)
    if (s.state != kFree)
      ref.object(data.sets[kShotSet][size_t(s.state == kExploding ? s.counter : 0)], m34(s.matrix),
                 s.owner == kPlayerOwner ? &red : &yellow, s.two_sided & 1);
  int markers = 0;
  for (size_t j = 0; j < kShipSlots; ++j) {
    const Ship& s = r.ships[j];
    // A ship whose explosion ended in this frame was drawn once more, in its last model, before its slot
    // was freed.
    const bool last_burst = s.state == kFree && before.ships[j].state == kExploding;
    if (s.state == kExploding || last_burst || (s.state == kFlying && j > 0))
      ref.object(data.sets[size_t(s.type)][size_t(s.state == kFlying ? 0 : std::min(last_burst ? 31 : s.counter, 31))],
                 m34(s.matrix), nullptr, s.state != kFlying);
    if (s.state != kFlying || j == 0) continue;
    // The marker: the ship's position in the player's frame, projected, boxed in green over what is drawn
    // so far (later triangles cover it).
    V3 d, e{};
    for (size_t i = 0; i < 3; ++i) d[i] = s.matrix.m[i][3] - camera.m[i][3];
    for (size_t i = 0; i < 3; ++i) e[i] = camera.m[0][i] * d[0] + camera.m[1][i] * d[1] + camera.m[2][i] * d[2];
    if (e[2] < 10) continue;
    const double fx = 320 + 274 * e[0] / e[2], fy = 153 - 274 * e[1] / e[2];
    const int sx = int(fx), sy = int(fy);
    if (sx < kViewX0 || sx > kViewX1 || sy < kViewY0 || sy > kViewY1) continue;
    ++markers;
    const bool near_edge = std::abs(fx - std::round(fx)) < 1e-3 || std::abs(fy - std::round(fy)) < 1e-3;
    for (int y = sy - 8; y <= sy + 8; ++y)
      for (int x = sx - 8; x <= sx + 8; ++x) {
        if (!in_view(x, y) || (x > sx - 8 && x < sx + 8 && y > sy - 8 && y < sy + 8)) continue;
        Reference::Pixel& px = ref.at(x, y);
        px.c = {0, 128, 0};
        px.loose = px.loose || near_edge;
      }
  }
  EXPECT_GE(markers, 1);
  ref.terrain(data, m34(r.terrain), camera);

  const std::vector<uint16_t> cockpit = picture(m, "cockpit.cvn");
  Expected e;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Reference::Pixel& rp = ref.px[size_t(y) * kW + size_t(x)];
      const uint16_t c = cockpit[size_t(y * kW + x)];
      e.set(x, y, in_view(x, y) ? rp.c : V3{double((c >> 10 & 31) << 3), double((c >> 5 & 31) << 3), double((c & 31) << 3)});
      if ((in_view(x, y) && rp.loose) || in_gauge(x, y)) e.free[size_t(y) * kW + size_t(x)] = 1;
    }
  box(e, 316, 149, 324, 157, {0x33, 0x33, 0x33});
  for (int y = 270 - 15; y < 270 + 17; ++y)  // the cursor, its hot spot on the pointer at (320, 270)
    for (int x = 320 - 15; x < 320 + 17; ++x) e.free[size_t(y) * kW + size_t(x)] = 1;
  std::vector<std::string> first;
  const int wrong = wrong_pixels(p.combat.at(chosen), e, first);
  for (const std::string& w : first) ADD_FAILURE() << w;
  EXPECT_EQ(wrong, 0) << "frame " << chosen;
  // The gauges' lengths: the speed bar from x 271 leftwards by speed * 0.005 of its 176 pixels, the health
  // bar from x 368 rightwards by hit points * 0.05; past a bar's end its box is black. The box's first and
  // last columns and those within a pixel of a bar's end depend on edge rules and are not looked at.
  const pc::Frame& shown = p.combat.at(chosen);
  const struct {
    float value;
    int x0, x1;
  } gauges[] = {{r.ships[0].speed * 0.005f, 271, 95}, {float(r.player_hit_points) * 0.05f, 368, 544}};
  for (const auto& g : gauges) {
    const float v = std::clamp(g.value, 0.0f, 1.0f);
    const int step = g.x1 > g.x0 ? 1 : -1, end = int(v * float(std::abs(g.x1 - g.x0)));
    for (int along = 1; along < std::abs(g.x1 - g.x0); ++along) {
      if (std::abs(along - end) <= 1) continue;
      EXPECT_EQ(shown.pixel(g.x0 + step * along, 387) != 0, along < end) << "gauge from " << g.x0 << " value " << g.value << ", x " << g.x0 + step * along;
    }
  }
  int loose = 0;
  for (uint8_t v : e.free) loose += v;
  EXPECT_LT(loose, kW * kH / 20);
}

TEST(ZephrinPlay, ScriptedGameWinsLevelZeroLosesThePlayerAndEndsWithEscEscTheSameTwice) {
  // /unhittable: the enemies' shots pass the player, so only the dive into the ground ends it.
  const Played a = play({"/unhittable"}, 44000);
  ASSERT_EQ(a.result.status, pc::RunStatus::Exited) << a.result.diagnostic;
  EXPECT_EQ(a.result.exit_code, 0);
  EXPECT_TRUE(a.result.leaks.none());
  EXPECT_EQ(a.console, "Loading sound.\nLoading terrain.\nLoading 3D models.\nmem = 2000\n");

  // The titles as the data set draws them, each for 3000 ms; the cockpit round every frame.
  ZephMachine data;
  ASSERT_EQ(a.titles.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    const std::vector<uint16_t> want = picture(data, t == 0 ? "title1.cvn" : "title2.cvn");
    int differ = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) differ += !same_colour(a.titles[size_t(t)].pixel(x, y), want[size_t(y * kW + x)]);
    EXPECT_EQ(differ, 0) << "title " << t + 1;
  }
  EXPECT_GE(a.frames.front().tick, 2 * 3000 * 182 / 10000);
  EXPECT_EQ(a.cockpit_changed, 0);

  // F4 up to full speed, the player's shots, level 0 won, the player lost in level 1 and level 0 again.
  float top_speed = 0;
  int own_shots = 0;
  std::vector<int> levels = {0};
  for (const FrameRecord& f : a.frames) {
    top_speed = std::max(top_speed, f.ships[0].speed);
    for (const Shot& s : f.shots) own_shots += s.state == kFlying && s.owner == kPlayerOwner;
    if (f.level != levels.back()) levels.push_back(f.level);
  }
  EXPECT_EQ(top_speed, 200);
  EXPECT_GT(own_shots, 50);
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 0}));
  ASSERT_TRUE(a.messages.count("Mission accomplished"));
  ASSERT_TRUE(a.messages.count("You have been destroyed"));
  ASSERT_TRUE(a.messages.count("Press <esc> again to exit, any other to resume"));
  EXPECT_LT(a.messages.at("Mission accomplished"), a.messages.at("You have been destroyed"));
  EXPECT_LT(a.messages.at("You have been destroyed"), a.messages.at("Press <esc> again to exit, any other to resume"));
  // The message closes the frame in which the player's 32 explosion frames ran out; the level restarts.
  const size_t lost = a.messages.at("You have been destroyed") - 1;
  EXPECT_EQ(a.frames[lost - 1].player_state, kExploding);
  EXPECT_EQ(a.frames[lost - 31].player_state, kExploding);
  EXPECT_EQ(a.frames[lost - 32].player_state, kFlying);
  EXPECT_EQ(a.frames[lost].player_state, kFlying);
  EXPECT_EQ(a.frames[lost].player_hit_points, 20);
  EXPECT_EQ(a.frames[lost].level, 0);

  // One frame a tick: never two in one, and one after the other but around the messages.
  int one_tick = 0;
  for (size_t i = 1; i < a.frames.size(); ++i) {
    EXPECT_GE(a.frames[i].tick, a.frames[i - 1].tick + 1) << i;
    one_tick += a.frames[i].tick == a.frames[i - 1].tick + 1;
  }
  EXPECT_GE(one_tick, int(a.frames.size()) - 8);

  expect_music_and_effects(a, data);
  expect_combat_frame(a, data);
  // The card plays at 22222 Hz, so what it sounds ends at 11.1 kHz, and the mix's converter stops the rest
  // (97 dB down). Above 12 kHz the mix holds nothing of the game's: a step where the stream's blocks meet
  // (one every 4096 frames) would show there, some -25 dB below full scale. Up to a second before the Esc
  // that ends the game, whose card reset stops the sound where it stands.
  const size_t played = 43 * 44100;
  ASSERT_GT(a.mix.size(), played);
  EXPECT_LT(loudest_above_12khz(a.mix, played), -60.0);

  const Played b = play({"/unhittable"}, 44000);
  EXPECT_EQ(b.pictures, a.pictures);
  EXPECT_EQ(b.pictures_hash, a.pictures_hash);
  EXPECT_EQ(b.console, a.console);
  EXPECT_TRUE(b.dsp == a.dsp);
  ASSERT_EQ(b.frames.size(), a.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i)
    ASSERT_EQ(std::memcmp(&a.frames[i].ships[0].matrix, &b.frames[i].ships[0].matrix, sizeof(Mat4)), 0) << i;
}

TEST(ZephrinPlay, WithoutSoundNoPortOfTheCardOrItsDmaChannelIsTouched) {
  ZephMachine m;
  m.config.set("log.ports", "0x00-0x0F,0x81-0x83,0x220-0x22F");
  std::vector<pc::Log::Entry> log;
  FlightHarness h;
  h.frame_limit = 60;
  const pc::RunResult r = h.run(m, {"/no_sound"}, "@7s mouse to 320 153\nlimit 60s\n", [&](pc::Machine& mm) {
    log.assign(mm.log().entries().begin(), mm.log().entries().end());
  });
  EXPECT_EQ(r.exit_code, 0) << r.diagnostic;
  EXPECT_EQ(h.frames.size(), 60u);
  EXPECT_EQ(r.console, "Loading terrain.\nLoading 3D models.\n");
  for (const auto& e : log) EXPECT_NE(e.kind, pc::Log::Kind::Ports) << pc::Log::format(e);
}

}  // namespace game_run_test
}  // namespace zephrin
