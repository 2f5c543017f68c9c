// Pictures the machine showed: frames kept per `capture.frames`, named captures, and the file sink of a
// frontend that writes them as PNGs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/core/display.h"

namespace pc {

class Machine;

class Capture {
 public:
  // Reads `capture.frames`: none | all | every=N | script (named captures only).
  explicit Capture(Machine& m);

  // Frames by present serial (kept in memory while retaining: tests read them).
  const std::map<uint64_t, Frame>& frames() const { return frames_; }
  const std::map<std::string, Frame>& named() const { return named_; }
  // The picture now under a name (the script's `capture NAME`, the window's snapshot key).
  const Frame& capture(const std::string& name);

  // Where pictures go as files: called with a file name ("frame-12.png", "match.png") and the frame.
  using Sink = std::function<void(const std::string& file, const Frame& frame)>;
  void set_sink(Sink s) { sink_ = std::move(s); }
  // Whether frames stay in memory as well (a long run to files would otherwise grow without bound).
  void set_retain(bool on) { retain_ = on; }

 private:
  bool wanted(uint64_t serial) const;
  void presented(uint64_t serial);

  Machine& m_;
  enum class Mode { None, All, Every, Script } mode_ = Mode::None;
  uint64_t every_ = 1;
  bool retain_ = true;
  Sink sink_;
  std::map<uint64_t, Frame> frames_;
  std::map<std::string, Frame> named_;
};

}  // namespace pc
