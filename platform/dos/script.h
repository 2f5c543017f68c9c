// The input script of a headless run: timed, frame-bound and input-wait lines that type keys, move the
// mouse and joystick, take captures and end the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/mouse_hw.h"

namespace pc {

class Config;
class Machine;

struct ScriptLine {
  int number = 0;  // line in the source, for messages
  enum class When { Now, At, After, Frame, Wait } when = When::Now;
  uint64_t value = 0;  // ticks for At/After, present count for Frame
  enum class Op { Key, Down, Up, Type, Scan, MouseMove, MouseTo, MousePress, MouseRelease, MouseClick,
                  JoyAxis, JoyButton, Capture, Limit, End } op = Op::End;
  std::string text;            // key name, typed text, capture name
  std::vector<uint8_t> bytes;  // raw scan bytes
  int a = 0, b = 0;            // mouse deltas/position/button, joystick axis/button, button down
  double p = 0;                // joystick position 0..1
};

// Parses a script; a malformed line is a ConfigError naming `source` and the line.
std::vector<ScriptLine> parse_script(std::string_view text, std::string_view source);

// Runs a script on a machine as clock events on its own thread: each line waits for its condition, then
// acts. `limit` lines bound the whole run from the start, wherever they stand.
class Script {
 public:
  Script(Machine& m, std::vector<ScriptLine> lines);
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  size_t lines_done() const { return next_; }
  bool finished() const { return next_ >= lines_.size(); }
  // Whether a line still to run gives the program input (keys, mouse, stick).
  bool input_left() const { return last_input_ && next_ <= *last_input_; }
  // Input still to come that needs nothing of the program: the next line waits for the clock or for the
  // program to wait (not for a picture it may never show), and input follows.
  bool input_to_come() const;

  // Consecutive empty input polls after which the program counts as waiting for input.
  static constexpr uint64_t kWaitPolls = 4;

 private:
  void activate();  // arms the current line's condition, running lines whose condition holds
  void fire_soon();
  bool program_waits() const;  // the `wait` condition
  void act(const ScriptLine& l);
  void feed_key(const std::string& name, bool make);
  void click_check();
  void mouse_settled();

  Machine& m_;
  std::vector<ScriptLine> lines_;
  size_t next_ = 0;
  std::optional<size_t> last_input_;  // the last line that gives input
  uint64_t last_time_ = 0;
  bool waiting_input_ = false;
  int releases_due_ = 0;  // taps whose key is still held down
  std::optional<uint64_t> waiting_frame_;
  bool scheduled_ = false;
  // A click's button, held down and then up until a poll of the program can have seen each; later lines
  // wait for it and for a steered `mouse to` to end.
  struct Click {
    int button = 0;
    bool released = false;
    MouseHw::ButtonChange change;  // the press (or, released, the release); visible once the tap's hold ends
  };
  std::optional<Click> click_;
  bool waiting_mouse_ = false;
};

// The script the options name (`script` = a file, `script.text` = the lines), or none.
std::unique_ptr<Script> script_from_config(Machine& m);
// Whether the options name a script: its keys are then the only ones, and no frontend reads standard input.
bool has_script(const Config& cfg);

}  // namespace pc
