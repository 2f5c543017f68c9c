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

class Headless : public Frontend {
 public:
  explicit Headless(Machine& m);
  ~Headless() override;
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  void finish(const RunResult& r) override;

 private:
  void write_file(const std::string& name, const Frame& f);
  void write_console(std::string_view text);  // console.txt, opened at its first text

  Machine& m_;
  std::string dir_;
  std::ofstream console_;
};

// Writes `frame` as `dir/name`, creating the folder; throws std::runtime_error when it cannot.
void write_capture(const std::string& dir, const std::string& name, const Frame& frame);

}  // namespace pc
