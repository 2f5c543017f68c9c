// The self-running fighting show in the terminal with a script, as `./suite run dravik2` starts it with
// standard input at its end: nothing is read from it, so the run goes on to the script's limit.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"

namespace terminal_script_test {

TEST(TerminalScript, Dravik2RunsToTheScriptsLimitWithStandardInputAtItsEnd) {
  pc::testing::TestFolder home;
  home.write("limit.scr", "limit 3s\n");
  const std::string bin = pc::testing::build_dir() + "/bin/";
  pc::testing::HostRunOptions o;
  o.env = {"PC_CONFIG=" + bin + "dravik2.pcfg", "XDG_DATA_HOME=" + home.str(),
           "PC_OPTIONS=frontend=terminal;script=" + home.str() + "/limit.scr"};
  o.timeout_s = 60;
  const pc::testing::HostRun r = pc::testing::run_host(bin + "dravik2", o);  // standard input: /dev/null
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("run ended by the script: run limit reached"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no more input"), std::string::npos) << r.err;
}

}  // namespace terminal_script_test
