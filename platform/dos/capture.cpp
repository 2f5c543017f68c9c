// Pictures the machine showed: frames per present, named captures, and their file sink.
#include "platform/dos/capture.h"

#include <charconv>

#include "platform/core/machine.h"

namespace pc {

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
  if (mode_ == Mode::All || mode_ == Mode::Every)
    m.display().on_present([this](uint64_t serial) { presented(serial); });
}

bool Capture::wanted(uint64_t serial) const {
  return mode_ == Mode::All || (mode_ == Mode::Every && serial % every_ == 0);
}

void Capture::presented(uint64_t serial) {
  if (!wanted(serial)) return;
  Frame f = m_.display().current();
  if (sink_) sink_("frame-" + std::to_string(serial) + ".png", f);
  if (retain_) frames_[serial] = std::move(f);
}

const Frame& Capture::capture(const std::string& name) {
  Frame f = m_.display().current();
  if (sink_) sink_(name + ".png", f);
  return named_[name] = std::move(f);
}

const std::map<uint64_t, Frame>& Machine::frames() const { return capture_->frames(); }

}  // namespace pc
