// Pictures the machine showed: frames per present, named captures, their file sink, and the capture folder.
#include "platform/dos/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "platform/core/machine.h"
#include "platform/dos/console.h"

namespace pc {

namespace {

namespace fs = std::filesystem;

// Named captures a run wrote, one name a line, so the next run into the folder can take them away.
constexpr const char* kNamedList = ".named-captures";

// A file the platform's captures write under a fixed name: frame-N.png, window-N.png, dsp-N.wav, the
// run's last picture, sound, logs and console.
bool own_capture(std::string_view n) {
  for (std::string_view fixed : {"last.png", "window.png", "audio.wav", "midi.wav", "midi.log", "speaker.log",
                                 "console.txt", "diagnostic.txt"})
    if (n == fixed) return true;
  struct Numbered {
    std::string_view prefix, suffix;
  };
  for (const Numbered& k : {Numbered{"frame-", ".png"}, Numbered{"window-", ".png"}, Numbered{"dsp-", ".wav"}}) {
    if (n.size() <= k.prefix.size() + k.suffix.size() || !n.starts_with(k.prefix) || !n.ends_with(k.suffix)) continue;
    const std::string_view digits = n.substr(k.prefix.size(), n.size() - k.prefix.size() - k.suffix.size());
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

bool valid_name(const std::string& n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

Capture::Capture(Machine& m) : m_(m) {
  std::string v = m.config().get("capture.frames");
  if (v.empty() || v == "none") {
    mode_ = Mode::None;
  } else if (v == "all") {
    mode_ = Mode::All;
  } else if (v == "script") {
    mode_ = Mode::Script;
  } else if (v.starts_with("every=")) {
    auto [p, ec] = std::from_chars(v.data() + 6, v.data() + v.size(), every_);
    if (ec != std::errc{} || p != v.data() + v.size() || every_ == 0)
      throw ConfigError("option 'capture.frames': bad count in '" + v + "'");
    mode_ = Mode::Every;
  } else {
    throw ConfigError("option 'capture.frames': expected none, all, every=N or script, got '" + v + "'");
  }
  if (keeps_frames()) track();
}

void Capture::track() {
  if (tracking_) return;
  tracking_ = true;
  m_.display().on_present([this](uint64_t serial) { presented(serial); });
}

bool Capture::wanted(uint64_t serial) const {
  return mode_ == Mode::All || (mode_ == Mode::Every && serial % every_ == 0);
}

void Capture::presented(uint64_t serial) {
  DisplaySource* source = m_.display().source();
  if (!source) {
    // No card: what a present shows is the text console, a whole picture.
    ++pictures_;
    for (auto& l : picture_listeners_) l(pictures_);
    return;
  }
  if (!source->active()) {
    blank_mode_ = true;  // the card passes the VGA through: a mode is being set or left
    return;
  }
  // A card half way through setting its mode shows nothing (its scan-out is black), and so does a freshly
  // set mode before its first picture: frames count from the first picture of each mode. The size and
  // blackness come from the card's state, so a present is scanned out only for a picture that is kept.
  const auto [width, height] = source->picture_size();
  if (width != mode_width_ || height != mode_height_) {
    mode_width_ = width;
    mode_height_ = height;
    blank_mode_ = true;
  }
  if (blank_mode_) {
    if (source->black()) return;
    blank_mode_ = false;
  }
  card_shown_ = true;
  const bool keep = wanted(serial) && (sink_ || retain_);
  // Frames kept per present also keep the last one: the run's last picture goes with them. A present whose
  // picture is not written keeps what it shows, to be scanned out only if the run ends on it.
  if (keep || !pending_.empty()) {
    Frame f = source->scanout();
    if (keep) {
      if (sink_) sink_("frame-" + std::to_string(serial) + ".png", f);
      if (retain_) frames_[serial] = f;
    }
    for (const std::string& name : std::exchange(pending_, {})) write_named(name, f);
    if (keeps_frames()) last_shown_ = [f = std::move(f)] { return f; };
  } else if (keeps_frames()) {
    last_shown_ = source->scanout_later();
  }
  ++pictures_;
  for (auto& l : picture_listeners_) l(pictures_);
}

void Capture::finish_pending() {
  if (pending_.empty()) return;
  const std::optional<Frame> f = last_picture();
  for (const std::string& name : std::exchange(pending_, {})) {
    if (f) {
      write_named(name, *f);
    } else {
      named_.erase(name);
      if (sink_ && mode_ != Mode::None)
        tell("no " + name + ".png: the run ended while the card was setting its mode, before its first picture");
    }
  }
}

std::optional<Frame> Capture::last_picture() const {
  if (last_shown_) return last_shown_();
  const DisplaySource* source = m_.display().source();
  // The console shown now, or the one the card took the screen from before it showed anything.
  const bool console = !source || !source->active() || !card_shown_;
  Frame f = console ? m_.con().render() : Frame{};
  if (f.width == 0) return std::nullopt;
  return f;
}

void Capture::write_last() {
  if (!keeps_frames() || !sink_) return;
  if (const std::optional<Frame> f = last_picture()) {
    sink_("last.png", *f);
    return;
  }
  tell("no last.png: the run ended before anything was shown");
}

void Capture::tell(const std::string& what) const {
  m_.log().warn(m_.clock().now(), what);
  std::fprintf(stderr, "[virtual PC] %s\n", what.c_str());
}

const Frame& Capture::capture(const std::string& name) {
  Frame f = m_.display().current();
  // A card setting its mode shows a strip of its half-set timing (8x1, 8x400) or the black of a mode
  // before its first picture: the capture is the mode's first whole picture, taken when it shows.
  DisplaySource* source = m_.display().source();
  const bool setting = blank_mode_ || f.width != mode_width_ || f.height != mode_height_;
  if (tracking_ && source && source->active() && setting) {
    pending_.push_back(name);
    return named_[name] = std::move(f);
  }
  write_named(name, f);
  return named_[name] = std::move(f);
}

void Capture::write_named(const std::string& name, const Frame& f) {
  named_[name] = f;
  if (sink_ && mode_ != Mode::None) {
    sink_(name + ".png", f);
    std::ofstream(fs::path(capture_folder(m_.config())) / kNamedList, std::ios::app) << name << "\n";
  }
}

const std::map<uint64_t, Frame>& Machine::frames() const { return capture_->frames(); }

std::string capture_folder(const Config& cfg) {
  std::string dir = cfg.get("capture.dir");
  if (dir.empty()) dir = "pc-out";
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  return ec ? dir : abs.lexically_normal().string();
}

std::string prepare_capture_folder(const Config& cfg) {
  const std::string frames = cfg.get("capture.frames");
  const bool captures = (!frames.empty() && frames != "none") || cfg.flag("capture.audio") ||
                        cfg.flag("capture.midi") || cfg.flag("capture.console");
  if (!captures) return {};
  const std::string dir = capture_folder(cfg);
  auto refuse = [&](const std::string& why) -> ConfigError {
    return ConfigError("option 'capture.dir': cannot write captures to the folder '" + dir + "': " + why);
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw refuse(ec.message());
  if (!fs::is_directory(dir, ec)) throw refuse("it is not a folder");
  // Writable: a file can be made there (a read-only folder or file system refuses it).
  const std::string probe = (fs::path(dir) / ".capture-probe").string();
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw refuse(std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());

  // What earlier runs captured here: the platform's own names, and the named captures they listed.
  std::vector<fs::path> old;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec) && own_capture(e.path().filename().string())) old.push_back(e.path());
  }
  if (std::ifstream list(fs::path(dir) / kNamedList); list) {
    for (std::string name; std::getline(list, name);)
      if (valid_name(name)) old.push_back(fs::path(dir) / (name + ".png"));
    old.push_back(fs::path(dir) / kNamedList);
  }
  for (const fs::path& p : old) {
    fs::remove(p, ec);
    if (ec) throw refuse("cannot remove the earlier run's '" + p.filename().string() + "': " + ec.message());
  }
  return dir;
}

}  // namespace pc
