// The machine's MIDI output, shared by every MIDI driver image it loads: midi.log, and the synthesiser
// with its capture midi.wav and its share of the audio mix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/drivers/host_mdi.h"

namespace pc {

class MidiSynth;

class MidiOutput {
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

 private:
  Machine& m_;
  bool logging_ = false;
  std::FILE* log_ = nullptr;
  TimbreMap timbres_;
};

}  // namespace pc
