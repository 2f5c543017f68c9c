// The scripted game's sound: every stream the sound card played, value for value, against a mix worked out
// here from the installed game's WAV files, each placed at the fill that followed the call that started it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "farsel/sound_rows.h"
#include "farsel/testing/program_run.h"
#include "farsel/testing/scripted_game.h"
#include "platform/core/log.h"
#include "platform/core/machine.h"
#include "platform/devices/sb16.h"
#include "sound/testing/mix_reference.h"
#include "testing/wav_probe.h"

namespace farsel {
namespace farsel_m_sound_program_test {

namespace fs = std::filesystem;
using testing::captured;
using testing::data_set;
using testing::Install;
using testing::play_once;
using testing::Tally;

// The rows the script must sound, with the file each names.
constexpr int kWelcomeRow = 59, kWarpRow = 34, kMainGunRow = 1;
// The sound library's volume for a new sample, and the centre.
constexpr int32_t kDefaultVolume = 100, kCentre = 64;
// The marker a started row leaves in the machine's log.
constexpr const char* kMarker = "sound row started: ";

// What the run showed of the output and the samples the rows started.
struct Started {
  int row;
  uint64_t time;  // when the call started it, in clock ticks
  int32_t volume, pan;
  int playing;  // the half the driver plays at the call
  // Where the next fill plays: 1, the half after this one (the service has not yet filled it); 2, the one
  // after that (the next fill waits for the driver to move on).
  int ahead;
};
struct Seen {
  uint32_t output_rate = 0, frames_per_half = 0, flags = 0;
  int32_t output_format = -1;
  std::vector<Started> started;
};
Seen seen;

// Each started row goes into the log as well, so that it falls in order among the driver's calls and the
// card's interrupts.
void row_started(int row, SndSample* sample) {
  pc::Machine& m = pc::Machine::current();
  const SndDigitalDriver& d = *digital_driver;
  seen.output_rate = d.output_rate;
  seen.frames_per_half = d.frames_per_half;
  seen.output_format = d.output_format;
  seen.flags = d.flags;
  const int playing = *d.current_half;
  seen.started.push_back(
      {row, m.clock().now(), sample->volume, sample->pan, playing, d.last_half != playing ? 1 : 2});
  m.log().warn(m.clock().now(), kMarker + std::to_string(row));
}

// Where a started row sounds from: the DSP run (a capture stream) and the half, counted from the run's
// start, that its first fill plays in.
struct Placed {
  size_t stream, half;
};
struct Timeline {
  std::vector<uint64_t> stream_start;  // clock time of the driver's start call
  std::vector<Placed> placed;          // per started row
  std::string fault;                   // what the log shows out of step with the driver, if anything
};

// Reads "<time> d<depth> <kind> <op> <body>" lines: the digital driver's start (401h) and stop (402h)
// through int 66h, the card's interrupt deliveries (the driver moves to the other half at each) and the
// started rows.
Timeline read_timeline(const fs::path& log, int sb_irq) {
  Timeline t;
  std::ifstream in(log);
  bool running = false;
  size_t playing = 0;  // the half now playing, counted from the run's start
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string time, depth, kind, op, what;
    words >> time >> depth >> kind >> op >> what;
    if (kind == "warn" && line.find(kMarker) != std::string::npos) {
      const size_t i = t.placed.size();
      if (i >= seen.started.size()) return t;
      const Started& s = seen.started[i];
      if ((!running || int(playing & 1) != s.playing) && t.fault.empty())
        t.fault = "row " + std::to_string(s.row) + " started at half " + std::to_string(playing) +
                  (running ? "" : " of no run") + " while the driver plays half " + std::to_string(s.playing);
      t.placed.push_back({t.stream_start.size() - 1, playing + size_t(s.ahead)});
    } else if (kind == "svc" && op == "in" && what == "66") {
      const size_t at = line.find(" eax=");
      const uint32_t fn =
          at == std::string::npos ? 0 : uint32_t(std::stoul(line.substr(at + 5, 8), nullptr, 16)) & 0xFFFF;
      if (fn == 0x401) {
        t.stream_start.push_back(std::stoull(time));
        running = true;
        playing = 0;
      } else if (fn == 0x402) {
        running = false;
      }
    } else if (kind == "irq" && op == "deliver" && running && what == std::to_string(sb_irq)) {
      ++playing;
    }
  }
  return t;
}

struct WaveSample {
  snd_test::RefSample sample;
  int channels = 0, bits = 0;
};

// A WAV file of the data set as the sample reader takes it: 8-bit unsigned or 16-bit signed, left first.
WaveSample wave_sample(const std::string& name) {
  const pc::wav_probe::Wav w = pc::wav_probe::read_wav(data_set("farsel-hd") / "farsel" / name);
  WaveSample s{{{w.data}, int32_t(w.rate), kDefaultVolume}, w.channels, w.bits};
  s.sample.format = {w.bits == 16, w.channels == 2, w.bits == 16, false};
  return s;
}

TEST(FarselSound, TheCardPlaysTheMixOfTheStartedRowsWavFilesFromTheFillAfterEachCall) {
  Install game(data_set("farsel-hd") / "farsel");
  const fs::path out = game.captures.path() / "out", log = game.captures.path() / "machine.log";
  Tally tally;
  seen = {};
  int sb_irq = -1;
  const pc::RunResult r = play_once(game, out, tally, [&](pc::Machine& m) {
    sound_row_started = &row_started;  // after the run's reset to the load values
    sb_irq = m.sb16()->settings().irq;
    m.log().enable(pc::Log::Kind::Svc);
    m.log().enable(pc::Log::Kind::Irq);
    std::string why;
    if (!m.log().open_file(log.string(), &why)) ADD_FAILURE() << why;
  });
  sound_row_started = nullptr;
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  ASSERT_EQ(r.exit_code, 0) << r.console;

  // The output: 16-bit stereo in the plain layout (left first, low byte first, interleaved).
  ASSERT_EQ(seen.output_format, SndFormat16Mono | SndFormat8Stereo);
  ASSERT_EQ(seen.flags & (kSndCapRightFirst | kSndCapHighByteFirst | kSndCapSplitStereo), 0u);
  const uint32_t rate = seen.output_rate, half = seen.frames_per_half;
  ASSERT_GT(half, 0u);

  const Timeline t = read_timeline(log, sb_irq);
  ASSERT_EQ(t.fault, "");
  ASSERT_EQ(t.placed.size(), seen.started.size());
  const size_t streams = t.stream_start.size();
  const std::map<std::string, std::string> files = captured(out);
  std::vector<std::vector<int16_t>> heard(streams);
  for (size_t n = 0; n < streams; ++n) {
    const auto file = files.find("dsp-" + std::to_string(n) + ".wav");
    ASSERT_NE(file, files.end()) << "no capture of DSP run " << n;
    const pc::wav_probe::Wav w =
        pc::wav_probe::parse_wav(std::vector<uint8_t>(file->second.begin(), file->second.end()));
    ASSERT_TRUE(w.riff);
    ASSERT_EQ(w.rate, rate);
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.bits, 16);
    for (size_t i = 0; i + 1 < w.data.size(); i += 2)
      heard[n].push_back(int16_t(w.data[i] | w.data[i + 1] << 8));
  }
  EXPECT_FALSE(files.contains("dsp-" + std::to_string(streams) + ".wav"))
      << "a DSP run the driver did not start";

  // The reference: each started row's file from the half its first fill plays in, a fill a half (the service
  // fills the other half each time the driver moves on); halves no fill reached are silent.
  std::map<std::string, WaveSample> waves;
  std::vector<std::vector<int32_t>> sums(streams);
  for (size_t n = 0; n < streams; ++n) sums[n].assign(heard[n].size(), 0);
  const size_t values_per_fill = size_t(half) * 2;
  const uint64_t half_ticks = uint64_t(half) * pc::kPitHz / rate;
  for (size_t i = 0; i < seen.started.size(); ++i) {
    const Started& s = seen.started[i];
    const Placed& at = t.placed[i];
    EXPECT_EQ(s.volume, kDefaultVolume) << "row " << s.row;
    EXPECT_EQ(s.pan, kCentre) << "row " << s.row;
    const char* name = sound_files[size_t(sound_rows[size_t(s.row)])].name;
    if (!waves.contains(name)) waves[name] = wave_sample(name);
    // It sounds within two halves of the call.
    const uint64_t sounds = t.stream_start[at.stream] + at.half * uint64_t(half) * pc::kPitHz / rate;
    EXPECT_GT(sounds, s.time) << "row " << s.row;
    EXPECT_LE(sounds, s.time + 2 * half_ticks) << "row " << s.row;
    const std::vector<int32_t> part = waves[name].sample.render(rate, half, 2);
    std::vector<int32_t>& into = sums[at.stream];
    for (size_t v = 0; v < part.size() && at.half * values_per_fill + v < into.size(); ++v)
      into[at.half * values_per_fill + v] += part[v];
  }
  // What the script sounds among the rest: the welcome (16-bit mono) alone in its DSP run, the warp (16-bit
  // stereo, its channels apart, so that a mono mix of it would differ), and the main gun's 8-bit shots, held
  // for four seconds at its reload pace.
  std::map<int, std::vector<size_t>> runs_of;  // row -> the DSP run of each start
  std::vector<int> starts_in(streams, 0);
  for (size_t i = 0; i < seen.started.size(); ++i) {
    runs_of[seen.started[i].row].push_back(t.placed[i].stream);
    ++starts_in[t.placed[i].stream];
  }
  ASSERT_EQ(runs_of[kWelcomeRow].size(), 1u);
  EXPECT_EQ(starts_in[runs_of[kWelcomeRow][0]], 1);
  EXPECT_GE(runs_of[kWarpRow].size(), 1u);
  EXPECT_GE(runs_of[kMainGunRow].size(), 5u);
  const std::vector<std::pair<std::string, std::array<int, 2>>> formats = {
      {"welcome.wav", {1, 16}}, {"warp.wav", {2, 16}}, {"plyrshot.wav", {1, 8}}};
  for (const auto& [name, channels_bits] : formats) {
    ASSERT_TRUE(waves.contains(name)) << name << " never started";
    EXPECT_EQ(waves[name].channels, channels_bits[0]) << name;
    EXPECT_EQ(waves[name].bits, channels_bits[1]) << name;
  }
  const std::vector<uint8_t>& warp = waves["warp.wav"].sample.buffers[0];
  bool apart = false;
  for (size_t i = 0; i + 3 < warp.size() && !apart; i += 4) apart = warp[i + 1] != warp[i + 3];
  EXPECT_TRUE(apart) << "the warp's channels are the same";

  for (size_t n = 0; n < streams; ++n) {
    size_t differ = 0, first_differ = heard[n].size();
    for (size_t v = 0; v < heard[n].size(); ++v)
      if (heard[n][v] != snd_test::clipped(sums[n][v])) {
        if (!differ++) first_differ = v;
      }
    EXPECT_EQ(differ, 0u) << "dsp-" << n << ".wav differs from the reference in " << differ << " of "
                          << heard[n].size() << " values, first at frame " << first_differ / 2 << " (half "
                          << first_differ / values_per_fill << "): " << heard[n][first_differ] << " heard, "
                          << snd_test::clipped(sums[n][first_differ]) << " expected";
  }
}

}  // namespace farsel_m_sound_program_test
}  // namespace farsel
