// Where a demonstration's pointer is after scripted mouse input: the skeleton's mouse position as the
// program read it in the pass that presented each named capture.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "demos/common/demo.h"
#include "demos/common/testing/demo_machine.h"
#include "platform/core/machine.h"
#include "platform/dos/capture.h"

namespace demos::testing {

struct PointerProbe {
  std::map<std::string, std::array<int32_t, 2>> at;  // capture name -> pointer (x, y)
  int32_t width = 0, height = 0;                      // the program's screen
  int exit_code = -1;
};

// Runs `main` with `script` (captures named in it are recorded as they appear).
inline PointerProbe probe_pointer(DemoMachine& dm, pc::ProgramMain main, const std::vector<std::string>& args,
                                  const std::string& script) {
  PointerProbe p;
  auto record = [&p](pc::Machine& m) {
    for (const auto& [name, picture] : m.capture().named())
      if (!p.at.count(name)) p.at[name] = {skeleton().previousX, skeleton().previousY};
  };
  pc::RunResult r = dm.run(main, args, script, [&](pc::Machine& m) {
    m.display().on_present([&m, record](uint64_t) { record(m); });
  }, [&](pc::Machine& m) {
    record(m);
    p.width = skeleton().width;
    p.height = skeleton().height;
  });
  p.exit_code = r.exit_code;
  return p;
}

}  // namespace demos::testing
