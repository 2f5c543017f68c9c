// Test support for the installers: a source and a target drive on temporary folders, one headless run of an
// installer's main with a key script, and the console it left.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"

namespace setup::testing {

struct InstallerRun {
  pc::RunStatus status = pc::RunStatus::Exited;
  int exit = -1;
  std::string console;  // code-page bytes, as the program wrote them
};

// Drives C: (the target, `free` bytes reported) and D: (the source) on temporary folders.
struct InstallerTest : ::testing::Test {
  pc::testing::TestFolder c, d;

  pc::Config config(const std::string& cwd, const std::string& script, const std::string& free = "64M") const {
    return pc::Config::headless()
        .drive('C', c.str(), "free=" + free)
        .drive('D', d.str())
        .cwd(cwd)
        .argv0(cwd + (cwd.back() == '\\' ? "" : "\\") + "INSTALL.EXE")
        .script(script + "\nlimit 120s\n")
        .set("free_report", "16M");
  }

  // A script line that types `text` and Enter once the program waits for input.
  static std::string typeLine(const std::string& text) {
    std::string quoted;
    for (char ch : text) quoted += ch == '\\' || ch == '"' ? std::string("\\") + ch : std::string(1, ch);
    return "wait type \"" + quoted + "\\n\"\n";
  }

  static InstallerRun run(pc::ProgramMain main, const pc::Config& cfg) {
    pc::Machine m(cfg);
    pc::RunResult r = m.run(main, {});
    return {r.status, r.exit_code, r.console};
  }
};

}  // namespace setup::testing
