// Pictures the machine showed: frames kept per `capture.frames`, named captures, and the file sink of a
// frontend that writes them as PNGs; and the capture folder, made ready before a run writes into it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/config.h"
#include "platform/core/display.h"

namespace pc {

class Machine;

class Capture {
 public:
  // Reads `capture.frames`: none | all | every=N | script (named captures only).
  explicit Capture(Machine& m);

  // Frames by present serial (kept in memory while retaining: tests read them). Only presents that show
  // a picture count: none while the card passes the VGA through, and none of the black frames of a mode
  // being set, or freshly set, before its first picture.
  const std::map<uint64_t, Frame>& frames() const { return frames_; }
  const std::map<std::string, Frame>& named() const { return named_; }
  // The picture now under a name (the script's `capture NAME`); written as NAME.png unless
  // `capture.frames=none`.
  const Frame& capture(const std::string& name);

  // Named captures asked for while a mode was being set, written when its first picture shows: at the end
  // of a run that shows none, written as the last picture (see last_picture()), or not at all when there
  // is none, which the terminal is told.
  void finish_pending();

  // Presents that showed a picture, as `capture.frames=all` keeps them (a script's `frame N` counts these).
  // Counted from the moment `track()` asks (a script does at its start) or when frames are kept.
  uint64_t pictures() const { return pictures_; }
  void track();
  // Told at each present that showed a picture, with its count.
  void on_picture(std::function<void(uint64_t count)> f) { picture_listeners_.push_back(std::move(f)); }

  // Frames are written per present (all, every=N): the run's last picture goes with them.
  bool keeps_frames() const { return mode_ == Mode::All || mode_ == Mode::Every; }
  // The last whole picture shown, never the strip or black of a card setting its mode: while frames are
  // kept, the last present that showed one; before any, the text console while the card is not shown (a
  // program in text mode never presents) or when the card has not yet shown a picture of its own.
  // Nothing when the card showed pictures but none was kept (only kept frames scan out every present: a
  // run that only counts pictures scans out none but those it writes).
  std::optional<Frame> last_picture() const;
  // `last.png` when frames are kept: the last picture, else a line on the terminal saying why there is none.
  void write_last();

  // Where pictures go as files: called with a file name ("frame-12.png", "match.png") and the frame.
  using Sink = std::function<void(const std::string& file, const Frame& frame)>;
  void set_sink(Sink s) { sink_ = std::move(s); }
  // Whether frames stay in memory as well (a long run to files would otherwise grow without bound).
  void set_retain(bool on) { retain_ = on; }

 private:
  bool wanted(uint64_t serial) const;
  void presented(uint64_t serial);
  void write_named(const std::string& name, const Frame& f);
  void tell(const std::string& what) const;

  Machine& m_;
  enum class Mode { None, All, Every, Script } mode_ = Mode::None;
  uint64_t every_ = 1;
  bool retain_ = true;
  Sink sink_;
  std::map<uint64_t, Frame> frames_;
  std::map<std::string, Frame> named_;
  std::function<Frame()> last_shown_;  // the last picture kept per present, scanned out when asked for
  bool blank_mode_ = true;  // no picture yet since the mode was set
  bool card_shown_ = false;  // the card has shown a picture of its own
  int mode_width_ = 0, mode_height_ = 0;
  bool tracking_ = false;
  uint64_t pictures_ = 0;
  std::vector<std::function<void(uint64_t)>> picture_listeners_;
  std::vector<std::string> pending_;  // named captures waiting for a whole picture
};

// The capture folder (`capture.dir`) of a run that writes captures there, made ready before anything is
// written: created, checked writable, and cleared of what an earlier run captured there (its frames,
// named captures, sound, logs and console), so one run's files never sit beside another's. Files the
// captures did not write are left alone. Returns the folder ("" when the run captures nothing); a folder
// that cannot be made or written is a ConfigError naming it and the reason.
std::string prepare_capture_folder(const Config& cfg);

// The folder captures go to, as an absolute path (for messages).
std::string capture_folder(const Config& cfg);

}  // namespace pc
