// Test and benchmark support for the demonstrations: the build's data set, a headless machine with the demonstrations'
// directory on drive C: as the run profile has it, and text read back from a picture with the 8x8 font.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/font8x8.h"
#include "orvane/fresh_run.h"
#include "platform/core/card_device.h"
#include "platform/core/display.h"
#include "platform/core/faults.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"
#include "testing/soak.h"

namespace demos::testing {

namespace fs = std::filesystem;

using suite_testing::build_dir;
// The demonstrations' folder of the data set, written by the build (never by a test).
inline fs::path demos_data() { return build_dir() / "data" / "demos"; }

// Drive C: a copy of the demonstrations' directory as C:\KVXDEMO, the program started from there.
struct DemoMachine {
  pc::testing::TestFolder drive;
  pc::Config config;

  explicit DemoMachine(const std::string& card = "reference", const fs::path& from = demos_data()) {
    fs::create_directories(drive.path() / "KVXDEMO");
    fs::copy(from, drive.path() / "KVXDEMO", fs::copy_options::recursive);
    config = pc::Config::headless().drive('C', drive.str()).cwd("C:\\KVXDEMO").argv0("C:\\KVXDEMO\\VARNEL.EXE");
    config.set("card", card);
  }

  // One run of `main` with `config`; `before` sees the machine first (to set faults), `after` once the
  // run is over (to take its captures).
  pc::RunResult run(pc::ProgramMain main, const std::vector<std::string>& args, const std::string& script,
                    const std::function<void(pc::Machine&)>& before = {},
                    const std::function<void(pc::Machine&)>& after = {}) {
    pc::Config c = config;
    if (!script.empty()) c.script(script);
    // A program starts with the libraries' state of a fresh process.
    return orvane::testing::run_fresh(c, main, args, before, after);
  }

  // Every file below the drive, relative and lower case.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(drive.path()))
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(drive.path()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The characters of a row of 8x8 cells: a cell whose lit pixels (any channel above 127) form a glyph of
// the font reads as its code, a cell of nothing lit as a space, any other as '?'.
inline std::string read_text(const pc::Frame& f, int x, int y, int cells) {
  std::string out;
  for (int c = 0; c < cells; ++c) {
    common::FontGlyph bits{0, 0};
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        const int px = x + 8 * c + col, py = y + row;
        if (px >= f.width || py >= f.height) continue;
        const uint32_t v = f.pixel(px, py);
        const bool lit = ((v >> 16) & 0xFF) > 127 || ((v >> 8) & 0xFF) > 127 || (v & 0xFF) > 127;
        if (lit) bits[size_t(row / 4)] |= 1u << (8 * (3 - row % 4) + (7 - col));
      }
    char found = '?';
    for (int code = common::kFontFirstCode; code < common::kFontFirstCode + common::kFontGlyphCount; ++code)
      if (*common::Font8x8Glyph(code) == bits) {
        found = char(code);
        break;
      }
    out.push_back(found);
  }
  return out;
}

using suite_testing::soak_seconds;

// The picture the machine's card shows now.
inline pc::Frame shown(pc::Machine& m) { return m.cards().empty() ? pc::Frame{} : m.cards().front()->scanout(); }

}  // namespace demos::testing
