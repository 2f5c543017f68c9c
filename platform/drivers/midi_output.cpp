// The machine's MIDI output: midi.log on the virtual clock, and the General MIDI synthesiser rendered in
// step with it into midi.wav and the audio mix.
#include "platform/drivers/midi_output.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "platform/core/host_library.h"
#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"

namespace pc {

namespace {
constexpr uint64_t kRate = AudioSink::kMixRate;
constexpr size_t kChunk = 4096;       // frames rendered per synthesiser call
constexpr int kDrumChannel = 9;
constexpr int kDrumBank = 128;        // the soundfont bank of percussion kits
// The synthesiser's output level. The library's own default (0.2) leaves a song some 30 dB under a game's
// digital effects; a card's synthesiser plays about as loud as its DAC, so that music and effects are heard
// together. Peaks of a loud passage go past full scale here: the mix's limiter takes them.
constexpr double kSynthGain = 2.0;

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
    s += b;
  }
  return s;
}

uint64_t frame_at(uint64_t t) { return t * kRate / kPitHz; }

// The synthesiser library, opened the first time a synthesiser starts. It writes its own notices to stderr;
// the driver reports what matters itself, so they are silenced once the library is open.
struct SynthLibrary {
  HostLibrary lib{PC_FLUIDSYNTH_SONAME};
#define PC_SYNTH_FUNCTION(name) decltype(&::fluid_##name) name = lib.function<decltype(::fluid_##name)>("fluid_" #name)
  PC_SYNTH_FUNCTION(set_log_function);
  PC_SYNTH_FUNCTION(settings_setnum);
  PC_SYNTH_FUNCTION(settings_setint);
  PC_SYNTH_FUNCTION(synth_sfload);
  PC_SYNTH_FUNCTION(synth_all_notes_off);
  PC_SYNTH_FUNCTION(synth_write_float);
  PC_SYNTH_FUNCTION(synth_program_select);
  PC_SYNTH_FUNCTION(synth_noteon);
  PC_SYNTH_FUNCTION(synth_noteoff);
  PC_SYNTH_FUNCTION(synth_key_pressure);
  PC_SYNTH_FUNCTION(synth_cc);
  PC_SYNTH_FUNCTION(synth_channel_pressure);
  PC_SYNTH_FUNCTION(synth_pitch_bend);
  PC_SYNTH_FUNCTION(synth_sysex);
#undef PC_SYNTH_FUNCTION
  decltype(&::new_fluid_settings) new_settings = lib.function<decltype(::new_fluid_settings)>("new_fluid_settings");
  decltype(&::delete_fluid_settings) delete_settings =
      lib.function<decltype(::delete_fluid_settings)>("delete_fluid_settings");
  decltype(&::new_fluid_synth) new_synth = lib.function<decltype(::new_fluid_synth)>("new_fluid_synth");
  decltype(&::delete_fluid_synth) delete_synth = lib.function<decltype(::delete_fluid_synth)>("delete_fluid_synth");

  SynthLibrary() {
    if (!lib.ok()) return;
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) set_log_function(level, nullptr, nullptr);
  }
};

// The one synthesiser library of the process.
const SynthLibrary& synth_library() {
  static const SynthLibrary library;
  return library;
}

int16_t to_s16(float v) {
  const float scaled = std::nearbyint(v * 32767.0f);
  return int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}
}  // namespace

// One synthesiser: no audio driver and no threads of its own; it renders only when asked.
class MidiSynth {
 public:
  MidiSynth() : fs_(&synth_library()) {
    if (!fs_->lib.ok()) return;
    const QuitSignalsKeptFromNewThreads kept;
    settings_ = fs_->new_settings();
    if (!settings_) return;
    fs_->settings_setnum(settings_, "synth.sample-rate", double(kRate));
    fs_->settings_setint(settings_, "synth.cpu-cores", 1);
    fs_->settings_setint(settings_, "synth.threadsafe-api", 0);
    fs_->settings_setint(settings_, "synth.midi-channels", 16);
    fs_->settings_setnum(settings_, "synth.gain", kSynthGain);
    synth_ = fs_->new_synth(settings_);
  }
  ~MidiSynth() {
    if (synth_) fs_->delete_synth(synth_);
    if (settings_) fs_->delete_settings(settings_);
  }
  MidiSynth(const MidiSynth&) = delete;
  MidiSynth& operator=(const MidiSynth&) = delete;

  bool ok() const { return synth_ != nullptr; }
  // Why the synthesiser library could not be opened, if that is why there is no synthesiser.
  const std::string& library_error() const { return fs_->lib.error(); }
  // The library's worker threads start in the first load on a thread, for its parallel work on the samples
  // once they are read, which takes most of the load; a later load on that thread uses them again, and a
  // render's parallel work runs on the one thread the synthesiser is set to and starts none. The load's
  // threads start with the quit signals blocked, and a load that takes seconds (a large soundfont, a slow
  // disk) still takes the signals meanwhile, one by one, on a thread of the platform's own.
  bool load(const std::string& path) {
    const QuitSignalsTakenAside aside;
    sfont_ = fs_->synth_sfload(synth_, path.c_str(), 1);
    return sfont_ != FLUID_FAILED;
  }
  const SynthLibrary& library() const { return *fs_; }
  fluid_synth_t* get() const { return synth_; }
  int sfont() const { return sfont_; }

 private:
  const SynthLibrary* fs_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  int sfont_ = FLUID_FAILED;
};

std::vector<std::string> default_soundfonts() {
  std::vector<std::string> out;
  for (const char* p : {kSystemSoundfont, kPackagedSoundfont}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) out.emplace_back(p);  // follows the alternative's links
  }
  if (out.empty()) out.emplace_back(kSystemSoundfont);
  return out;
}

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

void MidiOutput::open() {
  if (synth_ || !m_.audio().active()) return;
  const uint64_t now = frame_at(m_.clock().now());
  if (!feeding_) {
    // From here on the sink mixes what we render; midi.wav starts at time 0, silent until now.
    feeding_ = true;
    sink_at_ = pending_at_ = rendered_ = m_.audio().mixed_frames();
    if (m_.config().flag("capture.audio")) {
      std::string dir = m_.config().get("capture.dir");
      if (dir.empty()) dir = "pc-out";
      const std::string path = (std::filesystem::path(dir) / "midi.wav").string();
      wav_ = std::make_unique<WavWriter>(path, uint32_t(kRate), 2, 16, [this](const std::string& message) {
        m_.log().warn(m_.clock().now(), message);
      });
      if (!wav_->ok()) wav_.reset();
    }
    const std::vector<int16_t> silence(2 * kChunk, 0);
    for (uint64_t f = 0; f < rendered_ && wav_;) {
      const size_t n = size_t(std::min<uint64_t>(kChunk, rendered_ - f));
      wav_->write(silence.data(), n * 4);
      f += n;
    }
    // The sink keeps us until it goes: its last mix, when the machine ends, still takes our frames, and its
    // finish() completes midi.wav. Rendering touches nothing of the machine.
    m_.audio().set_synth([self = shared_from_this()](float* mix, size_t frames) { self->mix_into(mix, frames); },
                         [self = weak_from_this()] {
                           if (auto out = self.lock(); out && out->wav_) out->wav_->close();
                         });
  }
  render_to(now);
  auto synth = std::make_unique<MidiSynth>();
  if (!synth->ok()) {
    note("the synthesiser cannot start; no sound");
    if (!synth->library_error().empty()) m_.log().warn(m_.clock().now(), "sblaster.mdi: " + synth->library_error());
    return;
  }
  std::string path = m_.config().get("midi.soundfont");
  if (path.empty()) {
    // The system's General MIDI soundfont, else the packaged one.
    const auto candidates = default_soundfonts();
    path = candidates.front();
    for (const std::string& c : candidates)
      if (synth->load(c)) {
        path = c;
        break;
      }
  } else {
    synth->load(path);
  }
  if (synth->sfont() == FLUID_FAILED) {
    note("soundfont " + path + " cannot be loaded; no sound");
    m_.log().warn(m_.clock().now(), "sblaster.mdi: soundfont " + path + " cannot be loaded");
    return;
  }
  bank_.fill(0);
  synth_ = std::move(synth);
  for (int ch = 0; ch < 16; ++ch) program(ch, 0);
}

void MidiOutput::close() {
  if (!synth_) return;
  render_to(frame_at(m_.clock().now()));
  for (int ch = 0; ch < 16; ++ch) synth_->library().synth_all_notes_off(synth_->get(), ch);
  synth_.reset();
}

void MidiOutput::render_to(uint64_t frame) {
  frame = frame_within_run(m_, "midi.wav", frame);
  if (rendered_ >= frame) return;
  // Rendering starts no thread (MidiSynth::load): the quit signals stay with the program's thread throughout.
  while (rendered_ < frame) {
    const size_t n = size_t(std::min<uint64_t>(kChunk, frame - rendered_));
    std::vector<int16_t> out(2 * n, 0);
    const size_t at = pending_.size();
    if (feeding_) pending_.resize(at + 2 * n, 0.0f);
    if (synth_) {
      left_.assign(n, 0.0f);
      right_.assign(n, 0.0f);
      synth_->library().synth_write_float(synth_->get(), int(n), left_.data(), 0, 1, right_.data(), 0, 1);
      for (size_t i = 0; i < n; ++i) {
        out[2 * i] = to_s16(left_[i]);
        out[2 * i + 1] = to_s16(right_[i]);
      }
      // The mix takes the synthesiser's own values, unbounded: its limiter keeps the sum in range.
      if (feeding_)
        for (size_t i = 0; i < n; ++i) {
          pending_[at + 2 * i] = left_[i] * 32767.0f;
          pending_[at + 2 * i + 1] = right_[i] * 32767.0f;
        }
    }
    if (wav_) wav_->write(out.data(), out.size() * 2);
    rendered_ += n;
  }
}

void MidiOutput::mix_into(float* mix, size_t frames) {
  const uint64_t end = sink_at_ + frames;
  render_to(end);
  for (uint64_t f = sink_at_; f < end; ++f) {
    if (f < pending_at_) continue;
    const size_t i = size_t(f - pending_at_);
    if (2 * i + 1 >= pending_.size()) break;
    mix[2 * (f - sink_at_)] += pending_[2 * i];
    mix[2 * (f - sink_at_) + 1] += pending_[2 * i + 1];
  }
  sink_at_ = end;
  // Drop what the sink has taken.
  if (sink_at_ > pending_at_) {
    const size_t taken = size_t(std::min<uint64_t>(sink_at_ - pending_at_, pending_.size() / 2));
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(2 * taken));
    pending_at_ += taken;
  }
}

void MidiOutput::batch(int count, const std::vector<std::vector<uint8_t>>& msgs) {
  log("FN 0502 CX=" + std::to_string(count));
  for (const auto& msg : msgs) log(hex_bytes(msg));
  if (!feeding_) return;
  render_to(frame_at(m_.clock().now()));
  if (synth_)
    for (const auto& msg : msgs) play(msg);
}

void MidiOutput::program(int ch, int patch) {
  // The timbre is (patch, the channel's bank): bank 0 is General MIDI, a timbre file maps others, and
  // an unmapped timbre plays as the General MIDI program of its patch.
  fluid_synth_t* s = synth_->get();
  const SynthLibrary& fs = synth_->library();
  const int sf = synth_->sfont();
  if (ch == kDrumChannel) {
    fs.synth_program_select(s, ch, sf, kDrumBank, patch);
    return;
  }
  if (bank_[size_t(ch)] != 0) {
    auto it = timbres_.find({bank_[size_t(ch)], patch});
    if (it != timbres_.end()) {
      if (fs.synth_program_select(s, ch, sf, it->second.sfbank, it->second.program) == FLUID_OK) return;
      note("timbre " + std::to_string(bank_[size_t(ch)]) + " " + std::to_string(patch) +
           " names a program the soundfont lacks; General MIDI instead");
    }
  }
  fs.synth_program_select(s, ch, sf, 0, patch);
}

void MidiOutput::play(const std::vector<uint8_t>& msg) {
  fluid_synth_t* s = synth_->get();
  const SynthLibrary& fs = synth_->library();
  const uint8_t status = msg[0];
  const int ch = status & 0x0F;
  const int d1 = msg.size() > 1 ? msg[1] & 0x7F : 0, d2 = msg.size() > 2 ? msg[2] & 0x7F : 0;
  switch (status & 0xF0) {
    case 0x80: fs.synth_noteoff(s, ch, d1); return;
    case 0x90:
      if (d2 == 0) fs.synth_noteoff(s, ch, d1);
      else fs.synth_noteon(s, ch, d1, d2);
      return;
    case 0xA0: fs.synth_key_pressure(s, ch, d1, d2); return;
    case 0xB0:
      if (d1 == 114) bank_[size_t(ch)] = d2;
      // The library's own controllers (voice protection, loops, branches, locks, callbacks) and bank
      // selects, which program changes make themselves: nothing for the synthesiser.
      if ((d1 >= 108 && d1 <= 119) || d1 == 0 || d1 == 32) return;
      fs.synth_cc(s, ch, d1, d2);
      return;
    case 0xC0: program(ch, d1); return;
    case 0xD0: fs.synth_channel_pressure(s, ch, d1); return;
    case 0xE0: fs.synth_pitch_bend(s, ch, d1 | d2 << 7); return;
    default: break;
  }
  if (status == 0xF0 && msg.size() > 2) {
    // F0h, a variable-length count, the data (and maybe its closing F7h).
    size_t at = 1;
    while (at < msg.size() && (msg[at] & 0x80)) ++at;
    ++at;
    size_t end = msg.size();
    if (end > at && msg[end - 1] == 0xF7) --end;
    if (end > at) {
      std::vector<char> data(msg.begin() + ptrdiff_t(at), msg.begin() + ptrdiff_t(end));
      fs.synth_sysex(s, data.data(), int(data.size()), nullptr, nullptr, nullptr, 0);
    }
  }
}

void check_soundfont(const Config& cfg) {
  const std::string path = cfg.get("midi.soundfont");
  const std::string midi = cfg.get("midi");
  if (path.empty() || midi == "none" || midi == "off" || midi == "0" || midi == "false" || midi == "no") return;
  std::error_code ec;
  const std::string shown = std::filesystem::absolute(path, ec).lexically_normal().string();
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) throw ConfigError("option 'midi.soundfont': no file '" + shown + "'");
  if (!std::filesystem::is_regular_file(st))
    throw ConfigError("option 'midi.soundfont': '" + shown + "' is not a file");
  MidiSynth synth;
  if (!synth.ok()) throw ConfigError("option 'midi.soundfont': the synthesiser cannot start to load '" + shown + "'");
  if (!synth.load(path))
    throw ConfigError("option 'midi.soundfont': '" + shown + "' cannot be loaded as a soundfont");
}

}  // namespace pc
