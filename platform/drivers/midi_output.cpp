// The machine's MIDI output: midi.log on the virtual clock, and the synthesiser's device state.
#include "platform/drivers/midi_output.h"

#include <filesystem>

#include "platform/core/machine.h"

namespace pc {

namespace {
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
    s += b;
  }
  return s;
}
}  // namespace

MidiOutput::MidiOutput(Machine& m) : m_(m) {
  logging_ = m.config().flag("capture.midi") || m.config().flag("capture.audio");
}

MidiOutput::~MidiOutput() {
  if (log_) std::fclose(log_);
}

void MidiOutput::log(const std::string& text) {
  if (!logging_) return;
  if (!log_) {
    std::string dir = m_.config().get("capture.dir");
    if (dir.empty()) dir = "pc-out";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = (std::filesystem::path(dir) / "midi.log").string();
    log_ = std::fopen(path.c_str(), "w");
    if (!log_) {
      m_.log().warn(m_.clock().now(), "cannot write " + path);
      logging_ = false;
      return;
    }
  }
  std::fprintf(log_, "%llu %s\n", static_cast<unsigned long long>(ticks_to_us(m_.clock().now())), text.c_str());
  std::fflush(log_);
}

void MidiOutput::open() {}

void MidiOutput::close() {}

void MidiOutput::batch(int count, const std::vector<std::vector<uint8_t>>& msgs) {
  log("FN 0502 CX=" + std::to_string(count));
  for (const auto& msg : msgs) log(hex_bytes(msg));
}

}  // namespace pc
