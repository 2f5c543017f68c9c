// The headless frontend: console echo to host stdout, PNG captures, last picture and console transcript.
#include "platform/dos/headless.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/core/machine.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "platform/dos/console.h"
#include "platform/dos/cp437.h"

namespace pc {

void write_capture(const std::string& dir, const std::string& name, const Frame& frame) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (frame.width == 0) return;  // nothing shown yet
  std::string path = (std::filesystem::path(dir) / name).string();
  if (!write_png(path, frame)) throw std::runtime_error("cannot write capture " + path);
}

ConsoleFile::ConsoleFile(Machine& m)
    : m_(m), on_(m.config().flag("capture.console")), dir_(m.config().get("capture.dir")) {
  if (dir_.empty()) dir_ = "pc-out";
  // The transcript is written as the run goes, so that a long run does not hold all of it.
  if (on_) m.con().set_transcript_out([this](std::string_view t) { write(t); });
}

ConsoleFile::~ConsoleFile() {
  if (on_) m_.con().set_transcript_out(nullptr);
}

void ConsoleFile::write(std::string_view text) {
  if (!out_.is_open()) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    out_.open(std::filesystem::path(dir_) / "console.txt", std::ios::binary);
  }
  out_ << cp437_to_utf8(std::string(text));
}

void ConsoleFile::finish() {
  if (!on_) return;
  write("");  // the file, empty when nothing was shown
  m_.con().finish_transcript();
  out_.close();
}

Headless::Headless(Machine& m) : m_(m), dir_(m.config().get("capture.dir")), console_(m) {
  if (dir_.empty()) dir_ = "pc-out";
  m.con().set_host_echo(true);
  m.capture().set_retain(false);
  m.capture().set_sink([this](const std::string& name, const Frame& f) { write_file(name, f); });
}

Headless::~Headless() = default;

void Headless::write_file(const std::string& name, const Frame& f) {
  try {
    write_capture(dir_, name, f);
  } catch (const std::runtime_error& e) {
    m_.log().warn(m_.clock().now(), e.what());
  }
}

void Headless::finish(const RunResult&) {
  m_.capture().write_last();
  console_.finish();
}

}  // namespace pc
