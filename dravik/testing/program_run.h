// Test support for the fighting game's program: the installed game on temporary drives (GameTest), one
// headless run of the program or of a part of it with the libraries as a fresh process has them, the
// script lines of the console questions, what the run's Files log opened, and the pictures it captured.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dravik/program.h"
#include "dravik/testing/dravik_test.h"
#include "dravik/testing/program_machine.h"
#include "platform/core/clock.h"
#include "platform/core/display.h"
#include "platform/devices/kbc.h"
#include "platform/dos/capture.h"
#include "platform/dos/host_run.h"
#include "testing/host_file.h"

namespace dravik::testing {

// Answers the three console questions with the standard keys, no joystick and sound as given; a key while
// the splash shows opens the menu (the renderer starts within the two seconds).
inline std::string questions(bool sound = false) {
  return std::string("wait key enter\nwait key n\nwait key ") + (sound ? "y" : "n") + "\n";
}
inline std::string to_menu(bool sound = false) { return questions(sound) + "+2s key space\n"; }

// A 24-bit uncompressed BMP of the data set as RGB rows from the top; an empty frame when it is not one.
inline pc::Frame bmp_picture(const fs::path& path) {
  const std::vector<uint8_t> b = host_bytes(path);
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
  };
  pc::Frame f;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || le(28, 2) != 24 || le(30, 4) != 0) return f;
  const uint32_t offset = le(10, 4);
  const int w = int(le(18, 4)), h = int(int32_t(le(22, 4)));
  const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
  if (w <= 0 || h <= 0 || offset + stride * size_t(h) > b.size()) return f;
  f.width = w, f.height = h;
  f.rgb.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t from = offset + stride * size_t(h - 1 - y) + size_t(x) * 3, to = (size_t(y) * size_t(w) + size_t(x)) * 3;
      f.rgb[to] = b[from + 2], f.rgb[to + 1] = b[from + 1], f.rgb[to + 2] = b[from];
    }
  return f;
}

// The share of pixels of `shown` that are `picture`'s through the card's 5 bits a channel (each channel
// within 8 of the picture's); 0 when the sizes differ.
inline double share_of_picture(const pc::Frame& shown, const pc::Frame& picture) {
  if (shown.width != picture.width || shown.height != picture.height || shown.rgb.empty()) return 0;
  size_t same = 0;
  for (size_t i = 0; i < shown.rgb.size(); i += 3) {
    bool close = true;
    for (size_t c = 0; c < 3; ++c) close = close && std::abs(int(shown.rgb[i + c]) - int(picture.rgb[i + c])) <= 8;
    same += close;
  }
  return double(same) / double(shown.rgb.size() / 3);
}

// Pixels of a rectangle whose colour is plainly red, green or blue (that channel above 150, the others
// below 90).
enum Hue { kRed = 0, kGreen = 1, kBlue = 2 };
inline size_t hue_pixels(const pc::Frame& f, Hue hue, int x0, int y0, int x1, int y1) {
  size_t n = 0;
  for (int y = std::max(0, y0); y < std::min(f.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(f.width, x1); ++x) {
      const uint8_t* p = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
      bool plain = p[hue] > 150;
      for (int c = 0; c < 3; ++c)
        if (c != hue) plain = plain && p[c] < 90;
      n += plain;
    }
  return n;
}

// What a program built for `./suite run PROGRAM` (dravik unless named) did when started from its run profile
// with a script:
// its exit code and errors, the files of its capture folder and every file written below the user data
// folder (XDG_DATA_HOME), each by its relative path with its bytes.
struct ProfiledRun {
  pc::testing::HostRun run;
  std::map<std::string, std::string> captures, written;
};
inline std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (fs::exists(root))
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files[e.path().lexically_relative(root).generic_string()] = suite_testing::read_file(e.path());
  return files;
}
inline ProfiledRun run_profiled(const fs::path& work, const std::string& script, const std::string& options = "",
                               const std::string& program = "dravik") {
  fs::create_directories(work);
  std::ofstream(work / "session.scr") << script;
  pc::testing::HostRunOptions o;
  o.cwd = work.string();
  o.timeout_s = 600;
  o.env = {"PC_CONFIG=" + (build_dir() / "bin" / (program + ".pcfg")).string(), "XDG_DATA_HOME=" + (work / "user").string(),
           "PC_OPTIONS=frontend=headless;script=session.scr;capture.frames=script;capture.audio=on;"
           "capture.console=on;capture.dir=" + (work / "out").string() + options};
  ProfiledRun p;
  p.run = pc::testing::run_host((build_dir() / "bin" / program).string(), o);
  p.captures = files_below(work / "out");
  p.written = files_below(work / "user");
  return p;
}

// Keys typed by a test as the program shows its screens (from its picture observer): each tapped for 50 ms,
// one every 100 ms, in the order asked for.
struct Typist {
  pc::Machine* m = nullptr;
  uint64_t busy_until = 0;
  bool idle() const { return m->clock().now() >= busy_until; }
  void tap(const std::string& key) {
    const uint64_t at = std::max(m->clock().now(), busy_until);
    m->clock().schedule(at, [m = m, key] { m->kbc().key(key, true); });
    m->clock().schedule(at + pc::kPitHz / 20, [m = m, key] { m->kbc().key(key, false); });
    busy_until = at + pc::kPitHz / 10;
  }
  double seconds() const { return double(m->clock().now()) / double(pc::kPitHz); }
};

struct ProgramTest : GameTest {
  // Called at every picture the card presents, with the machine (the fight's state is the program's).
  std::function<void(pc::Machine&)> on_picture;
  // The last run's named captures (the script's and those on_picture took).
  std::map<std::string, pc::Frame> pictures;

  pc::Config program_config(const std::string& script) const {
    return config(script)
        .set("capture.frames", "script")
        .set("capture.console", "on")
        .set("log.files", "on")
        .set("log.file", (out.path() / "files.log").string());
  }

  // One run of `main` (the program unless given) on a fresh machine and fresh libraries.
  pc::RunResult play(const pc::Config& cfg, pc::ProgramMain main = dravik_main,
                     const std::vector<std::string>& args = {},
                     const std::function<void(pc::Machine&)>& before = {}) {
    return run_program(
        cfg, main, args,
        [&](pc::Machine& m) {
          if (on_picture) m.display().on_present([&m, this](uint64_t) { on_picture(m); });
          if (before) before(m);
        },
        [this](pc::Machine& m) { pictures = m.capture().named(); });
  }
  pc::RunResult play(const std::string& script, const std::vector<std::string>& args = {}) {
    return play(program_config(script), dravik_main, args);
  }

  // The DOS paths the run opened for reading, in order, with the ones that failed marked "!".
  std::vector<std::string> opened() const {
    std::vector<std::string> out_paths;
    std::ifstream in(out.path() / "files.log");
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" file open ");
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + 11);
      const std::string path = rest.substr(0, rest.find(' '));
      out_paths.push_back((rest.find("-> error") != std::string::npos ? "!" : "") + path);
    }
    return out_paths;
  }
  // How many times a file whose DOS path ends with `suffix` was read from (the closes of handles that
  // read something).
  size_t read_count(const std::string& suffix) const {
    size_t n = 0;
    std::ifstream in(out.path() / "files.log");
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" file close ");
      if (at == std::string::npos) continue;
      std::istringstream words(line.substr(at + 12));
      std::string handle, path, read_word;
      long bytes = 0;
      words >> handle >> path >> read_word >> bytes;
      if (bytes > 0 && path.ends_with(suffix)) ++n;
    }
    return n;
  }
  // How many of the opened paths end with `suffix` (case as the log writes it: upper case).
  size_t opened_count(const std::string& suffix, bool failed = false) const {
    size_t n = 0;
    for (const std::string& p : opened())
      if ((p[0] == '!') == failed && p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    return n;
  }

};

}  // namespace dravik::testing
