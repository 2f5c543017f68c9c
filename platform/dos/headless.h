// Frontends of a deliverable's run: the interface host_main drives, and the headless one (console echoed to
// host stdout as UTF-8, pictures and the console transcript written as files).
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/display.h"

namespace pc {

class Machine;
struct RunResult;

class Frontend {
 public:
  virtual ~Frontend() = default;
  // After the run: final outputs (last picture, console transcript).
  virtual void finish(const RunResult& r) = 0;
};

// `console.txt` in the capture folder when `capture.console=on`: the console's text as the run writes it
// (a long run holds none of it), finished by finish(). Every frontend keeps one.
class ConsoleFile {
 public:
  explicit ConsoleFile(Machine& m);
  ~ConsoleFile();
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;
  // The rest of the transcript, and the file itself even when nothing was shown.
  void finish();

 private:
  void write(std::string_view text);  // opens the file at its first text

  Machine& m_;
  bool on_;
  std::string dir_;
  std::ofstream out_;
};

class Headless : public Frontend {
 public:
  explicit Headless(Machine& m);
  ~Headless() override;
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  void finish(const RunResult& r) override;

 private:
  void write_file(const std::string& name, const Frame& f);

  Machine& m_;
  std::string dir_;
  ConsoleFile console_;
};

// Writes `frame` as `dir/name`, creating the folder; throws std::runtime_error when it cannot.
void write_capture(const std::string& dir, const std::string& name, const Frame& frame);

}  // namespace pc
