// The machine's MIDI output, shared by every MIDI driver image it loads: midi.log, and the synthesiser
// with its capture midi.wav and its share of the audio mix.
//
// The synthesiser exists from 0305h to 0306h, and only when sound is captured (capture.audio) or played
// (the window): log-only runs never load the soundfont. It renders 44.1 kHz stereo on the virtual clock,
// up to the moment of each batch before the batch applies, and up to whatever the audio sink mixes;
// midi.wav (with capture.audio) holds exactly that, from time 0, silent where no synthesiser was. The
// synthesiser computes in blocks of 64 frames: a batch sounds from the block after the frame of its call
// (at most 1.45 ms later), the same in every run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/config.h"
#include "platform/devices/audio_sink.h"
#include "platform/drivers/host_mdi.h"

namespace pc {

class MidiSynth;

// The General MIDI soundfont when midi.soundfont names none: the system's default-GM.sf2 alternative, else
// the packaged TimGM6mb.
inline constexpr char kSystemSoundfont[] = "/usr/share/sounds/sf2/default-GM.sf2";
inline constexpr char kPackagedSoundfont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// Those of the two that are files (a dangling alternative is none), in that order; the first alone when
// neither is.
std::vector<std::string> default_soundfonts();

class MidiOutput : public std::enable_shared_from_this<MidiOutput> {
 public:
  explicit MidiOutput(Machine& m);
  ~MidiOutput();
  MidiOutput(const MidiOutput&) = delete;
  MidiOutput& operator=(const MidiOutput&) = delete;

  // One line of midi.log at the current virtual time.
  void log(const std::string& text);
  void note(const std::string& text) { log("NOTE " + text); }

  // Device start (0305h) and stop (0306h).
  void open();
  void close();
  // Timbres of the loaded timbre file, for program changes on banks other than 0.
  void set_timbres(TimbreMap map) { timbres_ = std::move(map); }
  // A batch of 0502h: logged, then played at the current virtual time.
  void batch(int count, const std::vector<std::vector<uint8_t>>& msgs);

  bool synth_running() const { return synth_ != nullptr; }
  // Frames of 44.1 kHz stereo rendered so far (midi.wav's length).
  uint64_t rendered_frames() const { return rendered_; }
  // Frames the buffer that keeps rendered frames until the audio sink takes them has room for: the most it
  // has held (tests: memory stays flat).
  size_t held_frames() const { return pending_.capacity() / 2; }

 private:
  void render_to(uint64_t frame);
  void mix_into(float* mix, size_t frames);
  void play(const std::vector<uint8_t>& msg);
  void program(int channel, int patch);

  Machine& m_;
  bool logging_ = false;
  std::FILE* log_ = nullptr;
  TimbreMap timbres_;
  std::unique_ptr<MidiSynth> synth_;
  std::array<int, 16> bank_{};  // last controller 114 per channel: the timbre bank of a program change
  std::unique_ptr<WavWriter> wav_;
  bool feeding_ = false;        // the audio sink mixes our frames
  uint64_t rendered_ = 0;       // frames rendered (and written to midi.wav)
  uint64_t sink_at_ = 0;        // next frame the sink takes
  uint64_t pending_at_ = 0;     // frame of pending_[0]
  std::vector<float> pending_;  // rendered frames the sink has not taken, interleaved L R, 16-bit units
  std::vector<float> left_, right_;
};

// A soundfont named by `midi.soundfont` exists and loads: checked when the machine starts, so a wrong
// name stops the start with a message naming it rather than a silent run. A ConfigError otherwise.
void check_soundfont(const Config& cfg);

}  // namespace pc
